// Fuzz target for the LZW decoder.
//
// An input is three bytes of options and then the image data as it follows
// an image descriptor (minimum code size byte and sub-blocks):
//   byte 0  bit 0: interlaced; bit 1: debug traces on; bits 4 to 7: when
//           not 0, the largest minimum code size the caller accepts
//   byte 1  image width, 0 to 255
//   byte 2  image height, 0 to 255
// The raster is exactly width x height bytes, so that AddressSanitizer sees
// any write outside it.
//
// Checked, and aborted on when wrong: the status agrees with the data (a
// missing or refused minimum code size is reported as such, with the size;
// a truncation only where the input ends; a first code that is not a root
// with that code), and a decoded image leaves the input right after its
// block terminator, or at its end. A non-interlaced image is also decoded
// as one interlaced row of all its pixels, which the decoder writes by
// walking each string's prefixes instead of copying it from where it was
// written before: both must give the same status and pixels. The walk
// (LzwWalkImage) must give the decoder's status, detail and pixel count, and
// stop where it stops on data it accepts; data that ends before the raster
// is whole, completed by LzwCompleteImage, must decode to the same raster
// with every pixel given.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "lzw/lzw.h"

namespace {

using flipreel::LzwStatus;

constexpr size_t kOptionBytes = 3;
constexpr uint8_t kOptionInterlaced = 0x01;
constexpr uint8_t kOptionDebug = 0x02;
constexpr int kOptionLimitShift = 4;

void Fail(const char* what) {
    std::fprintf(stderr, "lzw_decode_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    flipreel::LzwRaster shape;
    shape.width = data[1];
    shape.height = data[2];
    shape.interlaced = (data[0] & kOptionInterlaced) != 0;
    const int limit = data[0] >> kOptionLimitShift;
    if (limit != 0) shape.maxMinCodeSize = limit;
    std::vector<uint8_t> raster(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height));

    // Traces are formatted as in a run, then dropped.
    const flipreel::MessageSink drop = [](const std::string&) {};
    const flipreel::Log log{0, (data[0] & kOptionDebug) != 0 ? 1 : 0, &drop};

    const uint8_t* imageData = data + kOptionBytes;
    const size_t dataSize = size - kOptionBytes;
    flipreel::InStream input;
    flipreel::StreamAttachMemory(input, imageData, dataSize);
    const flipreel::LzwResult result = flipreel::LzwDecodeImage(input, raster.data(), shape, log);

    const bool noCodeSize = dataSize == 0;
    const int accepted = limit != 0 && limit < flipreel::kMaxCodeBits ? limit : flipreel::kMaxCodeBits;
    const bool badCodeSize = !noCodeSize && imageData[0] > accepted;
    if ((result.status == LzwStatus::kNoMinCodeSize) != noCodeSize) Fail("wrong status for a missing code size");
    if ((result.status == LzwStatus::kBadMinCodeSize) != badCodeSize) Fail("wrong status for the code size");
    if (badCodeSize && result.detail != imageData[0]) Fail("the refused code size is not the one read");
    if (result.status == LzwStatus::kFirstCodeNotRoot && result.detail < (1 << imageData[0])) {
        Fail("a root reported as not a root");
    }
    if (result.status == LzwStatus::kTruncated && input.pos != dataSize) {
        Fail("a truncation reported before the end of the input");
    }
    if (result.ok() && input.pos != dataSize && imageData[input.pos - 1] != flipreel::kBlockTerminator) {
        Fail("a decoded image leaves the input inside its data");
    }
    if (result.status == LzwStatus::kOutOfMemory) Fail("the decoder reports a lack of memory");

    flipreel::InStream walkInput;
    flipreel::StreamAttachMemory(walkInput, imageData, dataSize);
    const flipreel::LzwResult walked = flipreel::LzwWalkImage(walkInput, shape, log);
    if (walked.status != result.status || walked.detail != result.detail) {
        Fail("the walk and the decoder disagree on the status");
    }
    if (result.ok() && walked.pixels != result.pixels) Fail("the walk and the decoder count other pixels");
    if (result.ok() && walkInput.pos != input.pos) Fail("the walk stops elsewhere than the decoder");
    const int64_t pixelCount = static_cast<int64_t>(raster.size());
    if (result.ok() && result.pixels < pixelCount) {
        flipreel::InStream again;
        flipreel::StreamAttachMemory(again, imageData, dataSize);
        std::vector<uint8_t> completed;
        flipreel::OutStream output;
        flipreel::StreamAttachMemory(output, completed);
        const flipreel::LzwResult made =
            flipreel::LzwCompleteImage(again, output, shape, pixelCount - result.pixels, log);
        flipreel::StreamFlush(output);
        if (!made.ok() || made.pixels != pixelCount) Fail("completed data gives another pixel count");
        std::vector<uint8_t> redecoded(raster.size(), 0xAA);
        flipreel::InStream completedInput;
        flipreel::StreamAttachMemory(completedInput, completed.data(), completed.size());
        const flipreel::LzwResult back = flipreel::LzwDecodeImage(completedInput, redecoded.data(), shape, log);
        if (!back.ok() || back.pixels < pixelCount) Fail("completed data does not decode whole");
        if (redecoded != raster) Fail("completed data decodes to other pixels");
    }

    if (!shape.interlaced && !raster.empty()) {
        flipreel::LzwRaster row = shape;
        row.width = shape.width * shape.height;
        row.height = 1;
        row.interlaced = true;
        std::vector<uint8_t> walked(raster.size());
        flipreel::InStream again;
        flipreel::StreamAttachMemory(again, imageData, dataSize);
        const flipreel::LzwResult other = flipreel::LzwDecodeImage(again, walked.data(), row, log);
        if (other.status != result.status || other.detail != result.detail || again.pos != input.pos) {
            Fail("one interlaced row decodes to another status than the image");
        }
        if (walked != raster) Fail("one interlaced row decodes to other pixels than the image");
    }
    return 0;
}
