// The re-encoding path: a frame whose image data cannot be copied as it is
// (minimize asks for every frame to be cropped; globmap for frames with
// colours of their own to be remapped) is decoded to a raster, remapped,
// cropped and compressed again.
//
// The picture of the frame last re-encoded is kept for the next frame to be
// compared against; a frame being written holds its own picture, the
// previous one and the rectangle it keeps.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "gif/crop.h"
#include "gif/frame_colors.h"
#include "gif/frame_plan.h"
#include "gif/pipeline.h"
#include "gif/remap.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// Bits per pixel asked of the encoder for a re-encoded frame. The encoder
// widens its code size to the largest pixel value present, so asking for the
// least lets a frame or patch that uses only low colour indices go out with
// shorter codes than its colour table's size would need.
constexpr int kReencodePixelBits = 1;

// Patches up to this many pixels are coded both with and without transparent
// unchanged pixels (see WritePatch).
constexpr int64_t kBothWaysPixels = 4096;

// A patch of which fewer pixels than this share are unchanged is also coded
// without transparency. Where frames are dithered afresh (video whose every
// frame brings its own palette, gradients that drift), most pixels inside
// the changed rectangle change too, and the few unchanged ones cut the
// strings of the dither: measured on such frames, with 30 to 45% of the
// pixels unchanged, transparency coded them 15% larger than without. Even
// with 78% unchanged, on slowly turning dithered gradients, the whole
// dither coded 12% smaller: its strings repeat along the rows, and the
// unchanged pixels, scattered through it, cut them. On video with 84 to 90%
// unchanged transparency wins by about a fifth.
struct Share {
    int64_t numerator, denominator;
};
constexpr Share kMostlyUnchanged{4, 5};

// A patch of at most this many colours is taken for a drawn picture (text,
// diagrams, a screen) and coded every way WritePatch knows; photographs and
// video use many more.
constexpr int kDrawnColors = 64;

// Whether a patch over the previous frame shows this frame, before and
// after its disposal. Cropping keeps the previous frame's pixels wherever
// the indices are equal, so the two frames' indices must name the same
// colours (frames that carry tables of their own, when the first file has
// no global table to remap onto, may not), and the previous frame must
// still be on the screen (disposal "back" and "prev" remove it). A frame
// whose own disposal is "back" clears its rectangle to the background: a
// patch would clear only itself and leave the rest of the frame's area
// showing the frames before. ("prev" puts back the screen as it was before
// the frame, which a patch shows outside itself anyway.) Otherwise the
// frame is written whole.
bool CropIsSound(const Picture& previous, const FramePlan& plan, const Settings& settings) {
    if (settings.disposal == Disposal::kBackground) return false;
    if (previous.disposal != Disposal::kNone && previous.disposal != Disposal::kLeave) return false;
    if (previous.hasColors != plan.hasColors) return false;
    return !plan.hasColors || SameColors(previous.colors, plan.colors);
}

}  // namespace

// The entries of the frame's own table that its transparent pixels use: the
// index asked for, the entries of the colour asked for, or, when nothing is
// asked for, the index the input's graphic control extension names.
std::array<bool, kMaxColors> TransparentEntries(const FramePlan& plan, const Transparency& transparency) {
    std::array<bool, kMaxColors> entries{};
    switch (transparency.mode) {
    case Transparency::Mode::kIndex:
        entries[transparency.index] = true;
        break;
    case Transparency::Mode::kColor:
        // The lowest entry of the colour, as the header names it; a higher
        // entry of the same colour stays visible.
        for (int i = 0; i < plan.colors.size(); ++i) {
            if (plan.colors.entries[i] == transparency.color) {
                entries[i] = true;
                break;
            }
        }
        break;
    case Transparency::Mode::kNone:
        if (plan.inputTransparent) entries[*plan.inputTransparent] = true;
        break;
    }
    return entries;
}

