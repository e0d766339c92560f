// Nearest-colour remapping onto the first file's global colour table.
#include "gif/remap.h"

#include <algorithm>
#include <array>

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
    // The target's channels apart, so that the distances from one colour to
    // every entry are computed side by side, in vector registers.
    const int entries = target.size();
    std::array<int16_t, kMaxColors> red{}, green{}, blue{};
    std::array<int32_t, kMaxColors> distance{};
    for (int j = 0; j < entries; ++j) {
        red[j] = target.entries[j].red;
        green[j] = target.entries[j].green;
        blue[j] = target.entries[j].blue;
    }
    for (int i = 0; i < frame.size(); ++i) {
        const Rgb& c = frame.entries[i];
        for (int j = 0; j < entries; ++j) {
            // Differences fit 16 bits, their squares' sum needs 32.
            const int16_t dr = static_cast<int16_t>(red[j] - c.red);
            const int16_t dg = static_cast<int16_t>(green[j] - c.green);
            const int16_t db = static_cast<int16_t>(blue[j] - c.blue);
            distance[j] = int32_t{dr} * dr + int32_t{dg} * dg + int32_t{db} * db;
        }
        if (skip && *skip >= 0 && *skip < entries) distance[*skip] = kNoDistance;
        // Of several equally near colours (or several exact matches) the one
        // with the highest index is taken. The least distance first, then
        // its place: two loops without a branch that guesses.
        int32_t best = kNoDistance;
        for (int j = 0; j < entries; ++j) best = std::min(best, distance[j]);
        int nearest = entries - 1;
        while (nearest > 0 && distance[nearest] != best) --nearest;
        map[i] = static_cast<uint8_t>(nearest);
    }
    return map;
}

IndexCounts CountIndices(const uint8_t* raster, int64_t pixelCount) {
    // Four tallies side by side: in a run of one index, each increment of a
    // single tally would wait for the one before. A frame has at most
    // 65535 x 65535 pixels, so that a quarter of them fits 32 bits.
    constexpr int64_t kTallies = 4;
    std::array<std::array<uint32_t, kMaxColors>, kTallies> tallies{};
    int64_t p = 0;
    for (; p + kTallies <= pixelCount; p += kTallies) {
        for (int64_t t = 0; t < kTallies; ++t) ++tallies[t][raster[p + t]];
    }
    for (; p < pixelCount; ++p) ++tallies[0][raster[p]];
    IndexCounts counts{};
    for (const auto& tally : tallies) {
        for (int i = 0; i < kMaxColors; ++i) counts[i] += tally[i];
    }
    return counts;
}

void RemapPixels(uint8_t* raster, int64_t pixelCount, const IndexMap& map) {
    for (int64_t p = 0; p < pixelCount; ++p) raster[p] = map[raster[p]];
}

}  // namespace flipreel
