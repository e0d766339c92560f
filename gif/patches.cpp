// Patches over the previous picture (see patches.h).
#include "gif/patches.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "gif/coding.h"
#include "gif/frame_colors.h"
#include "gif/remap.h"

namespace flipreel {

namespace {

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
// repeat from row to row and from frame to frame. A pixel the picture marks
// kScreenKept (sources, when given) is coded as transparent alone: its own
// colour would move what stood still.
std::vector<uint8_t> TransparentPatch(const std::vector<uint8_t>& patch, const uint8_t* raster, const uint8_t* before,
                                      const uint32_t* sources, int width, const Rect& rect, uint8_t transparent,
                                      std::vector<uint8_t>& alternatives) {
    constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 2;
    // For each pixel: bit 0 set when coding it as its colour is best reached
    // from the pixel before coded as transparent; bit 1 the same for coding
    // it as transparent; bit 2 set when it may be transparent at all; bit 3
    // when it must be.
    constexpr uint8_t kColorAfterClear = 1, kClearAfterClear = 2, kMayClear = 4, kMustClear = 8;
    std::vector<uint8_t> steps(patch.size());
    int64_t asColor = 0, asClear = kNever;  // changes so far, by how the last pixel is coded
    size_t i = 0;
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = rect.left; x < rect.left + rect.width; ++x, ++i) {
            const size_t p = row + static_cast<size_t>(x);
            const uint8_t color = patch[i];
            uint8_t step = raster[p] == before[p] ? kMayClear : 0;
            if (step != 0 && sources != nullptr && (sources[p] & kScreenKept) != 0) step |= kMustClear;
            if (i == 0) {
                asClear = step != 0 ? 0 : kNever;
                if ((step & kMustClear) != 0) asColor = kNever;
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
            if ((step & kMustClear) != 0) nextColor = kNever;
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
        if ((steps[k] & kMustClear) != 0) alternatives[k] = transparent;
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

// Whether a pixel of the patch (changed, of the whole picture) must stay
// as the screen shows it (kScreenKept).
bool KeepsAny(const Picture& picture, const Rect& changed) {
    if (picture.sources.empty()) return false;
    const int width = picture.rect.width;
    for (int y = changed.top; y < changed.top + changed.height; ++y) {
        const uint32_t* row = picture.sources.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = changed.left; x < changed.left + changed.width; ++x) {
            if ((row[x] & kScreenKept) != 0) return true;
        }
    }
    return false;
}

// How many different values the pixels hold.
int CountColors(const std::vector<uint8_t>& pixels) {
    const IndexCounts counts = CountIndices(pixels.data(), static_cast<int64_t>(pixels.size()));
    return static_cast<int>(std::count_if(counts.begin(), counts.end(), [](uint64_t n) { return n != 0; }));
}

}  // namespace

Status WritePatch(LzwEncoder& encoder, OutStream& output, const FramePlan& patch, const Settings& settings,
                  const FirstFile& first, const Picture& picture, const uint8_t* before, const Rect& changed,
                  const std::vector<uint8_t>& pixels, const Log& log) {
    const int64_t count = static_cast<int64_t>(pixels.size());
    std::optional<uint8_t> transparent = picture.transparentIndex;
    if (settings.transparentUnchanged && !transparent && patch.hasColors) {
        transparent = UnusedIndex(picture.raster.get(), before, picture.rect.width, changed, patch.colors.size());
    }
    if (!settings.transparentUnchanged || !transparent) {
        return WriteFrame(encoder, output, patch, settings, first, pixels.data(), count, log);
    }
    std::vector<uint8_t> alternatives;
    const uint32_t* sources = picture.sources.empty() ? nullptr : picture.sources.data();
    std::vector<uint8_t> coded = TransparentPatch(pixels, picture.raster.get(), before, sources, picture.rect.width,
                                                  changed, *transparent, alternatives);
    FramePlan plan = patch;
    if (!picture.transparentIndex) plan.patchTransparent = *transparent;
    // A frame with a table of its own whose patch shows only colours of the
    // global table is coded on that table, without a local one.
    const bool tryGlobal = (settings.exactColors || settings.exactPatches) && patch.needsLocalTable;
    std::optional<PatchCoding> best;
    const LzwFullTable full = FullTableFor(settings);
    auto attempt = [&](const std::vector<uint8_t>& values, const FramePlan& on, std::optional<uint8_t> clear,
                       const std::vector<uint8_t>* others) {
        std::vector<uint8_t> mapped = values, mappedOthers = others != nullptr ? *others : std::vector<uint8_t>{};
        std::optional<uint8_t> mappedClear;
        if (!tryGlobal || !PatchOntoGlobalTable(mapped, others != nullptr ? &mappedOthers : nullptr, on,
                                                picture.transparentIndex, clear, first, mappedClear)) {
            return TryCodings(encoder, values, on, clear, others, full, log, best);
        }
        FramePlan onGlobal = on;
        onGlobal.colors = first.globalTable;
        onGlobal.needsLocalTable = false;
        onGlobal.patchTransparent.reset();
        onGlobal.remappedTransparent = mappedClear;
        return TryCodings(encoder, mapped, onGlobal, mappedClear, others != nullptr ? &mappedOthers : nullptr, full,
                          log, best);
    };
    Status status = attempt(coded, plan, transparent, &alternatives);
    const bool drawn = CountColors(pixels) <= kDrawnColors;
    if (status.ok() && drawn && KeepSolidRuns(pixels, *transparent, coded, alternatives)) {
        status = attempt(coded, plan, transparent, &alternatives);
    }
    // Without transparency, pixels kept as the screen shows them would take
    // their new colours.
    if (status.ok() && (drawn || count <= kBothWaysPixels || !MostlyUnchanged(picture, before, changed)) &&
        !KeepsAny(picture, changed)) {
        status = attempt(pixels, patch, picture.transparentIndex, nullptr);
    }
    if (status.ok()) status = FinishCoding(encoder, *best, log);
    if (!status.ok()) return status;
    WritePlannedHeader(output, best->plan, settings, first, log);
    StreamWrite(output, best->data.data(), best->data.size());
    return {};
}

}  // namespace flipreel
