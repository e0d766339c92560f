// Fuzz target for the LZW encoder: whatever the raster, the image data it
// writes must be well framed and must decode to that raster again.
//
// An input is one byte of options and then the raster, one pixel per byte:
//   byte 0  bits 0 to 2: the bits per pixel announced, minus one
// Pixel values may exceed the announced depth; the encoder then widens its
// codes. The raster is decoded as one row, so at most 65535 pixels are used.
//
// Checked, and aborted on when wrong:
//   - the minimum code size is the smallest that holds every pixel value and
//     the announced depth, and at least 2;
//   - sub-blocks are full (255 bytes) but for the last two, none is empty,
//     and the block terminator ends the data;
//   - our decoder gives back every pixel.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/run_state.h"
#include "driver/stream.h"
#include "gif/format.h"
#include "lzw/lzw.h"

namespace {

constexpr int kMaxRowPixels = 65535;  // a GIF image is at most this wide
constexpr uint8_t kOptionDepthBits = 0x07;
constexpr int kMinCodeSizeFloor = 2;
constexpr size_t kFramingSlack = 1024;

// Streams hold 64 KiB buffers: not on the stack.
OutStream output;
InStream input;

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
        if (counts[i] != kMaxSubBlock) Fail("a sub-block before the last two is not full");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    RunStateReset();
    const int announced = (data[0] & kOptionDepthBits) + 1;
    const uint8_t* raster = data + 1;
    size_t pixels = size - 1;
    if (pixels > kMaxRowPixels) pixels = kMaxRowPixels;

    // Every code is at most 12 bits and stands for at least one pixel; the
    // clear codes, the end code and the counts need little more.
    std::vector<uint8_t> encoded(2 * pixels + kFramingSlack);
    std::FILE* file = fmemopen(encoded.data(), encoded.size(), "wb");
    if (file == nullptr) return 0;
    StreamAttach(output, file);
    LzwEncodeImage(output, raster, announced, static_cast<int64_t>(pixels));
    StreamPutByte(output, 0);  // the block terminator, the caller's part
    StreamFlush(output);
    const size_t encodedSize = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
    const uint8_t* bytes = encoded.data();

    if (encodedSize < 2) Fail("no image data");
    if (bytes[0] != ExpectedMinCodeSize(raster, pixels, announced)) Fail("wrong minimum code size");
    CheckFraming(bytes, encodedSize);

    // Pixels the data does not reach would keep their complement.
    std::vector<uint8_t> decoded(pixels);
    for (size_t i = 0; i < pixels; ++i) decoded[i] = static_cast<uint8_t>(~raster[i]);
    ImageDesc image{0, 0, static_cast<int>(pixels), 1, 0, 0};
    StreamAttachRead(input, fmemopen(encoded.data(), encodedSize, "rb"));
    LzwDecodeImage(input, decoded.data(), image);
    StreamClose(input);
    if (pixels > 0 && std::memcmp(decoded.data(), raster, pixels) != 0) Fail("the decoded raster differs");
    return 0;
}
