// Fuzz target for the LZW encoder: whatever the raster, the image data it
// writes must be well framed and must decode to that raster again.
//
// An input is one byte of options and then the raster, one pixel per byte:
//   byte 0  bits 0 to 2: the bits per pixel announced, minus one; bit 3:
//           every odd pixel may also be coded as itself with bit 1 flipped;
//           bit 4: the full string table is kept while it pays, not
//           cleared at once
// Pixel values may exceed the announced depth; the encoder then widens its
// codes. The raster is decoded as one row, so at most 65535 pixels are used.
//
// Checked, and aborted on when wrong:
//   - the encoder succeeds;
//   - the minimum code size is the smallest that holds every pixel value and
//     the announced depth, and at least 2;
//   - sub-blocks are full (255 bytes) but for the last two, none is empty,
//     and the block terminator ends the data;
//   - our decoder accepts the data, gives back every pixel (or its
//     alternative), and stops right after the block terminator.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "lzw/lzw.h"

namespace {

constexpr int kMaxRowPixels = 65535;  // a GIF image is at most this wide
constexpr uint8_t kOptionDepthBits = 0x07;
constexpr uint8_t kOptionAlternatives = 0x08;
constexpr uint8_t kOptionKeepFullTable = 0x10;
constexpr int kMinCodeSizeFloor = 2;

void Fail(const char* what) {
    std::fprintf(stderr, "lzw_encode_fuzz: %s\n", what);
    std::abort();
}

int ExpectedMinCodeSize(const uint8_t* raster, size_t pixels, int announced) {
    int bits = announced;
    for (size_t i = 0; i < pixels; ++i) {
        while ((raster[i] >> bits) != 0) ++bits;
    }
    return bits < kMinCodeSizeFloor ? kMinCodeSizeFloor : bits;
}

void CheckFraming(const uint8_t* data, size_t size) {
    size_t at = 1;
    std::vector<size_t> counts;
    while (at < size && data[at] != 0) {
        counts.push_back(data[at]);
        at += 1 + data[at];
    }
    if (at != size - 1 || data[at] != 0) Fail("sub-blocks do not end with the terminator at the end of the data");
    for (size_t i = 0; i + 2 < counts.size(); ++i) {
        if (counts[i] != flipreel::kMaxSubBlock) Fail("a sub-block before the last two is not full");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int announced = (data[0] & kOptionDepthBits) + 1;
    const uint8_t* raster = data + 1;
    size_t pixels = size - 1;
    if (pixels > kMaxRowPixels) pixels = kMaxRowPixels;
    const flipreel::Log log;  // debug level 0: the encoder says nothing
    std::vector<uint8_t> alternatives;
    if ((data[0] & kOptionAlternatives) != 0) {
        for (size_t i = 0; i < pixels; ++i) alternatives.push_back((raster[i] & 1) != 0 ? raster[i] ^ 2 : raster[i]);
    }

    std::vector<uint8_t> encoded;
    flipreel::OutStream output;
    flipreel::StreamAttachMemory(output, encoded);
    const flipreel::LzwFullTable full = (data[0] & kOptionKeepFullTable) != 0 ? flipreel::LzwFullTable::kKeepWhilePays
                                                                             : flipreel::LzwFullTable::kClear;
    const flipreel::LzwResult encodeResult =
        flipreel::LzwEncodeImage(output, raster, announced, static_cast<int64_t>(pixels), log,
                                 alternatives.empty() ? nullptr : alternatives.data(), full);
    if (!encodeResult.ok()) Fail("the encoder failed");
    flipreel::StreamPutByte(output, flipreel::kBlockTerminator);  // the caller's part
    flipreel::StreamFlush(output);
    if (output.error != 0) Fail("writing to memory failed");

    if (encoded.size() < 2) Fail("no image data");
    if (encoded[0] != ExpectedMinCodeSize(raster, pixels, announced)) Fail("wrong minimum code size");
    CheckFraming(encoded.data(), encoded.size());

    // Pixels the data does not reach would keep their complement.
    std::vector<uint8_t> decoded(pixels);
    for (size_t i = 0; i < pixels; ++i) decoded[i] = static_cast<uint8_t>(~raster[i]);
    flipreel::LzwRaster shape;
    shape.width = static_cast<int64_t>(pixels);
    shape.height = 1;
    flipreel::InStream input;
    flipreel::StreamAttachMemory(input, encoded.data(), encoded.size());
    const flipreel::LzwResult decodeResult = flipreel::LzwDecodeImage(input, decoded.data(), shape, log);
    if (!decodeResult.ok()) Fail("our decoder refuses the data");
    for (size_t i = 0; i < pixels; ++i) {
        if (decoded[i] != raster[i] && (alternatives.empty() || decoded[i] != alternatives[i])) {
            Fail("the decoded raster differs");
        }
    }
    if (input.pos != encoded.size()) Fail("the decoder did not stop right after the block terminator");
    return 0;
}
