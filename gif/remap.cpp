// Nearest-colour remapping onto the first file's global colour table.
#include "gif/remap.h"

namespace flipreel {

namespace {

// Larger than any distance of two colours (3 x 255^2 = 195075).
constexpr int kNoDistance = 0x30000;

}  // namespace

// The channels weigh the same.
int ColorDistance(const Rgb& a, const Rgb& b) {
    return SquaredByteDifference(a.red, b.red) + SquaredByteDifference(a.green, b.green) +
           SquaredByteDifference(a.blue, b.blue);
}

int SquaredByteDifference(uint8_t a, uint8_t b) {
    int difference = static_cast<int>(a) - static_cast<int>(b);
    return difference * difference;
}

IndexMap NearestColors(const ColorTable& frame, const ColorTable& target, std::optional<int> skip) {
    IndexMap map{};
    // The nearest colour is searched once per entry of the frame's table.
    // Both walks run from the highest index down and only a strictly smaller
    // distance wins, so of several equally near colours (or several exact
    // matches) the one with the highest index is taken.
    for (int i = frame.size() - 1; i >= 0; --i) {
        int best = kNoDistance;
        for (int j = target.size() - 1; j >= 0; --j) {
            if (j == skip) continue;
            int distance = ColorDistance(target.entries[j], frame.entries[i]);
            if (distance < best) {
                best = distance;
                map[i] = static_cast<uint8_t>(j);
                if (best == 0) break;
            }
        }
    }
    return map;
}

void RemapPixels(uint8_t* raster, int64_t pixelCount, const IndexMap& map) {
    for (int64_t p = 0; p < pixelCount; ++p) raster[p] = map[raster[p]];
}

}  // namespace flipreel
