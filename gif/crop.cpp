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
#include "gif/crop.h"

#include <cstring>
#include <utility>

namespace flipreel {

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

std::optional<Rect> ChangedRect(const uint8_t* raster, const uint8_t* previous, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const size_t rowSize = static_cast<size_t>(width);
    const size_t pixelCount = rowSize * static_cast<size_t>(height);

    // Top row and its leftmost difference.
    size_t first = FirstDifference(raster, previous, pixelCount);
    if (first == pixelCount) return std::nullopt;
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

    return Rect{static_cast<int>(cropLeft), static_cast<int>(cropTop), static_cast<int>(cropRight - cropLeft + 1),
                static_cast<int>(cropBottom - cropTop + 1)};
}

void CopyRect(const uint8_t* raster, int width, const Rect& rect, uint8_t* dest) {
    const size_t rowSize = static_cast<size_t>(width);
    const size_t cropWidth = static_cast<size_t>(rect.width);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        std::memmove(dest, raster + static_cast<size_t>(y) * rowSize + static_cast<size_t>(rect.left), cropWidth);
        dest += cropWidth;
    }
}

}  // namespace flipreel