// Remaps a frame with colours of its own onto the first file's global table,
// by nearest colour. Its transparent pixels go to one index of that table that
// no visible colour is mapped onto: the index asked for, the first table's
// entry of the colour asked for, or else an index no visible pixel uses: the
// highest, or, when every colour is kept exactly, the lowest. When every index is in use, the frame keeps its own table and
// answers false. With alternatives given, it is set to the close colour of
// each pixel (CloseColors), or left null when no pixel has one.
bool RemapOntoFirstTable(uint8_t* raster, int64_t pixelCount, FramePlan& plan, const Settings& settings,
                         const FirstFile& first, const Log&, Raster* alternatives) {
    const ColorTable& target = first.globalTable;
    const std::array<bool, kMaxColors> transparent = TransparentEntries(plan, settings.transparency);
    const bool anyTransparent = std::find(transparent.begin(), transparent.end(), true) != transparent.end();
    std::optional<int> transparentIndex;
    if (anyTransparent && settings.transparency.mode == Transparency::Mode::kIndex) {
        if (settings.transparency.index >= target.size()) return false;  // no such entry to keep free
        transparentIndex = settings.transparency.index;
    } else if (settings.transparency.mode == Transparency::Mode::kColor) {
        // The header names the first table's lowest entry of the colour
        // transparent whether or not the frame has pixels of it: no visible
        // colour may go there.
        for (int i = 0; i < target.size() && !transparentIndex; ++i) {
            if (target.entries[i] == settings.transparency.color) transparentIndex = i;
        }
    }
    IndexMap close{};
    IndexMap map = NearestColors(plan.colors, target, transparentIndex, alternatives != nullptr ? &close : nullptr);

    const IndexCounts uses = CountIndices(raster, pixelCount);
    if (anyTransparent && !transparentIndex) {
        bool used[kMaxColors] = {};
        for (int i = 0; i < kMaxColors; ++i) {
            if (uses[i] != 0 && !transparent[i]) used[map[i]] = true;
        }
        if (settings.exactColors) {
            // The lowest, so that the frame's codes stay as narrow as its
            // visible colours allow: a frame of colours 0 to 5 whose
            // transparent pixels took entry 15 of 16 would need 4-bit codes
            // where 3 bits serve.
            for (int j = 0; j < target.size() && !transparentIndex; ++j) {
                if (!used[j]) transparentIndex = j;
            }
        } else {
            for (int j = target.size() - 1; j >= 0 && !transparentIndex; --j) {
                if (!used[j]) transparentIndex = j;
            }
        }
        if (!transparentIndex) return false;
    }
    // A transparent index beyond the frame's table still makes its pixels
    // transparent, as viewers show them. A visible colour's close entry is
    // never the transparent index (chosen only now, when nothing asked for
    // it): the pixel would show the frame beneath.
    int worst = 0;
    for (int i = 0; i < kMaxColors; ++i) {
        if (transparent[i]) {
            map[i] = static_cast<uint8_t>(*transparentIndex);
            close[i] = map[i];
            continue;
        }
        if (transparentIndex && close[i] == *transparentIndex) close[i] = map[i];
        if (i < plan.colors.size() && uses[i] != 0) {
            worst = std::max(worst, ColorDistance(plan.colors.entries[i], target.entries[map[i]]));
        }
    }
    plan.colorError = worst;

    if (alternatives != nullptr && close != map) {
        alternatives->reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixelCount))));
        if (*alternatives == nullptr) throw std::bad_alloc();
        uint8_t* other = alternatives->get();
        for (int64_t p = 0; p < pixelCount; ++p) {
            other[p] = close[raster[p]];
            raster[p] = map[raster[p]];
        }
    } else {
        RemapPixels(raster, pixelCount, map);
    }
    // The pixels now index the global table, so it becomes the frame's table
    // too.
    plan.colors = target;
    plan.needsLocalTable = false;
    if (transparentIndex) plan.remappedTransparent = static_cast<uint8_t>(*transparentIndex);
    return true;
}

namespace {

// The index a frame's header names transparent, if any.
std::optional<uint8_t> TransparentIndexOf(const FramePlan& plan, const Settings& settings, const FirstFile& first) {
    const FrameHeader header = PlanHeader(plan, settings, first, nullptr);
    if (!header.control.transparent) return std::nullopt;
    return header.control.transparentIndex;
}

// A copy of previous in which every pixel that holds its transparent index
// differs from the same pixel of current, unless that one is transparent
// too (current's own transparent index, when it has one): both show what
// lies beneath.
Raster MarkTransparentAsChanged(const uint8_t* previous, const uint8_t* current, int64_t pixelCount,
                                uint8_t transparent, std::optional<uint8_t> currentTransparent) {
    Raster marked(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixelCount))));
    if (marked == nullptr) throw std::bad_alloc();
    for (int64_t p = 0; p < pixelCount; ++p) {
        if (previous[p] != transparent) {
            marked[p] = previous[p];
        } else if (current[p] == currentTransparent) {
            marked[p] = current[p];
        } else {
            marked[p] = static_cast<uint8_t>(~current[p]);
        }
    }
    return marked;
}

