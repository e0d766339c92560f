// Colours counted in pixels: the histogram every table is built from, for
// one frame or for a whole animation, and colours packed as 0xRRGGBB.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flipreel/flipreel.h"

namespace flipreel {

// Colours packed as 0xRRGGBB.
inline uint32_t PackRgb(const Rgb& c) {
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | uint32_t{c.blue};
}
inline Rgb UnpackRgb(uint32_t packed) {
    return Rgb{static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed)};
}
constexpr uint32_t kLargestPackedRgb = 0xFFFFFF;  // white

// Colours with the number of pixels that show them. An open-addressing hash
// table keyed by the packed colour: its size follows the distinct colours,
// whatever the number of frames, and Coarsen bounds them.
class ColorHistogram {
public:
    // Adds pixels of color; a count of 0 adds nothing.
    void Add(const Rgb& color, uint64_t pixels);

    // Distinct colours with a nonzero count.
    size_t distinct() const { return used_; }
    // Pixels counted, all colours together.
    uint64_t pixels() const { return pixels_; }
    // Transparent pixels, which show no colour of their own.
    void AddTransparent(uint64_t pixels);
    uint64_t transparentPixels() const { return transparentPixels_; }
    // Pixels of color; 0 when it was never added.
    uint64_t CountOf(const Rgb& color) const;

    // Adds every colour of other with its count, and its transparent pixels.
    void AddAll(const ColorHistogram& other);

    // Merges the colours into cells of a grid one bit coarser in each
    // channel than before (the first call: cells of 2 levels), each cell's
    // pixels counted at its middle, now and for every colour added after.
    // Frames of noisy video show millions of colours over a run; merged,
    // the table follows their weight within a few levels, in bounded memory.
    void Coarsen();

    // Every colour (packed) with its count, in ascending order of the packed
    // colour, so that what is built from it does not depend on the order the
    // colours came in.
    std::vector<std::pair<uint32_t, uint64_t>> Entries() const;

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no colour packs to this

    // A colour and its count side by side, so that a probe reads one cache
    // line; the count in two halves keeps a slot 12 bytes.
    struct Slot {
        uint32_t key;  // packed colour, kEmpty in a free slot
        uint32_t countLow, countHigh;

        uint64_t count() const { return uint64_t{countHigh} << 32 | countLow; }
        void SetCount(uint64_t count) {
            countLow = static_cast<uint32_t>(count);
            countHigh = static_cast<uint32_t>(count >> 32);
        }
    };

    void Grow();
    void AddPacked(uint32_t key, uint64_t pixels);
    uint32_t CellOf(uint32_t packed) const;

    std::vector<Slot> slots_;
    size_t used_ = 0;
    uint64_t pixels_ = 0;
    uint64_t transparentPixels_ = 0;
    int coarseBits_ = 0;  // low bits of each channel merged by Coarsen
};

// Room for runs of equal pixels is made for one run in this many pixels,
// and grows when they are shorter: counting them first would cost a pass
// over the pixels.
constexpr size_t kPixelsPerRunGuess = 4;

// A frame's colours counted from its runs of equal pixels (packed colour,
// pixels): each colour once with its pixels, ascending by packed colour, as
// ColorHistogram::Entries gives them. The runs are sorted (a radix sort, two
// passes over them in order) rather than hashed one by one. With runColors,
// also the index in the result of each run's colour, in the runs' order
// (0 for a run of no pixels).
std::vector<std::pair<uint32_t, uint64_t>> CountRunColors(const std::vector<std::pair<uint32_t, uint32_t>>& runs,
                                                          std::vector<uint32_t>* runColors = nullptr);

}  // namespace flipreel
