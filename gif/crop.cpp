// Cropping a re-encoded frame to the rectangle in which it differs from the
// previous frame, so that an animation whose frames change little is written
// as small patches over the first picture.
//
// Frames are compared by colour index; after remapping onto the first file's
// global table, equal indices are equal colours. The rectangle is found with
// four scans that each stop at their first difference: a forward scan for
// the top row (and its leftmost difference), a backward scan for the bottom
// row (and its rightmost difference), then a widening pass to the left and
// one to the right that look only at the columns outside the bounds found so
// far. No pixel is compared twice, and equal stretches are compared a block
// at a time.
#include <cstring>
#include <utility>

#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "gif/gif.h"
#include "lzw/lzw.h"

namespace {

// Equal stretches are skipped this many bytes at a time.
constexpr size_t kCompareBlock = 64;

// Answers the offset of the first byte in which a and b differ among their
// first n bytes, or n when they are equal.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    while (n - i >= kCompareBlock && std::memcmp(a + i, b + i, kCompareBlock) == 0) i += kCompareBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Answers one more than the offset of the last byte in which a and b differ
// among their first n bytes, or 0 when they are equal.
size_t LastDifferenceEnd(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t end = n;
    while (end >= kCompareBlock && std::memcmp(a + end - kCompareBlock, b + end - kCompareBlock, kCompareBlock) == 0) {
        end -= kCompareBlock;
    }
    while (end > 0 && a[end - 1] == b[end - 1]) --end;
    return end;
}

}  // namespace

bool GifCropToChanges(OutStream& output, uint8_t* raster, int width, int height) {
    if (run.prevFrame[0] != run.imageLeft || run.prevFrame[1] != run.imageTop || run.prevFrame[2] != width ||
        run.prevFrame[3] != height) {
        FatalError(kMsgMinimizeGeometry);
    }
    // The next frame is checked against this frame as read, not as cropped.
    run.prevFrame[0] = run.imageLeft;
    run.prevFrame[1] = run.imageTop;
    run.prevFrame[2] = width;
    run.prevFrame[3] = height;

    uint8_t* previous = run.prevRaster;
    const size_t rowSize = static_cast<size_t>(width);
    const size_t pixelCount = rowSize * static_cast<size_t>(height);

    // Top row and its leftmost difference.
    size_t first = FirstDifference(raster, previous, pixelCount);
    if (first == pixelCount) return false;
    size_t cropTop = first / rowSize;
    size_t cropLeft = first % rowSize;

    // Bottom row and its rightmost difference, searched no higher than the
    // top row; it finds at the latest the difference found above.
    size_t topStart = cropTop * rowSize;
    size_t last = topStart + LastDifferenceEnd(raster + topStart, previous + topStart, pixelCount - topStart) - 1;
    size_t cropBottom = last / rowSize;
    size_t cropRight = last % rowSize;
    if (cropRight < cropLeft) std::swap(cropLeft, cropRight);

    // The top row's leftmost and the bottom row's rightmost differences are
    // known; every other row can only push the bounds outwards.
    for (size_t y = cropTop + 1; y <= cropBottom && cropLeft > 0; ++y) {
        size_t x = FirstDifference(raster + y * rowSize, previous + y * rowSize, cropLeft);
        if (x < cropLeft) cropLeft = x;
    }
    for (size_t y = cropBottom; y-- > cropTop && cropRight + 1 < rowSize;) {
        size_t from = y * rowSize + cropRight + 1;
        size_t end = LastDifferenceEnd(raster + from, previous + from, rowSize - cropRight - 1);
        if (end > 0) cropRight += end;
    }

    run.imageLeft += static_cast<int>(cropLeft);
    run.imageTop += static_cast<int>(cropTop);
    run.imageWidth = static_cast<int>(cropRight - cropLeft + 1);
    run.imageHeight = static_cast<int>(cropBottom - cropTop + 1);
    GifEmitFrameHead(output);

    // The previous picture is no longer needed: its buffer, as large as the
    // whole frame, takes the rectangle's rows one after the other.
    const size_t cropWidth = cropRight - cropLeft + 1;
    uint8_t* packed = previous;
    for (size_t y = cropTop; y <= cropBottom; ++y) {
        std::memcpy(packed, raster + y * rowSize + cropLeft, cropWidth);
        packed += cropWidth;
    }
    LzwEncodeImage(output, previous, kReencodePixelBits,
                   static_cast<int64_t>(run.imageWidth) * static_cast<int64_t>(run.imageHeight));

    if (run.verbose) Message(kMsgCropped, run.imageWidth, run.imageHeight, run.imageLeft, run.imageTop);
    return true;
}