// The lowest index of a table of tableSize entries that no changed pixel of
// the patch uses (one that differs from the pixel under it, in before, of
// the whole frame's width), if any: the lowest, so that coding it as
// transparent seldom widens the codes. Unchanged pixels may take it: shown
// as transparent, they show the same index beneath.
std::optional<uint8_t> UnusedIndex(const uint8_t* raster, const uint8_t* before, int width, const Rect& rect,
                                   int tableSize) {
    bool used[kMaxColors] = {};
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = rect.left; x < rect.left + rect.width; ++x) {
            const size_t p = row + static_cast<size_t>(x);
            if (raster[p] != before[p]) used[raster[p]] = true;
        }
    }
    for (int i = 0; i < tableSize; ++i) {
        if (!used[i]) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

// The patch's pixels, with those equal to the pixel under it (before, of the
// whole frame's width) set to transparent where that makes fewer runs.
//
// An unchanged pixel can be coded either way: as transparent, or as its own
// colour, drawn again over itself. LZW codes a run of one value in a few
// codes, so the choice is made to leave the fewest changes of value along
// the rows, read as the encoder reads them, one after another. Making every
// unchanged pixel transparent is not that: where text scrolls, say, the
// background between the letters is unchanged in places and changed in
// others, and transparency there cuts the background's runs into pieces.
// The fewest changes are found exactly, by dynamic programming over the
// pixels: for each one, the least changes so far when it is coded as its
// colour and when it is coded as transparent, and which choice for the
// pixel before led there. Of equal ways, transparency is taken: its runs
// repeat from row to row and from frame to frame.
std::vector<uint8_t> TransparentPatch(const std::vector<uint8_t>& patch, const uint8_t* raster, const uint8_t* before,
                                      int width, const Rect& rect, uint8_t transparent,
                                      std::vector<uint8_t>& alternatives) {
    constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 2;
    // For each pixel: bit 0 set when coding it as its colour is best reached
    // from the pixel before coded as transparent; bit 1 the same for coding
    // it as transparent; bit 2 set when it may be transparent at all.
    constexpr uint8_t kColorAfterClear = 1, kClearAfterClear = 2, kMayClear = 4;
    std::vector<uint8_t> steps(patch.size());
    int64_t asColor = 0, asClear = kNever;  // changes so far, by how the last pixel is coded
    size_t i = 0;
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = rect.left; x < rect.left + rect.width; ++x, ++i) {
            const size_t p = row + static_cast<size_t>(x);
            const uint8_t color = patch[i];
            uint8_t step = raster[p] == before[p] ? kMayClear : 0;
            if (i == 0) {
                asClear = step != 0 ? 0 : kNever;
                steps[i] = step;
                continue;
            }
            const uint8_t last = patch[i - 1];
            const int64_t colorFromColor = asColor + (last != color);
            const int64_t colorFromClear = asClear + (transparent != color);
            const int64_t clearFromColor = asColor + (last != transparent);
            const int64_t clearFromClear = asClear;
            int64_t nextColor = colorFromColor, nextClear = kNever;
            if (colorFromClear <= colorFromColor) {
                nextColor = colorFromClear;
                step |= kColorAfterClear;
            }
            if ((step & kMayClear) != 0) {
                nextClear = clearFromColor;
                if (clearFromClear <= clearFromColor) {
                    nextClear = clearFromClear;
                    step |= kClearAfterClear;
                }
            }
            asColor = nextColor;
            asClear = nextClear;
            steps[i] = step;
        }
    }
    // Back from the last pixel, each pixel's coding tells the one before.
    std::vector<uint8_t> result(patch.size());
    alternatives.resize(patch.size());
    bool clear = asClear <= asColor;
    for (size_t k = patch.size(); k-- > 0;) {
        result[k] = clear ? transparent : patch[k];
        // The other coding an unchanged pixel could take.
        alternatives[k] = (steps[k] & kMayClear) == 0 ? patch[k] : (clear ? patch[k] : transparent);
        clear = (steps[k] & (clear ? kClearAfterClear : kColorAfterClear)) != 0;
    }
    return result;
}

