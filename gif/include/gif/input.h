// Reading an input: a file opened and closed with its read errors told, a
// GIF's first image read up to its image data, and that data read ahead into
// memory or decoded. The animation's pipeline and the first passes over the
// inputs (palette_builder.cpp) read their inputs through these, so that both
// see an input the same way.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "flipreel/flipreel.h"
#include "gif/blocks.h"
#include "gif/format.h"
#include "lzw/lzw.h"

namespace flipreel {

// A raster of colour indices from calloc: the system hands out zeroed pages,
// touched only when written, so a large raster that the image data never
// reaches costs little, and pixels it does not reach are index 0.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Raster = std::unique_ptr<uint8_t[], FreeDeleter>;

// A raster of bytes bytes (at least one), as it comes from malloc; throws
// std::bad_alloc when there is no memory for it.
Raster NewRaster(size_t bytes);

// The largest frame that is decoded and encoded again: 16384 x 16384 pixels,
// a 256 MiB raster. Frames that are copied through have no such limit.
constexpr int64_t kMaxReencodePixels = int64_t{1} << 28;

// Opens an input file for reading: an error when it cannot be opened or is a
// directory. A regular file is read whole, in one piece, when it is small
// enough (StreamReadWhole).
Status OpenInput(const std::string& path, InStream& input);

// Closes an input; a read error met on the way replaces status.
Status CloseInput(InStream& input, const std::string& path, Status status);

// A read error looks like the end of the input to the readers; it is what
// went wrong, whatever they made of it.
Status ReadStatus(const InStream& input, const std::string& path);

// Opens the file at path, hands it to read and closes it, a read error met
// on the way answered in place of read's success. When the file cannot be
// opened, or read succeeded but the close found a read error, before is
// asked first (the failures of the inputs before this one, still in
// progress) and its failure comes first.
Status ReadInputFile(const std::string& path, const std::function<Status()>& before,
                     const std::function<Status(InStream&)>& read);

// A GIF input's first image up to its image data.
struct InputHead {
    LogicalScreen screen;
    ImageIntro intro;       // what the blocks before the image said
    ImageDescriptor image;  // its descriptor and local table
};

// Reads a GIF's logical screen, the blocks up to its first image and that
// image's descriptor. It stops at the first failure (not a GIF, the input
// ended before an image), with what it read so far in head; name is the
// input's, for messages.
Status ReadInputHead(InStream& input, const std::string& name, InputHead& head);

// The most image data read ahead into memory for a frame decoded later on a
// worker: twice its pixels and a little more, well above what a coder writes
// (at most 12 bits a pixel), so that only damaged or padded data is decoded
// as it is read instead. 0 for a frame too large to decode.
size_t ImageDataLimit(const Rect& rect);

// Reads the image data of an image of rect's size into data, for a worker to
// decode later, and answers true. Data far beyond what the image can need
// (ImageDataLimit) is decoded as it is read instead: it answers false, and
// rest reads what was read into data, then the rest of input.
bool ReadImageDataAhead(InStream& input, const Rect& rect, std::vector<uint8_t>& data, InStream& rest);

// Decodes an image's data into a new raster of rect's size (zeroed, so that
// pixels the data does not reach are index 0; missing, when given, is set to
// how many). Frames above 2^28 pixels are refused.
Status DecodeFrame(InStream& input, const Rect& rect, bool interlaced, const std::string& name, const Log& log,
                   Raster& raster, int64_t* missing = nullptr);

// The error of the LZW decoder's (or walk's) failure: its code and message.
Error DecodeError(const LzwResult& result, const std::string& input);

}  // namespace flipreel
