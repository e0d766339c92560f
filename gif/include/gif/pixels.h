// Frames made from pixels a program holds, in place of an input file's
// image. The caller's memory is read only while the call lasts: the pixels
// are checked and copied, then made into a raster of indices and a colour
// table (RGBA pixels by quantising), on a worker when the animation has
// them, and from there remapped, cropped and encoded as a decoded frame is.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "flipreel/flipreel.h"
#include "gif/blocks.h"
#include "gif/dither.h"
#include "gif/format.h"
#include "gif/palette.h"
#include "gif/pipeline.h"

namespace flipreel {

// Makes a frame's raster (its rectangle's indices, row after row) and sets
// what the indices mean in plan: colors, hasColors and inputTransparent;
// for a frame from RGBA pixels under transparent patches, also the colour
// each pixel shows, in sources (see Picture::sources), which stays empty
// otherwise.
using RasterMaker = std::function<Status(FramePlan& plan, Raster& raster, std::vector<uint32_t>& sources)>;

// A frame from pixels, checked, held in memory of its own.
struct PixelFrame {
    std::string name;    // for messages
    Rect rect;           // offsets added
    RasterMaker make;
    bool alpha = false;  // its pixels' alpha says what is transparent
};

// Checks an indexed frame and copies its indices; an error, and out left as
// it was, when the frame cannot be made.
Status ReadIndexedFrame(const IndexedFrame& frame, const Settings& settings, PixelFrame& out);

// Checks an RGBA frame and copies its pixels, to be quantised by out.make
// onto settings.palette or a table of the frame's own.
Status ReadRgbaFrame(const RgbaFrame& frame, const Settings& settings, PixelFrame& out);

// The settings a frame from pixels is made with. A frame that neither
// globmap nor minimize remaps keeps its colours exactly (exactColors), as
// an input file's frame copied through does: there is no image data to
// copy. The transparency of an RGBA frame is its alpha's alone.
Settings PixelSettings(const Settings& settings, bool alpha);

// A GIF colour table of colors (1 to 256 of them), padded to the next power
// of two with the last one.
ColorTable PaddedTable(const std::vector<Rgb>& colors);

// The logical screen the first frame from pixels sets: wide and high enough
// to hold rect, with table as its global colour table, as GIF89a.
LogicalScreen PixelScreen(const Rect& rect, const ColorTable& table);

// How an RGBA pixel shows (see RgbaFrame): its colour, packed as 0xRRGGBB,
// or kTransparentPixel. A pixel whose alpha is dithered (see AlphaPattern)
// shows as PartialAlphaShows says instead.
constexpr uint32_t kTransparentPixel = 0x1000000;  // above every packed colour
uint32_t ShownColor(const uint8_t* rgba, const std::optional<Rgb>& matte);

// The pattern that dithers partial alpha, or none: a frame dithered by an
// ordered method and without a matte shows a pixel of alpha 1 to 254 on a
// share of the places that grows with its alpha, by the dithering's own
// pattern, and leaves the others transparent; alpha 0 stays transparent and
// 255 opaque.
const ThresholdPattern* AlphaPattern(Dither method, const std::optional<Rgb>& matte);

// Whether the alpha of an RGBA pixel is partial (1 to 254).
bool IsPartialAlpha(const uint8_t* rgba);

// Whether a pixel of partial alpha shows its colour at place (x, y) of the
// logical screen: where its alpha exceeds the pattern's threshold there.
// The thresholds spread the ranks evenly over alpha 32 to 224: a pixel of
// alpha 32 or less shows nowhere, one of 224 or more everywhere, one of 128
// on half the places. The ranks are counted from the top, so that a faint
// pixel shows at places of high rank, where colour dithering gives the
// nearest entry: it shows that entry rather than, alone, the second and
// farther one of its colour's mix.
bool PartialAlphaShows(const uint8_t* rgba, const ThresholdPattern& pattern, int x, int y);

// ShownColor of each of count RGBA pixels; with ditheredAlpha (see
// AlphaPattern), kUnmatchedSource for those of partial alpha, whose alpha
// the colour does not tell.
std::vector<uint32_t> ShownColors(const uint8_t* rgba, size_t count, const std::optional<Rgb>& matte,
                                  bool ditheredAlpha);

// The mean squared RGB error, per pixel, of colors (packed, ascending, with
// their pixel counts, as ColorHistogram::Entries gives them) shown by their
// nearest entries of table; 0 without colours.
double TableError(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const ColorTable& table);

// The same under a table of their own, as a frame from RGBA pixels makes
// one (BuildTableOf, with reserved entries kept free).
double OwnTableError(const std::vector<std::pair<uint32_t, uint64_t>>& colors, int reserved);

// For a frame's shown colours (count of them, as Picture::sources holds
// them, none transparent), a table of their own and each pixel's entry in
// raster, when that table shows them with less than 1 / kKeptErrorGrowth
// the mean squared error of current; false, and nothing changed, otherwise.
bool TableOfShown(const uint32_t* shown, size_t count, const ColorTable& current, ColorTable& table,
                  uint8_t* raster);

// Whether frames from RGBA pixels made with settings keep their sources
// (Picture::sources): under transparent patches, where a frame's table may
// differ from the frame before's (no table for all of them, or one whose
// patches may keep their colours, Settings::exactPatches).
bool KeepsSources(const Settings& settings);

// The table a run of frames from pixels keeps, frame after frame, when they
// cannot be read twice for a table of them all (a stream): a frame takes
// the table in force when that table shows its pixels with a mean squared
// error of at most kKeptErrorGrowth times the error of the frame it was
// built for, plus kKeptErrorSlack, and otherwise a table of its own, which
// is in force from then on. A frame thus waits for the one before it to
// choose; the choice depends on the frames alone, not on the threads.
//
// Measured on video, a typed screen, a sprite and gradients, a table kept
// for ever shows gradients at 26 dB; a bound of 1.25 x + 0.05 keeps quality
// but remakes the table too often (more bytes, flicker on gradients);
// 2 x + 0.5 is between, a few tenths of a dB from a table per frame.
struct TableInForce;
using KeptTable = std::shared_ptr<const TableInForce>;
struct TableInForce {
    ColorTable table;
    double error = 0;  // the mean squared error of the frame it was built for
    // Or, left by a frame that never chose (it failed first), the table in
    // force before that frame, which stays in force.
    std::shared_future<KeptTable> same;
};
constexpr double kKeptErrorGrowth = 2.0;
constexpr double kKeptErrorSlack = 0.5;

// One frame's place in the run: the table in force before it, and the one
// it leaves in force. A link destroyed before it chose (its frame was never
// made) leaves in force the table in force before it, as if its frame had
// never been added; it does not wait for that table to be known.
struct TableLink {
    std::shared_future<KeptTable> before;
    std::promise<KeptTable> after;
    bool chosen = false;