// TransparentPatch's choice, with unchanged runs of one colour coded as
// that colour where it makes no more changes of value: swaps coded and
// alternatives in those runs, and tells whether there were any.
//
// Between two changed pixels, an unchanged run of one colour costs the same
// two changes coded as transparent or as its colour, unless a neighbour has
// its colour, and TransparentPatch leaves it transparent. Where text scrolls,
// the colour codes smaller: the rows then read as the text itself, whose
// strings repeat, and not as the text cut where it moved. On video and
// moving objects it is the other way round, so WritePatch codes both.
//
// A pixel is in a run when it may take either value, or when its own colour
// is the transparent index, which it shows either way.
bool KeepSolidRuns(const std::vector<uint8_t>& patch, uint8_t transparent, std::vector<uint8_t>& coded,
                   std::vector<uint8_t>& alternatives) {
    const size_t count = patch.size();
    bool swapped = false;
    auto inRun = [&](size_t k) { return coded[k] != alternatives[k] || patch[k] == transparent; };
    auto changes = [](int left, int value, int right) {
        return static_cast<int>(left >= 0 && left != value) + static_cast<int>(right >= 0 && right != value);
    };
    for (size_t start = 0; start < count;) {
        if (!inRun(start)) {
            ++start;
            continue;
        }
        size_t end = start;
        bool solid = true, clear = true;
        for (; end < count && inRun(end); ++end) {
            solid = solid && patch[end] == patch[start];
            clear = clear && coded[end] == transparent;
        }
        const int left = start > 0 ? coded[start - 1] : -1;
        const int right = end < count ? coded[end] : -1;
        if (solid && clear && patch[start] != transparent &&
            changes(left, patch[start], right) <= changes(left, transparent, right)) {
            for (size_t k = start; k < end; ++k) std::swap(coded[k], alternatives[k]);
            swapped = true;
        }
        start = end;
    }
    return swapped;
}

// Whether at least kMostlyUnchanged of the patch's pixels (changed, of the
// whole picture) equal the pixel under them (in before).
bool MostlyUnchanged(const Picture& picture, const uint8_t* before, const Rect& changed) {
    const int width = picture.rect.width;
    int64_t same = 0;
    for (int y = changed.top; y < changed.top + changed.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = changed.left; x < changed.left + changed.width; ++x) {
            same += picture.raster[row + static_cast<size_t>(x)] == before[row + static_cast<size_t>(x)];
        }
    }
    return same * kMostlyUnchanged.denominator >= int64_t{changed.width} * changed.height * kMostlyUnchanged.numerator;
}

// The rectangle of the pixels a picture shows (those not transparent), if
// any.
std::optional<Rect> ShownRect(const Picture& picture) {
    const int width = picture.rect.width, height = picture.rect.height;
    const uint8_t clear = *picture.transparentIndex;
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = picture.raster.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (row[x] == clear) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The smallest rectangle that holds both, if either is given.
std::optional<Rect> Enclosing(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a || !b) return a ? a : b;
    const int left = std::min(a->left, b->left), top = std::min(a->top, b->top);
    const int right = std::max(a->left + a->width, b->left + b->width);
    const int bottom = std::max(a->top + a->height, b->top + b->height);
    return Rect{left, top, right - left, bottom - top};
}

// How many different values the pixels hold.
int CountColors(const std::vector<uint8_t>& pixels) {
    const IndexCounts counts = CountIndices(pixels.data(), static_cast<int64_t>(pixels.size()));
    return static_cast<int>(std::count_if(counts.begin(), counts.end(), [](uint64_t n) { return n != 0; }));
}

// What the encoder does with a full string table. Our own modes (-u, and
// the shared palette of -p) keep coding with it while that pays; globmap and
// minimize alone clear it at once, as they always have, so that their
// output stays what it was.
LzwFullTable FullTableFor(const Settings& settings) {
    const bool ours = settings.transparentUnchanged || settings.closeColors || !settings.palette.empty();
    return ours ? LzwFullTable::kKeepWhilePays : LzwFullTable::kClear;
}

// The compressed pixels alone, into bytes, coded once; filled, when given,
// tells whether the string table filled.
Status CompressOnce(const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan, LzwFullTable full,
                    const Log& log, std::vector<uint8_t>& bytes, const uint8_t* alternatives, bool* filled) {
    OutStream stream;
    StreamAttachMemory(stream, bytes);
    LzwResult result = LzwEncodeImage(stream, pixels, kReencodePixelBits, pixelCount, log, alternatives, full);
    StreamFlush(stream);
    if (!result.ok()) return Error{ErrorCode::kNoMemory, kMsgNoMemoryTree, plan.input};
    if (filled != nullptr) *filled = result.tableFilled;
    return {};
}

// Where the full table was kept and it filled, the pixels coded again with
// it cleared at once, the smaller kept in bytes: the encoder's guess of when
// a new table pays misses on some pictures (a flat area after a busy one,
// where a new table's runs would grow longer than the full one's).
Status CompareCleared(const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan, const Log& log,
                      std::vector<uint8_t>& bytes, const uint8_t* alternatives) {
    std::vector<uint8_t> cleared;
    Status status = CompressOnce(pixels, pixelCount, plan, LzwFullTable::kClear, log, cleared, alternatives, nullptr);
    if (!status.ok()) return status;
    if (cleared.size() < bytes.size()) bytes = std::move(cleared);
    return {};
}

