// Fuzz target for the LZW decoder.
//
// An input is three bytes of options and then the image data as it follows
// an image descriptor (minimum code size byte and sub-blocks):
//   byte 0  bit 0: interlaced; bit 1: debug traces on
//   byte 1  image width, 0 to 255
//   byte 2  image height, 0 to 255
// The raster is exactly width x height bytes, so that AddressSanitizer sees
// any write outside it. The decoder's table lives on from one input to the
// next, as it does from one frame to the next.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/run_state.h"
#include "driver/stream.h"
#include "fuzz/fuzz_exit.h"
#include "gif/format.h"
#include "lzw/lzw.h"

namespace {

constexpr size_t kOptionBytes = 3;
constexpr uint8_t kOptionInterlaced = 0x01;
constexpr uint8_t kOptionDebug = 0x02;

InStream input;  // 64 KiB of buffer: not on the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    RunStateReset();
    run.debugLevel = (data[0] & kOptionDebug) != 0 ? 1 : 0;
    ImageDesc image{0, 0, data[1], data[2], 0, (data[0] & kOptionInterlaced) != 0 ? kInterlaceFlag : uint8_t{0}};
    std::vector<uint8_t> raster(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));

    const size_t dataSize = size - kOptionBytes;
    // fmemopen refuses an empty buffer; an empty file reads the same.
    std::FILE* file = dataSize > 0 ? fmemopen(const_cast<uint8_t*>(data + kOptionBytes), dataSize, "rb")
                                   : std::fopen("/dev/null", "rb");
    if (file == nullptr) return 0;
    StreamAttachRead(input, file);
    try {
        LzwDecodeImage(input, raster.data(), image);
    } catch (const FuzzExit&) {
        // A refused input: the run would have ended with its message.
    }
    StreamClose(input);
    return 0;
}
