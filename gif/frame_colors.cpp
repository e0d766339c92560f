// Frames that keep every colour (Settings::exactColors): remapped onto the
// first file's global table only where that changes no colour, otherwise
// written with a table of their own; and the crop by colour between frames
// whose tables differ.
#include "gif/frame_colors.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "gif/remap.h"

namespace flipreel {

namespace {

// A colour packed as 0xRRGGBB, and values above any such colour for pixels
// that show none of their own (transparent, or beyond their table): the two
// frames compared get different ones, so that such a pixel never equals
// the other frame's.
uint32_t Packed(const Rgb& c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | uint32_t{c.blue}; }
constexpr uint32_t kNoColorPrevious = 0x1000000;
constexpr uint32_t kNoColorCurrent = 0x2000000;

// What each index of a picture shows, packed; noColor where it shows none.
std::array<uint32_t, kMaxColors> ShownColors(const Picture& picture, uint32_t noColor) {
    std::array<uint32_t, kMaxColors> shown;
    shown.fill(noColor);
    for (int i = 0; i < picture.colors.size(); ++i) shown[i] = Packed(picture.colors.entries[i]);
    if (picture.transparentIndex) shown[*picture.transparentIndex] = noColor;
    return shown;
}

}  // namespace

bool RemapExactly(uint8_t* raster, int64_t pixelCount, FramePlan& plan, const Settings& settings,
                  const FirstFile& first) {
    // The remap decides by the indices a frame uses, not by how many pixels
    // use each: it is tried on one pixel of each, and its choice kept when
    // every visible one still shows its colour.
    const IndexCounts uses = CountIndices(raster, pixelCount);
    std::vector<uint8_t> sample;
    for (int i = 0; i < kMaxColors; ++i) {
        if (uses[i] != 0) sample.push_back(static_cast<uint8_t>(i));
    }
    std::vector<uint8_t> mapped = sample;
    FramePlan remapped = plan;
    // Nothing is said: a remap that would change a colour is not made.
    const MessageSink silent = [](const std::string&) {};
    if (!RemapOntoFirstTable(mapped.data(), static_cast<int64_t>(mapped.size()), remapped, settings, first,
                             Log{0, 0, &silent}, nullptr)) {
        return false;
    }
    const std::array<bool, kMaxColors> transparent = TransparentEntries(plan, settings.transparency);
    IndexMap map{};
    for (size_t k = 0; k < sample.size(); ++k) {
        const int i = sample[k];
        // An index beyond the frame's table (only damaged files have them)
        // shows no colour of its own either way.
        if (!transparent[i] && i < plan.colors.size() &&
            first.globalTable.entries[mapped[k]] != plan.colors.entries[i]) {
            return false;
        }
        map[i] = mapped[k];
    }
    RemapPixels(raster, pixelCount, map);
    plan = remapped;
    return true;
}

void KeepOwnColors(uint8_t* raster, int64_t pixelCount, const FramePlan& plan, const Settings& settings) {
    const std::array<bool, kMaxColors> transparent = TransparentEntries(plan, settings.transparency);
    IndexMap lowest{};
    bool repeats = false;
    for (int i = 0; i < kMaxColors; ++i) {
        lowest[i] = static_cast<uint8_t>(i);
        if (transparent[i] || i >= plan.colors.size()) continue;
        for (int j = 0; j < i; ++j) {
            if (!transparent[j] && plan.colors.entries[j] == plan.colors.entries[i]) {
                lowest[i] = static_cast<uint8_t>(j);
                repeats = true;
                break;
            }
        }
    }
    if (repeats) RemapPixels(raster, pixelCount, lowest);
}

bool CropByColor(const Picture& previous, const FramePlan& plan, const Settings& settings) {
    if (!(settings.exactColors || settings.exactPatches) || !previous.hasColors || !plan.hasColors) return false;
    if (previous.disposal != Disposal::kNone && previous.disposal != Disposal::kLeave) return false;
    return !SameColors(previous.colors, plan.colors);
}

Raster PreviousByColor(const Picture& previous, const Picture& current, int64_t pixelCount) {
    Raster result = NewRaster(static_cast<size_t>(pixelCount));
    const std::array<uint32_t, kMaxColors> was = ShownColors(previous, kNoColorPrevious);
    const std::array<uint32_t, kMaxColors> is = ShownColors(current, kNoColorCurrent);
    const uint8_t* before = previous.raster.get();
    const uint8_t* now = current.raster.get();
    const int clear = current.transparentIndex ? *current.transparentIndex : -1;
    for (int64_t p = 0; p < pixelCount; ++p) {
        const uint8_t c = now[p];
        const bool same = c == clear || was[before[p]] == is[c];
        result[p] = same ? c : static_cast<uint8_t>(~c);
    }
    return result;
}

bool PatchOntoGlobalTable(std::vector<uint8_t>& values, std::vector<uint8_t>* others, const FramePlan& plan,
                          std::optional<uint8_t> shownTransparent, std::optional<uint8_t> clear,
                          const FirstFile& first, std::optional<uint8_t>& globalClear) {
    if (!first.hasGlobalTable) return false;
    const ColorTable& global = first.globalTable;
    // Values a pixel must show (it has no other coding), and those it may.
    bool needed[kMaxColors] = {}, offered[kMaxColors] = {};
    for (size_t k = 0; k < values.size(); ++k) {
        if (others == nullptr || (*others)[k] == values[k]) {
            needed[values[k]] = true;
        } else {
            offered[values[k]] = offered[(*others)[k]] = true;
        }
    }
    auto transparent = [&](int i) { return i == shownTransparent || i == clear; };
    IndexMap map{};
    bool mapped[kMaxColors] = {}, taken[kMaxColors] = {};
    for (int i = 0; i < kMaxColors; ++i) {
        if ((!needed[i] && !offered[i]) || transparent(i)) continue;
        int j = 0;
        if (i < plan.colors.size()) {
            while (j < global.size() && global.entries[j] != plan.colors.entries[i]) ++j;
        } else {
            j = global.size();  // beyond the frame's table: no colour to look for
        }
        if (j == global.size()) {
            if (needed[i]) return false;
            continue;
        }
        map[i] = static_cast<uint8_t>(j);
        mapped[i] = taken[j] = true;
    }
    std::optional<uint8_t> free;
    if (shownTransparent || clear) {
        // The lowest free index, so that transparency seldom widens the codes.
        int j = 0;
        while (j < global.size() && taken[j]) ++j;
        if (j == global.size()) return false;
        free = static_cast<uint8_t>(j);
        for (std::optional<uint8_t> t : {shownTransparent, clear}) {
            if (t) {
                map[*t] = *free;
                mapped[*t] = true;
            }
        }
    }
    for (size_t k = 0; k < values.size(); ++k) {
        const uint8_t value = values[k];
        const uint8_t other = others != nullptr ? (*others)[k] : value;
        values[k] = mapped[value] ? map[value] : map[other];
        if (others != nullptr) (*others)[k] = mapped[other] ? map[other] : values[k];
    }
    globalClear = clear ? free : std::nullopt;
    return true;
}

ClearedScreen ScreenUnderDisposedFrame(const Picture& previous, const Picture& current) {
    constexpr uint32_t kCleared = 0x3000000;  // transparent in either frame: nothing shows
    std::array<uint32_t, kMaxColors> was = ShownColors(previous, kNoColorPrevious);
    std::array<uint32_t, kMaxColors> is = ShownColors(current, kNoColorCurrent);
    if (previous.transparentIndex) was[*previous.transparentIndex] = kCleared;
    if (current.transparentIndex) is[*current.transparentIndex] = kCleared;
    const int width = current.rect.width, height = current.rect.height;
    const int64_t pixelCount = static_cast<int64_t>(width) * height;
    const uint8_t* before = previous.raster.get();
    const uint8_t* now = current.raster.get();

    std::array<bool, kMaxColors> isShown, wasShown;
    for (int i = 0; i < kMaxColors; ++i) {
        isShown[i] = is[i] != kCleared;
        wasShown[i] = was[i] != kCleared;
    }

    ClearedScreen screen;
    bool hidesPrevious = false;  // a pixel the previous frame shows, cleared in this one
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* rowNow = now + static_cast<int64_t>(y) * width;
        const uint8_t* rowBefore = before + static_cast<int64_t>(y) * width;
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            const bool shown = isShown[rowNow[x]];
            hidesPrevious |= !shown && wasShown[rowBefore[x]];
            if (shown) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) {
            left = std::min(left, first);
            right = std::max(right, last);
            top = std::min(top, y);
            bottom = y;
        }
    }
    screen.previousLeft = !hidesPrevious;
    if (right >= 0) screen.opaque = Rect{left, top, right - left + 1, bottom - top + 1};
    screen.before = NewRaster(static_cast<size_t>(pixelCount));
    uint8_t* marked = screen.before.get();
    if (screen.previousLeft) {
        for (int64_t p = 0; p < pixelCount; ++p) {
            const uint8_t c = now[p];
            marked[p] = was[before[p]] == is[c] ? c : static_cast<uint8_t>(~c);
        }
    } else {
        for (int64_t p = 0; p < pixelCount; ++p) {
            const uint8_t c = now[p];
            marked[p] = isShown[c] ? static_cast<uint8_t>(~c) : c;
        }
    }
    return screen;
}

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

}  // namespace flipreel
