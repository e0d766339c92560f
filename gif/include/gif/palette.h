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
#include "gif/color_histogram.h"
#include "gif/pipeline.h"
#include "gif/table_order.h"

namespace flipreel {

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
    // A frame from pixels (a PNG) has no raster nor table: each pixel's
    // colour as it shows, row after row (see ShownColor in pixels.h).
    std::vector<uint32_t> shown;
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

// What a frame from pixels adds to the first pass: its colours counted in
// pixels (the transparent ones apart), and the colours of the pixels that
// show something else than the frame before at the same place, packed,
// ascending, no two alike.
struct ShownCounts {
    std::vector<std::pair<uint32_t, uint64_t>> colors;  // packed, ascending, as ColorHistogram::Entries
    uint64_t transparent = 0;
    std::vector<uint32_t> changed;
    // The mean squared error of colors under a table of their own, when
    // measured (PaletteBuilder::MeasureOwnTables).
    bool measured = false;
    double ownError = 0;
};

// Counts image.shown; changed pixels only when the frame before (previous)
// is from pixels too and covers the same rectangle.
ShownCounts CountShown(const FrameImage& image, const FrameImage* previous);

// Adds the counts to histogram, colour by colour, with the pixels of the
// transparent index apart (none without a table), and the frame's changes
// to changes.
void AddFrameCounts(const FrameImage& image, const FrameCounts& counts, ColorHistogram& histogram,
                    ChangeLog& changes);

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
