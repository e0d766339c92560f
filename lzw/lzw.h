// GIF's variable-width LZW: image data to a raster and back.
//
// A raster is width x height colour indices, rows top to bottom, each row
// left to right, no padding.
#pragma once

#include <cstdint>

#include "driver/run_state.h"
#include "driver/stream.h"

// Reads one image's data (minimum code size byte and data sub-blocks) from
// input and fills raster, width x height bytes, in display order; interlaced
// rows are put in their places. Pixels the data does not reach are left as
// they are. Damaged data ends the run with a message.
void LzwDecodeImage(InStream& input, uint8_t* raster, const ImageDesc& image);

// Compresses pixelCount colour indices into image data: the minimum code size
// byte and data sub-blocks, without the block terminator.
void LzwEncodeImage(OutStream& output, const uint8_t* raster, int bitsPerPixel, int64_t pixelCount);
