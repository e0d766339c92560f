// Fuzz target for the PNG reader and decoder (png/): the input is a stream
// of PNGs, read one after the other as standard input is, each decoded to
// RGBA while the reader takes them.
//
// Checked, and aborted on when wrong: a PNG read has a size within the
// limits, a decoded one fills exactly width x height RGBA pixels, and a
// failure carries the input's name.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/stream.h"
#include "png/frames.h"

namespace {

// A stream holds few frames worth decoding; more only repeat the work.
constexpr int kMaxFrames = 4;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "png_decode_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flipreel::InStream input;
    flipreel::StreamAttachMemory(input, data, size);
    for (int frame = 0; frame < kMaxFrames && input.pos < input.end; ++frame) {
        flipreel::PngFile png;
        flipreel::Status status = flipreel::ReadPng(input, "fuzz", png);
        if (!status.ok()) {
            Check(status.error().input == "fuzz", "a read error without the input's name");
            return 0;
        }
        const flipreel::PngHeader& header = png.header;
        Check(header.width >= 1 && header.height >= 1 && header.width <= flipreel::kMaxPngSide &&
                  header.height <= flipreel::kMaxPngSide &&
                  int64_t{header.width} * header.height <= flipreel::kMaxPngPixels,
              "a size beyond the limits was read");
        flipreel::ByteBuffer rgba;
        status = flipreel::DecodePng(png, "fuzz", rgba);
        if (!status.ok()) {
            Check(status.error().input == "fuzz", "a decode error without the input's name");
            return 0;
        }
        Check(rgba.size() == size_t{header.width} * header.height * 4, "decoded pixels of another size");
    }
    return 0;
}
