// One colour table for a whole animation, built from every input before the
// first frame is written: the colours the frames show, counted in pixels, and
// a table of at most 256 entries chosen from them.
//
// A first pass reads each input's first image and adds its colours to a
// ColorHistogram; BuildSharedTable then picks the table that every frame is
// remapped onto. The pass keeps one raster at a time, and the histogram grows
// with the distinct colours seen, not with the number of frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/stream.h"
#include "flipreel/common.h"
#include "gif/format.h"
#include "gif/pipeline.h"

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
// table keyed by the packed colour: its size follows the distinct colours
// (each frame brings at most 256), whatever the number of frames.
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

    // Every colour (packed) with its count, in ascending order of the packed
    // colour, so that what is built from it does not depend on the order the
    // colours came in.
    std::vector<std::pair<uint32_t, uint64_t>> Entries() const;

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no colour packs to this

    void Grow();

    std::vector<uint32_t> keys_;    // packed colours, kEmpty in free slots
    std::vector<uint64_t> counts_;  // beside them
    size_t used_ = 0;
    uint64_t pixels_ = 0;
    uint64_t transparentPixels_ = 0;
};

// One input's first image as the first pass sees it.
struct FrameImage {
    Raster raster;                            // width x height indices
    Rect rect;
    bool interlaced = false;                  // as the data comes
    bool hasTable = false;                    // its local table, or its file's global one
    ColorTable table;
    std::optional<uint8_t> transparentIndex;  // from its graphic control extension
    bool hasGlobalTable = false;              // its file's global table, as read
    ColorTable globalTable;
};

// Reads one GIF file's first image up to its image data (logical screen,
// the blocks before the image, its descriptor and tables); the raster is
// left empty. name is the input's name for messages.
Status ReadFrameHeader(InStream& input, const std::string& name, FrameImage& image);

// ReadFrameHeader, then the image data decoded into the raster.
Status ReadFrameImage(InStream& input, const std::string& name, FrameImage& image);

// What one image adds to the first pass, by colour index: the pixels that
// show each index and, of them, those that show something else than the
// frame before at the same place (what a patch over it has to draw).
struct FrameCounts {
    std::array<uint64_t, kMaxColors> pixels{};
    std::array<uint64_t, kMaxColors> changed{};
};

// Counts the image's pixels; changed ones only when the frame before
// (previous) covers the same rectangle.
FrameCounts CountFrame(const FrameImage& image, const FrameImage* previous);

// What the frames change pixels to, for ordering a table: for each colour,
// the frames that change some pixel to it; and for frames spread evenly over
// the run, at most kMaxSets of them whatever the frame count, the colours
// each one changes pixels to.
class ChangeLog {
public:
    static constexpr size_t kMaxSets = 512;

    // One frame's changed pixels (counts.changed, by index of its table;
    // its transparent index shows no colour).
    void Add(const FrameImage& image, const FrameCounts& counts);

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

// Adds the counts to histogram, colour by colour, with the pixels of the
// transparent index apart (none without a table), and the frame's changes
// to changes.
void AddFrameCounts(const FrameImage& image, const FrameCounts& counts, ColorHistogram& histogram,
                    ChangeLog& changes);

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

// Reads one GIF file's first image (logical screen, the blocks before the
// image, its descriptor, its local or the global colour table, its image
// data) and adds to histogram each colour of the table the image uses,
// weighted by the pixels that show it. Pixels of the transparent index are
// counted apart, as transparent; nor are indices beyond the table, which only damaged files
// hold, nor any pixel of an image that has no colour table at all. Pixels
// the image data does not reach count as index 0, as they show when the
// frame is decoded again. name is the input's name for messages. The
// histogram is left unchanged on a failure.
Status AddFrameColors(InStream& input, ColorHistogram& histogram, const std::string& name);

// The animation's shared table, from the histogram of every frame's colours.
//
// When the distinct colours fit in 256 - reservedEntries entries, the table
// holds exactly them, in ascending order of their packed value, and every
// frame remaps onto it without loss. Otherwise it holds 256 - reservedEntries
// colours that minimise the squared RGB error over all counted pixels, as
// near as a bounded search finds: a split of the colours into boxes by
// variance, refined by weighted k-means.
//
// Layout: entries 0 to reservedEntries - 1 are reserved (for a transparent
// index) and repeat the first colour; the colours follow from index
// reservedEntries; entries after the last colour, when its size leaves any,
// repeat the last colour. A nearest-colour search that prefers the highest
// of equally near entries thus never picks a reserved one. The size field is
// the smallest that holds the reserved entries and the colours. With an
// empty histogram the colours are black. reservedEntries is 0 or 1.
// The same histogram always gives the same table.
// With changes, the colours are ordered by OrderByChanges instead.
ColorTable BuildSharedTable(const ColorHistogram& histogram, int reservedEntries,
                            const ChangeLog* changes = nullptr);

// The table BuildSharedTable builds without changes, from the histogram's
// Entries() (ascending by packed colour, no two alike), for a caller that
// needs them too and so sorts them once.
ColorTable BuildTableOf(const std::vector<std::pair<uint32_t, uint64_t>>& entries, int reservedEntries);

}  // namespace flipreel
