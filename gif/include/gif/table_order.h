// The order of a table's colours for a minimized animation: the colours
// that the frames' patches use take the low indices, which code shorter.
#pragma once

#include <cstdint>
#include <vector>

#include "gif/color_histogram.h"

namespace flipreel {

// What the frames change pixels to, for ordering a table: for each colour,
// the frames that change some pixel to it; and for frames spread evenly over
// the run, at most kMaxSets of them whatever the frame count, the colours
// each one changes pixels to. Memory stays bounded however many colours the
// frames show (frames from pixels may show hundreds of thousands): Bound
// merges the colours counted into coarser cells (ColorHistogram::Coarsen)
// while they are more than kMaxColorsCounted, and a frame that changes pixels to more than
// kMaxSetColors colours has them counted but no set kept, as its patch
// would hardly fit below 256 entries.
class ChangeLog {
public:
    static constexpr size_t kMaxSets = 512;
    static constexpr size_t kMaxColorsCounted = size_t{1} << 16;
    static constexpr size_t kMaxSetColors = 1024;

    // The colours one frame changes pixels to, packed, in any order and
    // repeated or not; a frame that changes nothing adds nothing.
    void Add(std::vector<uint32_t> colors);
    void Bound();

    const ColorHistogram& frames() const { return frames_; }
    // Each a frame's colours, packed, ascending, no two alike; frames that
    // change nothing are left out.
    const std::vector<std::vector<uint32_t>>& sets() const { return sets_; }

private:
    ColorHistogram frames_;
    std::vector<std::vector<uint32_t>> sets_;
    uint64_t changing_ = 0;  // frames with changes so far
    uint64_t stride_ = 1;    // one in stride_ of them has its set kept
};

// The colours, reordered so that the frames' patches use low indices, which
// take shorter codes: a patch whose colours all lie below 2^k (with an index
// there left over for transparency) is coded with k-bit pixels. Each colour
// of the changes counts for the nearest of colors.
//
// Level by level (3 colours below 4, 7 below 8, 15 below 16 and so on), the
// frames whose sets would add the fewest colours to those placed so far are
// fitted first, while the level has room. The colours left follow, those
// that the most frames change pixels to first; when shown is given, those no
// frame shows come last, and so do repeats of a colour.
std::vector<uint32_t> OrderByChanges(std::vector<uint32_t> colors, const ChangeLog& changes,
                                     const ColorHistogram* shown = nullptr);

}  // namespace flipreel
