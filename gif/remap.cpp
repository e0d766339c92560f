// Nearest-colour remapping of a decoded frame onto the first file's global
// colour table, so that the frame can be written without a local table and
// compared index for index with the frames around it.
#include "driver/run_state.h"
#include "gif/gif.h"

namespace {

// Larger than any distance of two colours (3 x 255^2 = 195075).
constexpr int kNoDistance = 0x30000;

// Sum of the squared differences of red, green and blue; the channels weigh
// the same.
int ColorDistance(const Rgb& a, const Rgb& b) {
    return SquaredByteDifference(a.red, b.red) + SquaredByteDifference(a.green, b.green) +
           SquaredByteDifference(a.blue, b.blue);
}

}  // namespace

int SquaredByteDifference(uint8_t a, uint8_t b) {
    int difference = static_cast<int>(a) - static_cast<int>(b);
    return difference * difference;
}

void GifRemapToGlobalMap(uint8_t* raster, int64_t pixelCount) {
    // Pixel values beyond the frame's own table occur only in damaged files;
    // they become index 0 of the global table rather than an arbitrary colour.
    uint8_t remapTable[kMaxColors] = {};

    // The nearest colour is searched once per entry of the frame's table.
    // Both walks run from the highest index down and only a strictly smaller
    // distance wins, so of several equally near global colours (or several
    // exact matches) the one with the highest index is taken.
    const int frameColors = ColorCount(run.pix);
    const int globalColors = ColorCount(run.savedPix);
    for (int i = frameColors - 1; i >= 0; --i) {
        int best = kNoDistance;
        for (int j = globalColors - 1; j >= 0; --j) {
            int distance = ColorDistance(run.savedMap[j], run.currentMap[i]);
            if (distance < best) {
                best = distance;
                remapTable[i] = static_cast<uint8_t>(j);
                if (best == 0) break;
            }
        }
    }

    run.localMapFlag = 0;
    run.pix = run.savedPix;
    // The pixels now index the global table, so it becomes the frame's table
    // too: a local table the frame header still forces (for an RGB transparent
    // colour) carries it and finds the transparent colour in it.
    run.currentMap = run.savedMap;

    for (int64_t p = 0; p < pixelCount; ++p) raster[p] = remapTable[raster[p]];
}