// The compressed pixels alone, into bytes, with the full table compared
// against one cleared at once where it filled. Pictures too small to fill a
// table are coded once.
Status Compress(const uint8_t* pixels, int64_t pixelCount, const FramePlan& plan, LzwFullTable full, const Log& log,
                std::vector<uint8_t>& bytes, const uint8_t* alternatives = nullptr) {
    bool filled = false;
    Status status = CompressOnce(pixels, pixelCount, plan, full, log, bytes, alternatives, &filled);
    if (!status.ok() || !filled) return status;
    return CompareCleared(pixels, pixelCount, plan, log, bytes, alternatives);
}

// The frame's header, then its compressed pixels; each may take its value
// in alternatives instead, when given.
Status WriteFrame(OutStream& output, const FramePlan& plan, const Settings& settings, const FirstFile& first,
                  const uint8_t* pixels, int64_t pixelCount, const Log& log, const uint8_t* alternatives = nullptr) {
    WritePlannedHeader(output, plan, settings, first, log);
    const LzwFullTable full = FullTableFor(settings);
    if (full == LzwFullTable::kKeepWhilePays) {
        std::vector<uint8_t> bytes;
        Status status = Compress(pixels, pixelCount, plan, full, log, bytes, alternatives);
        if (!status.ok()) return status;
        StreamWrite(output, bytes.data(), bytes.size());
        return {};
    }
    LzwResult result = LzwEncodeImage(output, pixels, kReencodePixelBits, pixelCount, log, alternatives, full);
    if (!result.ok()) return Error{ErrorCode::kNoMemory, kMsgNoMemoryTree, plan.input};
    return {};
}

// One way to write a patch: the header's plan and the compressed pixels.
// Codings are compared with the full table kept; where it filled, the pixels
// coded (and their alternatives, if any) are kept too, so that the one
// chosen can be compared with a table cleared at once (FinishCoding) without
// coding every loser twice.
struct PatchCoding {
    FramePlan plan;
    std::vector<uint8_t> data;
    bool tableFilled = false;
    std::vector<uint8_t> values, alternatives;

    // Bytes that differ between codings: the data, and a local table.
    size_t size() const { return data.size() + (plan.needsLocalTable ? kRgbBytes * plan.colors.size() : 0); }
};

