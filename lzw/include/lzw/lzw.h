// GIF's variable-width LZW: image data to a raster and back.
//
// Image data is a minimum code size byte, then the codes in data sub-blocks
// of 1 to 255 bytes each, each after its count byte, and a sub-block of
// length 0 (the block terminator). A raster is width x height colour
// indices, rows top to bottom, each row left to right, no padding.
//
// The codec knows nothing of GIF blocks beyond the image data, nor of the
// program that calls it: damaged data comes back as a status, and traces go
// to the log it is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/stream.h"

namespace flipreel {

// Codes are at most 12 bits wide: the string table has 4096 slots.
constexpr int kMaxCodeBits = 12;
// Data sub-blocks hold 1 to 255 bytes after their count byte.
constexpr int kMaxSubBlock = 255;
// The sub-block of length 0 that ends a sequence of sub-blocks.
constexpr uint8_t kBlockTerminator = 0x00;

enum class LzwStatus {
    kOk,
    kTruncated,          // the input ended inside the data sub-blocks
    kNoMinCodeSize,      // the input ended in place of the minimum code size
    kBadMinCodeSize,     // a minimum code size above the raster's limit; detail holds it
    kFirstCodeNotRoot,   // the first code after a clear names no root; detail holds it
    kBadCode,            // a code beyond the slot being defined, which names no string; detail holds it
    kOutOfMemory,        // the encoder's tree could not be had
};

struct LzwResult {
    LzwStatus status = LzwStatus::kOk;
    int detail = 0;
    bool tableFilled = false;  // the encoder's table was kept full at some point
    // The decoder, the walk: the pixels the codes give, those beyond the
    // raster too. Fewer than width x height: the data ends early.
    int64_t pixels = 0;
    bool ok() const { return status == LzwStatus::kOk; }
};

// The shape of the raster being decoded.
struct LzwRaster {
    int64_t width = 0;
    int64_t height = 0;
    bool interlaced = false;  // rows arrive in GIF's four interlace passes
    int maxMinCodeSize = kMaxCodeBits;  // a larger minimum code size is refused
};

// What the encoder does when its string table is full.
enum class LzwFullTable {
    // A clear code at once, and a new table: each code in use is a string
    // seen in the last few thousand codes. The table is cleared one code
    // before it fills (at code 4094), as the classic encoder does.
    kClear,
    // Go on coding with the full table, adding no string ("deferred
    // clear", which GIF89a allows), and clear only when its codes begin to
    // cost clearly more per pixel (a quarter) than the table cost while it
    // was being built, the cost a new table would start with. On dithered pictures, where a new
    // table's codes stay short for long, this saves 10 to 20 per cent.
    kKeepWhilePays,
};

// Reads one image's data (minimum code size byte and data sub-blocks, up to
// and including the block terminator) from input and fills raster, width x
// height bytes, in display order; interlaced rows are put in their places.
// Pixels the data does not reach are left as they are (the result's pixels
// tells how many it gives); pixels beyond the raster are dropped, and so is
// anything between the end code and the block terminator. A code beyond the
// table (possible only with 13-bit codes) ends the image with a message on
// the log.
LzwResult LzwDecodeImage(InStream& input, uint8_t* raster, const LzwRaster& shape, const Log& log);

// Reads one image's data as LzwDecodeImage does, with the same status and
// pixel count, but writes no raster: each code's string is known by its
// length alone, so the walk keeps 8 KiB of lengths and a 4 KiB window of
// the codes, allocates nothing and does a few operations per code. For
// image data copied as it is.
LzwResult LzwWalkImage(InStream& input, const LzwRaster& shape, const Log& log);

// Copies one image's data whose codes give missing pixels fewer than the
// raster holds (see LzwWalkImage) to output, up to and including the block
// terminator, with those pixels added as index 0: the codes read, each at
// the width it came with, up to where the data ended; then a clear code and
// runs of 0, each code one pixel longer than the one before, then the end
// code. A decoder then sees the pixels LzwDecodeImage gives, and no
// missing ones. Statuses as LzwDecodeImage's.
LzwResult LzwCompleteImage(InStream& input, OutStream& output, const LzwRaster& shape, int64_t missing,
                           const Log& log);

// The memory the encoder codes in: its tree of 4096 nodes and its pool of
// lookup tables, about 300 KiB, made by the first call that is handed the
// encoder. A caller that codes many images (a thread making frame after
// frame, a patch coded several ways to keep the smallest) keeps one and
// hands it to each call, which then allocates nothing. An encoder serves
// one call at a time: threads keep one each.
struct LzwEncoderTables;  // the encoder's own
struct LzwEncoder {
    LzwEncoder();
    ~LzwEncoder();
    LzwEncoder(const LzwEncoder&) = delete;
    LzwEncoder& operator=(const LzwEncoder&) = delete;

    std::unique_ptr<LzwEncoderTables> tables;
};

// Compresses pixelCount colour indices into image data: the minimum code size
// byte and data sub-blocks, without the block terminator. The code size is
// the least that holds bitsPerPixel bits and every value of the raster (at
// least 2, as GIF asks).
//
// alternatives, when given, holds pixelCount values too: each pixel may be
// coded as its value in either raster (a transparent index that shows the
// same as the pixel's colour, say), an alternative too large for the code
// size only as the raster's value. It takes its alternative where the
// string being matched goes on with the alternative but not with the
// raster's value: the string gets longer, and the codes fewer, at no cost
// to the picture. Where neither goes on, the raster's value starts the next
// string.
//
// full says what happens once the string table holds all 4096 codes.
LzwResult LzwEncodeImage(OutStream& output, const uint8_t* raster, int bitsPerPixel, int64_t pixelCount,
                         const Log& log, const uint8_t* alternatives = nullptr,
                         LzwFullTable full = LzwFullTable::kClear);

// As above, in the memory of encoder.
LzwResult LzwEncodeImage(LzwEncoder& encoder, OutStream& output, const uint8_t* raster, int bitsPerPixel,
                         int64_t pixelCount, const Log& log, const uint8_t* alternatives = nullptr,
                         LzwFullTable full = LzwFullTable::kClear);

}  // namespace flipreel
