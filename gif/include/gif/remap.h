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
using IndexMap = std::array<uint8_t, kMaxColors>;
IndexMap NearestColors(const ColorTable& frame, const ColorTable& target, std::optional<int> skip = std::nullopt);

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