// Bits a code needs to hold every index below count.
int BitsFor(int count) {
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

// Codes a patch's pixels once into coding, keeping what FinishCoding needs.
Status CodePatch(const std::vector<uint8_t>& pixels, LzwFullTable full, const Log& log, PatchCoding& coding,
                 const std::vector<uint8_t>* alternatives) {
    Status status = CompressOnce(pixels.data(), static_cast<int64_t>(pixels.size()), coding.plan, full, log,
                                 coding.data, alternatives != nullptr ? alternatives->data() : nullptr,
                                 &coding.tableFilled);
    if (!status.ok() || !coding.tableFilled) return status;
    coding.values = pixels;
    if (alternatives != nullptr) coding.alternatives = *alternatives;
    return {};
}

// The coding chosen, compared with its table cleared at once where it
// filled.
Status FinishCoding(PatchCoding& coding, const Log& log) {
    if (!coding.tableFilled) return {};
    return CompareCleared(coding.values.data(), static_cast<int64_t>(coding.values.size()), coding.plan, log,
                          coding.data, coding.alternatives.empty() ? nullptr : coding.alternatives.data());
}

// Codes pixels under plan; transparent, when given, is the index the header
// must name transparent, and each pixel may be coded as its value in
// alternatives instead, when given. Besides the coding
// against the frame's table, it tries a local table of just the colours the
// pixels use, when that shortens the codes, and keeps the smaller one in
// best.
Status TryCodings(const std::vector<uint8_t>& pixels, const FramePlan& plan, std::optional<uint8_t> transparent,
                  const std::vector<uint8_t>* alternatives, LzwFullTable full, const Log& log,
                  std::optional<PatchCoding>& best) {
    auto keep = [&](PatchCoding coding) {
        if (!best || coding.size() < best->size()) best = std::move(coding);
    };
    PatchCoding whole;
    whole.plan = plan;
    Status status = CodePatch(pixels, full, log, whole, alternatives);
    if (!status.ok()) return status;

    // The colours used, in the order of the frame's table.
    bool used[kMaxColors] = {};
    uint8_t highest = 0;
    for (uint8_t value : pixels) {
        used[value] = true;
        highest = std::max(highest, value);
    }
    if (transparent) used[*transparent] = true;
    IndexMap compact{};
    int colors = 0;
    for (int i = 0; i < kMaxColors; ++i) {
        if (used[i]) compact[i] = static_cast<uint8_t>(colors++);
    }
    // The local table pays when the bits it saves on every code outweigh
    // its own bytes; the data's size so far tells what the codes cost.
    const int globalBits = BitsFor(std::max<int>(highest, transparent.value_or(0)) + 1);
    const int localBits = BitsFor(colors);
    const double saved = static_cast<double>(whole.data.size()) * (globalBits - localBits) / globalBits;
    const bool worthTrying = plan.hasColors && localBits < globalBits && saved > kRgbBytes * ColorCount(localBits - 1);
    keep(std::move(whole));
    if (!worthTrying) return {};

    PatchCoding local;
    local.plan = plan;
    local.plan.needsLocalTable = true;
    local.plan.patchTransparent.reset();
    local.plan.remappedTransparent.reset();
    if (transparent) local.plan.remappedTransparent = compact[*transparent];
    ColorTable& table = local.plan.colors;
    table.sizeField = 0;
    while (table.size() < colors) ++table.sizeField;
    // Entries past the colours used repeat the first, so that the local
    // table holds only colours of the frame's.
    for (int i = 0; i < kMaxColors; ++i) {
        if (used[i] && i < plan.colors.size()) table.entries[compact[i]] = plan.colors.entries[i];
    }
    for (int i = colors; i < table.size(); ++i) table.entries[i] = table.entries[0];
    std::vector<uint8_t> remapped = pixels;
    RemapPixels(remapped.data(), static_cast<int64_t>(remapped.size()), compact);
    // An alternative whose colour the local table leaves out is no choice.
    std::vector<uint8_t> remappedAlternatives;
    if (alternatives != nullptr) {
        remappedAlternatives.resize(remapped.size());
        for (size_t i = 0; i < remapped.size(); ++i) {
            const uint8_t other = (*alternatives)[i];
            remappedAlternatives[i] = used[other] ? compact[other] : remapped[i];
        }
    }
    status = CodePatch(remapped, full, log, local, alternatives != nullptr ? &remappedAlternatives : nullptr);
    if (!status.ok()) return status;
    keep(std::move(local));
    return {};
}

// Writes a patch (the rectangle's pixels, in rows) over the previous
// picture. With transparent patches asked for, its unchanged pixels are
// coded as transparent where that makes fewer runs (TransparentPatch),
// against the frame's table or, when it is smaller, a local table of the
// colours the patch uses. The index for unchanged pixels is the frame's own
// transparent index, which makes them show what lies beneath exactly as the
// input's transparent pixels do; or else an index that no changed pixel of
// the patch uses, which the header then names. Without such an index the
// patch goes out as minimize writes it.
//
// A drawn patch (at most kDrawnColors colours: text, diagrams, screens) is
// coded three ways and the smallest kept: with the fewest changes of value,
// with its unchanged runs of one colour kept (KeepSolidRuns), and without
// transparency, which wins where a whole page of text scrolls: the moved
// text repeats its own strings, which transparent pixels would cut. A small
// patch is also coded without transparency. Photographs and video are coded
// the first way alone: there the others never won when we measured, and
// each would cost a whole second coding.
Status WritePatch(OutStream& output, const FramePlan& patch, const Settings& settings, const FirstFile& first,
                  const Picture& picture, const uint8_t* before, const Rect& changed, const std::vector<uint8_t>& pixels,
                  const Log& log) {
    const int64_t count = static_cast<int64_t>(pixels.size());
    std::optional<uint8_t> transparent = picture.transparentIndex;
    if (settings.transparentUnchanged && !transparent && patch.hasColors) {
        transparent = UnusedIndex(picture.raster.get(), before, picture.rect.width, changed, patch.colors.size());
    }
    if (!settings.transparentUnchanged || !transparent) {
        return WriteFrame(output, patch, settings, first, pixels.data(), count, log);
    }
    std::vector<uint8_t> alternatives;
    std::vector<uint8_t> coded =
        TransparentPatch(pixels, picture.raster.get(), before, picture.rect.width, changed, *transparent, alternatives);
    FramePlan plan = patch;
    if (!picture.transparentIndex) plan.patchTransparent = *transparent;
    // A frame with a table of its own whose patch shows only colours of the
    // global table is coded on that table, without a local one.
    const bool tryGlobal = settings.exactColors && patch.needsLocalTable;
    std::optional<PatchCoding> best;
    const LzwFullTable full = FullTableFor(settings);
    auto attempt = [&](const std::vector<uint8_t>& values, const FramePlan& on, std::optional<uint8_t> clear,
                       const std::vector<uint8_t>* others) {
        std::vector<uint8_t> mapped = values, mappedOthers = others != nullptr ? *others : std::vector<uint8_t>{};
        std::optional<uint8_t> mappedClear;
        if (!tryGlobal || !PatchOntoGlobalTable(mapped, others != nullptr ? &mappedOthers : nullptr, on,
                                                picture.transparentIndex, clear, first, mappedClear)) {
            return TryCodings(values, on, clear, others, full, log, best);
        }
        FramePlan onGlobal = on;
        onGlobal.colors = first.globalTable;
        onGlobal.needsLocalTable = false;
        onGlobal.patchTransparent.reset();
        onGlobal.remappedTransparent = mappedClear;
        return TryCodings(mapped, onGlobal, mappedClear, others != nullptr ? &mappedOthers : nullptr, full, log,
                          best);
    };
    Status status = attempt(coded, plan, transparent, &alternatives);
    const bool drawn = CountColors(pixels) <= kDrawnColors;
    if (status.ok() && drawn && KeepSolidRuns(pixels, *transparent, coded, alternatives)) {
        status = attempt(coded, plan, transparent, &alternatives);
    }
    if (status.ok() && (drawn || count <= kBothWaysPixels || !MostlyUnchanged(picture, before, changed))) {
        status = attempt(pixels, patch, picture.transparentIndex, nullptr);
    }
    if (status.ok()) status = FinishCoding(*best, log);
    if (!status.ok()) return status;
    WritePlannedHeader(output, best->plan, settings, first, log);
    StreamWrite(output, best->data.data(), best->data.size());
    return {};
}

}  // namespace

