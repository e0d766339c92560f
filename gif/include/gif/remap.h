// Nearest-colour remapping of a decoded frame onto another colour table (the
// first file's global table), so that the frame can be written without a
// local table and compared index for index with the frames around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gif/format.h"

namespace flipreel {

// For every index of a frame's table, the index of the nearest colour of
// target. Distance is the sum of the squared differences of red, green and
// blue. Of several equally near colours the highest index is taken. Indices
// beyond the frame's table occur only in damaged files; they map to 0.
// A target index given as skip is never chosen: it is kept for transparency.
//
// With close given, it is set, for every index, to an entry nearly as near
// as the nearest: the nearest of the others, when it is at most
// kCloseColorSlack farther. It keeps the nearest where there is none, and
// where the nearest is exact.
using IndexMap = std::array<uint8_t, kMaxColors>;
IndexMap NearestColors(const ColorTable& frame, const ColorTable& target, std::optional<int> skip = std::nullopt,
                       IndexMap* close = nullptr);

// How much farther than the nearest an entry may be and still stand for a
// colour, in squared RGB distance: 200 lets an error of 10 on one channel
// grow to 17, or an error of 30 to 33.
constexpr int kCloseColorSlack = 200;

// The distance of two colours: the sum of the squared differences of red,
// green and blue.
int ColorDistance(const Rgb& a, const Rgb& b);

// How many pixels take each index.
using IndexCounts = std::array<uint64_t, kMaxColors>;
IndexCounts CountIndices(const uint8_t* raster, int64_t pixelCount);

// Replaces every pixel by its entry in map.
void RemapPixels(uint8_t* raster, int64_t pixelCount, const IndexMap& map);

// (a - b) squared, for bytes taken as 0 to 255.
int SquaredByteDifference(uint8_t a, uint8_t b);

}  // namespace flipreel
