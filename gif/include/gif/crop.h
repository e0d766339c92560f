// Cropping a frame to the rectangle in which it differs from the previous
// frame, so that an animation whose frames change little is written as small
// patches over the first picture.
#pragma once

#include <cstdint>
#include <optional>

#include "gif/format.h"

namespace flipreel {

// The smallest rectangle, in the raster's own coordinates, outside which
// raster and previous (both width x height colour indices) are equal; none
// when they are equal everywhere.
std::optional<Rect> ChangedRect(const uint8_t* raster, const uint8_t* previous, int width, int height);

// Copies the rows of rect out of raster (width pixels a row), one after the
// other, to dest.
void CopyRect(const uint8_t* raster, int width, const Rect& rect, uint8_t* dest);

}  // namespace flipreel