    TableLink() = default;
    TableLink(const TableLink&) = delete;
    TableLink& operator=(const TableLink&) = delete;
    ~TableLink();

    void Choose(KeptTable table);
    // The table in force before this frame (null for none), once known.
    KeptTable InForce() const;
};

// Quantises width x height RGBA pixels (4 bytes each, rows without gaps)
// into raster, and sets plan's colours and transparent index: onto palette
// when it is not empty, otherwise, with a link, onto the table in force or
// a table of its own as TableLink says, and without one onto a table of the
// frame's own colours (see Animation::AddRgba); dithered as dither says.
// With keepEntryFree, a table of the frame's own keeps an entry free even
// when no pixel is transparent, unless the frame's colours fill it exactly:
// a patch over a frame with another table codes its unchanged pixels with
// it.
Status QuantizeRgba(const uint8_t* rgba, int width, int height, const std::optional<Rgb>& matte,
                    const std::vector<Rgb>& palette, FramePlan& plan, Raster& raster, TableLink* link = nullptr,
                    const DitherPlace& dither = {}, bool keepEntryFree = false);

// Reads one PNG from input (see png/frames.h) as a frame from pixels: its
// chunks are read and checked here, and out.make decodes them to RGBA and
// quantises them as an RGBA frame's pixels (no matte), on a
// worker when the animation has them; with a link, onto the table it keeps
// (see TableLink).
Status ReadPngFrame(InStream& input, const std::string& name, const Settings& settings, PixelFrame& out,
                    std::shared_ptr<TableLink> link = nullptr);

// A PNG's pixels as DecodePng gives them, decoded ahead of its frame by a
// first pass (see DecodedPngs).
struct DecodedPng {
    int width = 0;
    int height = 0;
    const uint8_t* rgba = nullptr;       // width x height x 4 bytes
    std::shared_ptr<const void> memory;  // what holds them
};

// ReadPngFrame for a PNG whose pixels were decoded before: the same frame,
// with nothing left to read or decode.
Status DecodedPngFrame(DecodedPng png, const std::string& name, const Settings& settings, PixelFrame& out,
                       std::shared_ptr<TableLink> link = nullptr);

// Whether the next bytes of input begin a PNG (they stay unread).
bool NextIsPng(InStream& input);

}  // namespace flipreel