PicturePtr MakePicture(Raster raster, FramePlan& plan, const Settings& settings, const FirstFile& first,
                       const Log& log) {
    const int64_t pixelCount = static_cast<int64_t>(plan.rect.width) * static_cast<int64_t>(plan.rect.height);
    // The raster is in display order: the frame goes out non-interlaced.
    plan.interlaced = false;
    // Close colours only where no crop compares the next frame with this
    // picture: the screen would show the colours the encoder took.
    const bool close = settings.closeColors && !settings.minimize && !settings.transparentUnchanged;
    Raster alternatives;
    if (settings.exactColors) {
        if (plan.needsLocalTable && !(first.hasGlobalTable && RemapExactly(raster.get(), pixelCount, plan, settings,
                                                                           first))) {
            KeepOwnColors(raster.get(), pixelCount, plan, settings);
        }
    } else if (plan.needsLocalTable && first.hasGlobalTable) {
        RemapOntoFirstTable(raster.get(), pixelCount, plan, settings, first, log, close ? &alternatives : nullptr);
    }
    auto picture = std::make_shared<Picture>();
    picture->alternatives = std::move(alternatives);
    picture->raster = std::move(raster);
    picture->rect = plan.rect;
    picture->hasColors = plan.hasColors;
    picture->colors = plan.colors;
    picture->disposal = settings.disposal;
    // What the header will name transparent: the crop needs it, and so does
    // the next frame's.
    picture->transparentIndex = TransparentIndexOf(plan, settings, first);
    return picture;
}

Status WritePicture(OutStream& output, const FramePlan& plan, const Settings& settings, const FirstFile& first,
                    const Picture* previous, const Picture& picture, const Log& log, Written& outcome) {
    outcome = Written{};
    const int width = plan.rect.width;
    const int height = plan.rect.height;
    const int64_t pixelCount = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    const uint8_t* raster = picture.raster.get();

    // The first re-encoded frame is written whole, and so is one equal to its
    // predecessor unless transparent patches are asked for: then one pixel
    // of it stands for it, unless the writer merges it into the frame before.
    bool written = false;
    // Two frames in a row disposed with "back", under transparent patches:
    // the frame before may be left in place, or is cleared (see
    // ScreenUnderDisposedFrame).
    const bool disposedPair = settings.minimize && settings.transparentUnchanged && previous != nullptr &&
                              previous->disposal == Disposal::kBackground &&
                              settings.disposal == Disposal::kBackground && previous->hasColors && plan.hasColors &&
                              previous->rect == plan.rect && pixelCount > 0;
    // A frame disposed with "back" alone is written whole, however its
    // colours are compared (see CropIsSound).
    const bool byColor = !disposedPair && settings.minimize && previous != nullptr &&
                         settings.disposal != Disposal::kBackground && CropByColor(*previous, plan, settings);
    if (disposedPair || byColor ||
        (settings.minimize && previous != nullptr && CropIsSound(*previous, plan, settings))) {
        if (previous->rect != plan.rect) {
            const Rect& a = plan.rect;
            const Rect& b = previous->rect;
            return Error{ErrorCode::kDifferentGeometry,
                         Format(kMsgMinimizeGeometry, a.width, a.height, a.left, a.top, b.width, b.height, b.left,
                                b.top),
                         plan.input};
        }
        const uint8_t* before = previous->raster.get();
        Raster marked;
        std::optional<Rect> opaque;
        if (disposedPair) {
            ClearedScreen screen = ScreenUnderDisposedFrame(*previous, picture);
            marked = std::move(screen.before);
            before = marked.get();
            outcome.previousLeft = screen.previousLeft;
            opaque = screen.opaque;
        } else if (byColor) {
            // The two frames' indices name different tables.
            marked = PreviousByColor(*previous, picture, pixelCount);
            before = marked.get();
        } else if (previous->transparentIndex && previous->transparentIndex != picture.transparentIndex) {
            // Where the previous frame was transparent, the screen shows what
            // lay under it, whatever index the pixel held: a pixel this frame
            // shows must be drawn even when its index is the same.
            marked = MarkTransparentAsChanged(before, raster, pixelCount, *previous->transparentIndex,
                                              picture.transparentIndex);
            before = marked.get();
        }
        std::optional<Rect> changed = ChangedRect(raster, before, width, height);
        if (disposedPair) {
            // Shown as long as the frame before, when that one stays; and
            // whatever changed, the frame covers all it shows, which its
            // disposal then clears.
            outcome.unchanged = !changed && outcome.previousLeft;
            changed = Enclosing(changed, opaque);
            if (!changed) changed = Rect{0, 0, 1, 1};
        } else if (!changed && settings.transparentUnchanged && pixelCount > 0) {
            changed = Rect{0, 0, 1, 1};
            outcome.unchanged = true;
        }
        if (changed) {
            // Positions are 16-bit: a patch that would start past the largest
            // one starts there instead, taking in unchanged pixels before it.
            const int pastLeft = plan.rect.left + changed->left - kMaxPosition;
            if (pastLeft > 0) {
                changed->left -= pastLeft;
                changed->width += pastLeft;
            }
            const int pastTop = plan.rect.top + changed->top - kMaxPosition;
            if (pastTop > 0) {
                changed->top -= pastTop;
                changed->height += pastTop;
            }
            FramePlan patch = plan;
            patch.rect = Rect{plan.rect.left + changed->left, plan.rect.top + changed->top, changed->width,
                              changed->height};
            std::vector<uint8_t> pixels(static_cast<size_t>(changed->width) * static_cast<size_t>(changed->height));
            CopyRect(raster, width, *changed, pixels.data());
            Status status = WritePatch(output, patch, settings, first, picture, before, *changed, pixels, log);
            if (!status.ok()) return status;
            if (settings.verbose > 0) {
                log.Print(kMsgCropped, patch.rect.width, patch.rect.height, patch.rect.left, patch.rect.top);
            }
            written = true;
        }
    }
    if (!written && settings.transparentUnchanged && plan.number == 0 && picture.transparentIndex) {
        // The first frame of the animation is drawn on an empty screen, where
        // its transparent pixels show nothing, as pixels it leaves out do:
        // it is written as the rectangle of the pixels it shows.
        const std::optional<Rect> shown = ShownRect(picture);
        if (shown && (shown->width != width || shown->height != height)) {
            FramePlan trimmed = plan;
            trimmed.rect = Rect{plan.rect.left + shown->left, plan.rect.top + shown->top, shown->width, shown->height};
            std::vector<uint8_t> pixels(static_cast<size_t>(shown->width) * static_cast<size_t>(shown->height));
            CopyRect(raster, width, *shown, pixels.data());
            Status status = WriteFrame(output, trimmed, settings, first, pixels.data(),
                                       static_cast<int64_t>(pixels.size()), log);
            if (!status.ok()) return status;
            if (settings.verbose > 0) {
                log.Print(kMsgCropped, trimmed.rect.width, trimmed.rect.height, trimmed.rect.left, trimmed.rect.top);
            }
            written = true;
        }
    }
    if (!written) {
        Status status =
            WriteFrame(output, plan, settings, first, raster, pixelCount, log, picture.alternatives.get());
        if (!status.ok()) return status;
        if (settings.verbose > 0) log.Print("%s", kMsgReencoded);
    }
    StreamPutByte(output, kBlockTerminator);
    return {};
}

}  // namespace flipreel
