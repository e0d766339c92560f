// Frames from pixels: indexed frames and RGBA frames that a program hands
// in, checked and copied while the call lasts, and made into a raster and a
// colour table when their turn comes (on a worker, when there are any). From
// there on they are frames like any other: see animation.cpp.
//
// RGBA pixels are quantised with the shared palette's quantiser
// (BuildTableOf, as BuildSharedTable): the frame's shown colours, counted in
// pixels, give a table that holds them exactly when they fit, with entry 0
// kept free for the transparent pixels. The colours are counted run by run
// of equal pixels, the runs sorted by colour; each distinct colour is then
// looked up once, by nearest colour, and every run takes its colour's entry
// by the index the counting gave it (dithered, its colour's mix, found by
// hashing). Dithered without a matte, a pixel of partial alpha shows at some
// places and not at others (PartialAlphaShows): its colour counts for the
// places where it shows, the others as transparent, so that the table is
// built from what the frame shows.
#include "gif/pixels.h"

#include <algorithm>
#include <array>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "gif/messages.h"
#include "gif/dither.h"
#include "gif/palette.h"
#include "gif/remap.h"

namespace flipreel {

namespace {

// Bytes of one RGBA pixel, and where its alpha stands.
constexpr int kRgbaBytes = 4;
constexpr int kAlphaByte = 3;
// Alpha of an opaque pixel; without a matte, pixels from this one up show
// their colour.
constexpr int kOpaqueAlpha = 255;
constexpr int kShownAlpha = 128;
// Dithered, alpha up to the first is transparent and from the second up
// opaque; between them a pixel shows on a share of the places that grows
// evenly with its alpha. A faint stipple costs more than it shows: SSIM
// sees each dot of it as noise on a flat picture. Measured on a soft sprite
// and shadow over transparency (-u, both patterns): dithered over all of
// 1 to 254, SSIM 0.969 and blurred PSNR 45.5-46.9 dB; an eighth cut at each
// end, SSIM 0.977 and 42.5-42.9 dB, 2 % fewer bytes; a quarter, SSIM 0.982
// and 37.8-37.9 dB.
constexpr int kFaintestDitheredAlpha = 32;
constexpr int kFullestDitheredAlpha = 224;

constexpr int kMaxChannel = 255;
// Dithering mixes two entries in quarters (none, a quarter or a half of the
// second), the share rounded down: finer shares, or shares rounded to the
// nearest, cost more bytes than they add to the picture (measured on smooth
// gradients under one table: to the nearest quarter, a fifth more bytes for
// 0.7 dB of blurred PSNR; eighths rounded down, a fifth more for 0.5 dB).
constexpr int64_t kShareSteps = 4;

// The colour resolution field of a screen written from pixels: 8 bits for
// each primary colour (the field holds bits - 1).
constexpr uint8_t kEightBitResolution = 7;

// Checks what every frame from pixels must hold: a size that fits the
// format and the re-encoder, pixels, and rows of rowBytes no farther apart
// than stride says. The stride, 0 for rows without gaps, is set to the real
// one.
Status CheckPixels(int width, int height, const uint8_t* pixels, size_t& stride, size_t rowBytes,
                   const std::string& name) {
    if (width < 1 || height < 1 || width > kMaxPosition || height > kMaxPosition) {
        return Error{ErrorCode::kBadArgument, Format(kMsgPixelSize, width, height, kMaxPosition), name};
    }
    if (static_cast<int64_t>(width) * height > kMaxReencodePixels) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgFrameTooLarge, width, height, static_cast<long long>(kMaxReencodePixels)), name};
    }
    if (pixels == nullptr) return Error{ErrorCode::kBadArgument, Format(kMsgPixelNoData, width, height), name};
    if (stride == 0) stride = rowBytes;
    if (stride < rowBytes) return Error{ErrorCode::kBadArgument, Format(kMsgPixelStride, stride, rowBytes), name};
    return {};
}

// A table of at most 256 colours, or an error.
Status CheckTable(const std::vector<Rgb>& colors, bool mayBeEmpty, const std::string& name) {
    if ((colors.empty() && !mayBeEmpty) || colors.size() > static_cast<size_t>(kMaxColors)) {
        return Error{ErrorCode::kBadArgument, Format(kMsgPixelTableSize, colors.size(), kMaxColors), name};
    }
    return {};
}

// The frame's place on the screen with the offsets added; positions are
// 16-bit on the wire.
Status PlacePixels(int left, int top, int width, int height, const Settings& settings, const std::string& name,
                   Rect& rect) {
    const int64_t x = int64_t{left} + settings.offsetX;
    const int64_t y = int64_t{top} + settings.offsetY;
    if (x < 0 || x > kMaxPosition || y < 0 || y > kMaxPosition) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPositionOutOfRange, static_cast<long long>(x), static_cast<long long>(y), left, top,
                            settings.offsetX, settings.offsetY),
                     name};
    }
    rect = Rect{static_cast<int>(x), static_cast<int>(y), width, height};
    return {};
}

// Pixel p of RGBA pixels as one word, its bytes in memory order: pixels
// are equal where their words are, so that runs of equal pixels are found
// without working out the colour each shows.
uint32_t PixelWord(const uint8_t* rgba, size_t p) {
    uint32_t word;
    std::memcpy(&word, rgba + kRgbaBytes * p, sizeof word);
    return word;
}

// An RGBA pixel's colour, packed, whatever its alpha.
uint32_t ColorOf(const uint8_t* rgba) { return PackRgb(Rgb{rgba[0], rgba[1], rgba[2]}); }


// The nearest entry of a table to a colour, by squared RGB distance, the
// highest of equally near ones, as NearestColors finds it, but without
// measuring every entry: the entries are sorted by their projection on an
// axis (the channel sum, or one channel, whichever spreads them most) and
// the search walks outwards from the colour's own projection. An entry whose
// projection is d away is at least d * d / |axis|^2 away in squared distance
// (Cauchy-Schwarz), so the walk in one direction stops once that bound
// exceeds the best distance found; ties are still walked, so the highest
// index among equally near entries wins.
class NearestSearch {
public:
    NearestSearch(const ColorTable& table, std::optional<int> skip) {
        const int size = table.size();
        std::array<int64_t, kAxes> sum{}, squares{};
        for (int j = 0; j < size; ++j) {
            for (int a = 0; a < kAxes; ++a) {
                const int64_t v = Project(a, table.entries[j]);
                sum[a] += v;
                squares[a] += v * v;
            }
        }
        // The spread along an axis, in units of the distance: variance / |axis|^2.
        double widest = -1;
        for (int a = 0; a < kAxes; ++a) {
            const double mean = static_cast<double>(sum[a]) / size;
            const double spread = (static_cast<double>(squares[a]) / size - mean * mean) / kAxisNorms[a];
            if (spread > widest) {
                widest = spread;
                axis_ = a;
            }
        }
        for (int j = 0; j < size; ++j) {
            if (skip && *skip == j) continue;
            const Rgb& c = table.entries[j];
            entries_.push_back(Entry{Project(axis_, c), c.red, c.green, c.blue, static_cast<uint8_t>(j)});
        }
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.projection < b.projection; });
    }

    // The nearest entry to color; 0 when every entry is skipped.
    uint8_t Find(const Rgb& color) const {
        if (entries_.empty()) return 0;
        const int projection = Project(axis_, color);
        const int64_t norm = kAxisNorms[axis_];
        const auto first = std::lower_bound(entries_.begin(), entries_.end(), projection,
                                            [](const Entry& e, int v) { return e.projection < v; });
        int32_t best = std::numeric_limits<int32_t>::max();  // (distance << 8) | (255 - index), least wins
        auto consider = [&](const Entry& e) {
            const int dr = e.red - color.red, dg = e.green - color.green, db = e.blue - color.blue;
            const int32_t key = ((dr * dr + dg * dg + db * db) << kIndexBits) | (kMaxColors - 1 - e.index);
            best = std::min(best, key);
        };
        auto beyond = [&](int d) { return int64_t{d} * d > norm * (best >> kIndexBits); };
        for (auto it = first; it != entries_.end() && !beyond(it->projection - projection); ++it) consider(*it);
        for (auto it = first; it != entries_.begin();) {
            --it;
            if (beyond(projection - it->projection)) break;
            consider(*it);
        }
        return static_cast<uint8_t>(kMaxColors - 1 - (best & (kMaxColors - 1)));
    }

private:
    static constexpr int kAxes = 4;  // red + green + blue, red, green, blue
    static constexpr std::array<int64_t, kAxes> kAxisNorms{3, 1, 1, 1};
    static constexpr int kIndexBits = 8;

    static int Project(int axis, const Rgb& c) {
        switch (axis) {
            case 1: return c.red;
            case 2: return c.green;
            case 3: return c.blue;
            default: return c.red + c.green + c.blue;
        }
    }

    struct Entry {
        int projection;
        uint8_t red, green, blue, index;
    };
    int axis_ = 0;
    std::vector<Entry> entries_;
};

// For each colour (packed, as ColorHistogram::Entries gives them), the
// nearest entry of table, the highest of equally near ones; never skip.
std::vector<uint8_t> NearestEntries(const std::vector<std::pair<uint32_t, uint64_t>>& colors,
                                    const ColorTable& table, std::optional<int> skip = std::nullopt) {
    std::vector<uint8_t> nearest(colors.size());
    const NearestSearch search(table, skip);
    for (size_t i = 0; i < colors.size(); ++i) nearest[i] = search.Find(UnpackRgb(colors[i].first));
    return nearest;
}

// The mean squared RGB error of colors (packed, with their pixel counts)
// shown by their entries of table; 0 without colours.
double MeanSquaredError(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const ColorTable& table,
                        const std::vector<uint8_t>& entries) {
    double error = 0, pixels = 0;
    for (size_t i = 0; i < colors.size(); ++i) {
        const Rgb c = UnpackRgb(colors[i].first), e = table.entries[entries[i]];
        const int dr = c.red - e.red, dg = c.green - e.green, db = c.blue - e.blue;
        error += static_cast<double>(colors[i].second) * (dr * dr + dg * dg + db * db);
        pixels += static_cast<double>(colors[i].second);
    }
    return pixels > 0 ? error / pixels : 0;
}

// The entry of palette that the transparent pixels take: the highest one
// whose colour a higher entry repeats, which no pixel ever needs (the entry
// a shared table keeps free, or padding), so that every frame on the table
// takes the same one; else the highest one that no shown colour takes. When
// they take every one, the entry the fewest pixels take is given up: its
// colours move to their next nearest.
uint8_t FreeEntry(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const ColorTable& table,
                  std::vector<uint8_t>& entries) {
    // Entries sorted by colour, then by place: the highest entry that a
    // higher one repeats is, of some colour, the one below the highest.
    std::vector<std::pair<uint32_t, int>> sorted(static_cast<size_t>(table.size()));
    for (int j = 0; j < table.size(); ++j) sorted[static_cast<size_t>(j)] = {PackRgb(table.entries[j]), j};
    std::sort(sorted.begin(), sorted.end());
    int repeated = -1;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const bool highestOfItsColor = i + 1 == sorted.size() || sorted[i + 1].first != sorted[i].first;
        if (highestOfItsColor && sorted[i - 1].first == sorted[i].first) repeated = std::max(repeated, sorted[i - 1].second);
    }
    if (repeated >= 0) return static_cast<uint8_t>(repeated);
    std::vector<uint64_t> pixels(kMaxColors, 0);
    std::vector<bool> taken(kMaxColors, false);
    for (size_t i = 0; i < colors.size(); ++i) {
        taken[entries[i]] = true;
        pixels[entries[i]] += colors[i].second;
    }
    for (int j = table.size() - 1; j >= 0; --j) {
        if (!taken[j]) return static_cast<uint8_t>(j);
    }
    const auto fewest = std::min_element(pixels.begin(), pixels.begin() + table.size());
    const int given = static_cast<int>(fewest - pixels.begin());
    std::vector<std::pair<uint32_t, uint64_t>> moved;
    for (size_t i = 0; i < colors.size(); ++i) {
        if (entries[i] == given) moved.push_back(colors[i]);
    }
    const std::vector<uint8_t> next = NearestEntries(moved, table, given);
    for (size_t i = 0, k = 0; i < colors.size(); ++i) {
        if (entries[i] == given) entries[i] = next[k++];
    }
    return static_cast<uint8_t>(given);
}

// What each of a frame's colours takes (its entry, and when dithered the
// mix, see ColorMix), found by hashing the packed colour: a frame has up to
// a few hundred thousand colours and a search of the sorted list for every
// pixel cost more than the rest of the frame.
class EntryLookup {
public:
    EntryLookup(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const std::vector<uint32_t>& values) {
        size_t slots = kMinSlots;
        while (slots < 2 * colors.size()) slots *= 2;  // at most half full
        keys_.assign(slots, kTransparentPixel);
        entries_.assign(slots, 0);
        mask_ = slots - 1;
        for (size_t i = 0; i < colors.size(); ++i) {
            size_t slot = SlotOf(colors[i].first);
            while (keys_[slot] != kTransparentPixel) slot = (slot + 1) & mask_;
            keys_[slot] = colors[i].first;
            entries_[slot] = values[i];
        }
    }

    // The value of a colour that was given; 0 for any other.
    uint32_t EntryOf(uint32_t packed) const {
        for (size_t slot = SlotOf(packed);; slot = (slot + 1) & mask_) {
            if (keys_[slot] == packed) return entries_[slot];
            if (keys_[slot] == kTransparentPixel) return 0;
        }
    }

private:
    static constexpr size_t kMinSlots = 64;

    size_t SlotOf(uint32_t packed) const {
        const uint32_t h = packed * 0x9E3779B1u;  // Fibonacci hashing spreads neighbouring colours
        return (h ^ (h >> 15)) & mask_;
    }

    std::vector<uint32_t> keys_;  // packed colours; kTransparentPixel, which no colour packs to, in free slots
    std::vector<uint32_t> entries_;
    size_t mask_ = 0;
};

// A colour drawn by ordered dithering: its entry, the entry it is mixed
// with, and the share of that one, in the pattern's levels (the places of
// rank below it take it). Packed in 32 bits for EntryLookup: the entry in
// the low byte, the partner in the next, the share above.
constexpr int kPartnerShift = 8;
constexpr int kShareShift = 16;
constexpr uint32_t kByteMask = 0xFF;

uint32_t PackMix(uint8_t entry, uint8_t partner, uint32_t share) {
    return entry | (uint32_t{partner} << kPartnerShift) | (share << kShareShift);
}

// For each colour, its entry mixed with the entry that lies beyond it, seen
// from that entry: the nearest one to the colour's mirror image through it
// (2 x colour - entry). Of the line between the two, the point nearest the
// colour is at t = (c - a).(b - a) / |b - a|^2 (at most one half, as a is
// the nearer); the colour takes b on t of the places, rounded down to
// quarters (kShareSteps): a half only where the colour lies halfway; a
// alone where t is below a quarter, or where b is a or shows its colour (the
// mirror image lies nearest a when the colour is less than a quarter of the
// way to the next entry). skip, the transparent entry, is never a partner.
std::vector<uint32_t> ColorMixes(const std::vector<std::pair<uint32_t, uint64_t>>& colors,
                                 const std::vector<uint8_t>& entries, const ColorTable& table, int levels,
                                 std::optional<int> skip) {
    std::vector<uint32_t> mixes(colors.size());
    const NearestSearch search(table, skip);
    auto mirror = [](int c, int a) { return static_cast<uint8_t>(std::clamp(2 * c - a, 0, kMaxChannel)); };
    for (size_t i = 0; i < colors.size(); ++i) {
        const Rgb c = UnpackRgb(colors[i].first);
        const Rgb& a = table.entries[entries[i]];
        uint32_t share = 0;
        uint8_t partner = entries[i];
        if (c != a) {
            partner = search.Find(Rgb{mirror(c.red, a.red), mirror(c.green, a.green), mirror(c.blue, a.blue)});
            const Rgb& b = table.entries[partner];
            const int64_t dr = b.red - a.red, dg = b.green - a.green, db = b.blue - a.blue;
            const int64_t span = dr * dr + dg * dg + db * db;
            const int64_t along = (c.red - a.red) * dr + (c.green - a.green) * dg + (c.blue - a.blue) * db;
            if (span > 0 && along > 0) {
                const int64_t steps = std::min<int64_t>(along * kShareSteps / span, kShareSteps / 2);
                share = static_cast<uint32_t>(steps * levels / kShareSteps);
            }
        }
        mixes[i] = PackMix(entries[i], partner, share);
    }
    return mixes;
}

}  // namespace

ColorTable PaddedTable(const std::vector<Rgb>& colors) {
    ColorTable table;
    while (table.size() < static_cast<int>(colors.size())) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        table.entries[i] = colors.empty() ? Rgb{} : colors[std::min(static_cast<size_t>(i), colors.size() - 1)];
    }
    return table;
}

LogicalScreen PixelScreen(const Rect& rect, const ColorTable& table) {
    LogicalScreen screen;
    std::memcpy(screen.signature, "GIF89a", kSignatureSize);
    screen.width = rect.left + rect.width;
    screen.height = rect.top + rect.height;
    screen.hasGlobalTable = true;
    screen.colorResolution = kEightBitResolution;
    screen.globalTable = table;
    //   +0 width, +2 height (low byte first), +4 packed, +5 background, +6 aspect ratio
    uint8_t* d = screen.descriptor;
    d[0] = static_cast<uint8_t>(screen.width & 0xFF);
    d[1] = static_cast<uint8_t>(screen.width >> 8);
    d[2] = static_cast<uint8_t>(screen.height & 0xFF);
    d[3] = static_cast<uint8_t>(screen.height >> 8);
    d[4] = static_cast<uint8_t>(kGlobalTableFlag | (kEightBitResolution << kColorResolutionShift) | table.sizeField);
    return screen;
}

uint32_t ShownColor(const uint8_t* rgba, const std::optional<Rgb>& matte) {
    const int alpha = rgba[kAlphaByte];
    if (alpha == 0 || (!matte && alpha < kShownAlpha)) return kTransparentPixel;
    if (!matte || alpha == kOpaqueAlpha) return ColorOf(rgba);
    auto over = [alpha](uint8_t color, uint8_t under) {
        const int sum = color * alpha + under * (kOpaqueAlpha - alpha);
        return static_cast<uint8_t>((sum + kOpaqueAlpha / 2) / kOpaqueAlpha);
    };
    return PackRgb(Rgb{over(rgba[0], matte->red), over(rgba[1], matte->green), over(rgba[2], matte->blue)});
}

const ThresholdPattern* AlphaPattern(Dither method, const std::optional<Rgb>& matte) {
    if (method == Dither::kNone || matte) return nullptr;
    return &PatternOf(method);
}

bool IsPartialAlpha(const uint8_t* rgba) { return rgba[kAlphaByte] != 0 && rgba[kAlphaByte] != kOpaqueAlpha; }

bool PartialAlphaShows(const uint8_t* rgba, const ThresholdPattern& pattern, int x, int y) {
    // The thresholds stand in the middles of levels equal steps from
    // kFaintestDitheredAlpha to kFullestDitheredAlpha: the pixel shows at the
    // ranks, counted from the top, whose threshold its alpha exceeds (alpha
    // 128 on half the places).
    const int fromTop = pattern.levels - 1 - pattern.RankAt(x, y);
    return 2 * (rgba[kAlphaByte] - kFaintestDitheredAlpha) * pattern.levels >
           (2 * fromTop + 1) * (kFullestDitheredAlpha - kFaintestDitheredAlpha);
}

std::vector<uint32_t> ShownColors(const uint8_t* rgba, size_t count, const std::optional<Rgb>& matte,
                                  bool ditheredAlpha) {
    std::vector<uint32_t> shown(count);
    for (size_t p = 0; p < count;) {
        // Neighbouring pixels are often equal: a run's colour is worked out once.
        const uint32_t word = PixelWord(rgba, p);
        const uint8_t* pixel = rgba + kRgbaBytes * p;
        const uint32_t color =
            ditheredAlpha && IsPartialAlpha(pixel) ? kUnmatchedSource : ShownColor(pixel, matte);
        do {
            shown[p++] = color;
        } while (p < count && PixelWord(rgba, p) == word);
    }
    return shown;
}

double TableError(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const ColorTable& table) {
    return MeanSquaredError(colors, table, NearestEntries(colors, table));
}

double OwnTableError(const std::vector<std::pair<uint32_t, uint64_t>>& colors, int reserved) {
    return TableError(colors, BuildTableOf(colors, reserved));
}

bool TableOfShown(const uint32_t* shown, size_t count, const ColorTable& current, ColorTable& table,
                  uint8_t* raster) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (size_t p = 0; p < count;) {
        size_t end = p + 1;
        while (end < count && shown[end] == shown[p]) ++end;
        if (shown[p] == kTransparentPixel || (shown[p] & kUnmatchedSource) != 0) return false;
        runs.emplace_back(shown[p], static_cast<uint32_t>(end - p));
        p = end;
    }
    std::vector<uint32_t> runColors;
    const std::vector<std::pair<uint32_t, uint64_t>> colors = CountRunColors(runs, &runColors);
    const ColorTable own = BuildTableOf(colors, 0);
    const std::vector<uint8_t> entries = NearestEntries(colors, own);
    const double ownError = MeanSquaredError(colors, own, entries);
    const double currentError = TableError(colors, current);
    if (kKeptErrorGrowth * ownError >= currentError) return false;
    table = own;
    size_t p = 0;
    for (size_t run = 0; run < runs.size(); ++run) {
        std::memset(raster + p, entries[runColors[run]], runs[run].second);
        p += runs[run].second;
    }
    return true;
}

bool KeepsSources(const Settings& settings) {
    return settings.minimize && settings.transparentUnchanged && (settings.palette.empty() || settings.exactPatches);
}

TableLink::~TableLink() {
    if (chosen) return;
    if (!before.valid()) {
        after.set_value(nullptr);
        return;
    }
    auto same = std::make_shared<TableInForce>();
    same->same = before;
    after.set_value(std::move(same));
}

KeptTable TableLink::InForce() const {
    KeptTable kept = before.get();
    while (kept != nullptr && kept->same.valid()) kept = kept->same.get();
    return kept;
}

void TableLink::Choose(KeptTable table) {
    after.set_value(std::move(table));
    chosen = true;
}

Status QuantizeRgba(const uint8_t* rgba, int width, int height, const std::optional<Rgb>& matte,
                    const std::vector<Rgb>& palette, FramePlan& plan, Raster& raster, TableLink* link,
                    const DitherPlace& dither, bool keepEntryFree) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const ThresholdPattern* alphaPattern = AlphaPattern(dither.method, matte);
    // Neighbouring pixels are often equal: a run is counted once.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    runs.reserve(count / kPixelsPerRunGuess + 1);
    uint64_t transparent = 0;
    int x = 0, y = 0;  // where pixel p stands in the frame
    for (size_t p = 0; p < count;) {
        const uint32_t word = PixelWord(rgba, p);
        size_t end = p + 1;
        while (end < count && PixelWord(rgba, end) == word) ++end;
        if (alphaPattern != nullptr && IsPartialAlpha(rgba + kRgbaBytes * p)) {
            // Dithered alpha: the run's colour counts where it shows.
            uint32_t showing = 0;
            for (size_t q = p; q < end; ++q) {
                showing += PartialAlphaShows(rgba + kRgbaBytes * q, *alphaPattern, dither.left + x, dither.top + y);
                if (++x == width) {
                    x = 0;
                    ++y;
                }
            }
            transparent += end - p - showing;
            if (showing != 0) runs.emplace_back(ColorOf(rgba + kRgbaBytes * p), showing);
            p = end;
            continue;
        }
        const uint32_t shown = ShownColor(rgba + kRgbaBytes * p, matte);
        if (shown == kTransparentPixel) {
            transparent += end - p;
        } else {
            runs.emplace_back(shown, static_cast<uint32_t>(end - p));  // a frame has at most 2^28 pixels
        }
        x += static_cast<int>(end - p);
        if (x >= width) {
            y += x / width;
            x %= width;
        }
        p = end;
    }
    // A table of the frame's own keeps entry 0 free for transparent pixels:
    // it repeats entry 1, and the highest of equally near entries is taken.
    std::vector<uint32_t> runColors;  // the index in colors of each run's colour, in order
    const std::vector<std::pair<uint32_t, uint64_t>> colors = CountRunColors(runs, &runColors);
    runs = {};
    const int reserved = transparent != 0 || (keepEntryFree && colors.size() > kMaxColors) ? 1 : 0;
    ColorTable table;
    std::vector<uint8_t> entries;
    bool onGiven = !palette.empty();
    if (onGiven) {
        table = PaddedTable(palette);
        entries = NearestEntries(colors, table);
    } else if (link != nullptr) {
        const KeptTable kept = link->InForce();
        if (kept != nullptr) {
            entries = NearestEntries(colors, kept->table);
            const double bound = kKeptErrorGrowth * kept->error + kKeptErrorSlack;
            if (MeanSquaredError(colors, kept->table, entries) <= bound) {
                table = kept->table;
                onGiven = true;
                link->Choose(kept);
            }
        }
        if (!onGiven) {
            table = BuildTableOf(colors, reserved);
            entries = NearestEntries(colors, table);
            auto made = std::make_shared<TableInForce>();
            made->table = table;
            made->error = MeanSquaredError(colors, table, entries);
            link->Choose(std::move(made));
        }
    } else {
        table = BuildTableOf(colors, reserved);
        entries = NearestEntries(colors, table);
    }
    std::optional<uint8_t> clear;
    if (transparent != 0) clear = onGiven ? FreeEntry(colors, table, entries) : uint8_t{0};

    raster = NewRaster(count);
    uint8_t* out = raster.get();
    if (dither.method == Dither::kNone) {
        // The runs again, as counted: each run that shows a colour is the
        // next of runColors.
        size_t run = 0;
        for (size_t p = 0; p < count;) {
            const uint32_t word = PixelWord(rgba, p);
            const uint32_t shown = ShownColor(rgba + kRgbaBytes * p, matte);
            const uint8_t entry = shown == kTransparentPixel ? *clear : entries[runColors[run++]];
            do {
                out[p++] = entry;
            } while (p < count && PixelWord(rgba, p) == word);
        }
    } else {
        const ThresholdPattern& pattern = PatternOf(dither.method);
        std::optional<int> skip;
        if (clear) skip = *clear;
        const EntryLookup lookup(colors, ColorMixes(colors, entries, table, pattern.levels, skip));
        // A pixel of dithered alpha that does not show at its place is
        // transparent; where it shows, its colour is dithered as any.
        const uint32_t hidden = clear ? PackMix(*clear, 0, 0) : 0;
        uint32_t mix = 0;
        bool partial = false;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t p = static_cast<size_t>(y) * width + x;
                const uint8_t* pixel = rgba + kRgbaBytes * p;
                if (p == 0 || PixelWord(rgba, p) != PixelWord(rgba, p - 1)) {
                    partial = alphaPattern != nullptr && IsPartialAlpha(pixel);
                    const uint32_t shown = partial ? ColorOf(pixel) : ShownColor(pixel, matte);
                    mix = shown == kTransparentPixel ? hidden : lookup.EntryOf(shown);
                }
                const int rank = pattern.RankAt(dither.left + x, dither.top + y);
                if (partial && !PartialAlphaShows(pixel, pattern, dither.left + x, dither.top + y)) {
                    out[p] = static_cast<uint8_t>(hidden & kByteMask);
                    continue;
                }
                const bool second = static_cast<int>(mix >> kShareShift) > rank;
                out[p] = static_cast<uint8_t>((second ? mix >> kPartnerShift : mix) & kByteMask);
            }
        }
    }
    plan.hasColors = true;
    plan.colors = table;
    plan.inputTransparent = clear;
    return {};
}

Settings PixelSettings(const Settings& settings, bool alpha) {
    Settings made = settings;
    if (!made.globmap && !made.minimize) made.exactColors = true;
    if (alpha) made.transparency = Transparency{};
    return made;
}

Status ReadIndexedFrame(const IndexedFrame& frame, const Settings& settings, PixelFrame& out) {
    const std::string& name = frame.name;
    size_t stride = frame.stride;
    const size_t width = static_cast<size_t>(std::max(frame.width, 0));
    Status status = CheckPixels(frame.width, frame.height, frame.indices, stride, width, name);
    if (status.ok()) status = CheckTable(frame.colors, false, name);
    if (status.ok()) status = CheckTable(settings.palette, true, name);
    if (!status.ok()) return status;
    if (frame.transparent && *frame.transparent >= frame.colors.size()) {
        return Error{ErrorCode::kBadArgument,
                     Format(kMsgPixelTransparent, *frame.transparent, frame.colors.size()), name};
    }
    Rect rect;
    status = PlacePixels(frame.left, frame.top, frame.width, frame.height, settings, name, rect);
    if (!status.ok()) return status;

    auto held = std::make_shared<Raster>(NewRaster(width * static_cast<size_t>(frame.height)));
    uint8_t* copy = held->get();
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.indices + static_cast<size_t>(y) * stride;
        for (size_t x = 0; x < width; ++x) {
            if (row[x] >= frame.colors.size()) {
                return Error{ErrorCode::kBadArgument,
                             Format(kMsgPixelIndex, static_cast<int>(x), y, row[x], frame.colors.size()), name};
            }
        }
        std::memcpy(copy + static_cast<size_t>(y) * width, row, width);
    }
    const ColorTable table = PaddedTable(frame.colors);
    const std::optional<uint8_t> transparent = frame.transparent;
    out.name = name;
    out.rect = rect;
    out.alpha = false;
    out.make = [held, table, transparent](FramePlan& plan, Raster& raster, std::vector<uint32_t>&) -> Status {
        raster = std::move(*held);
        plan.hasColors = true;
        plan.colors = table;
        plan.inputTransparent = transparent;
        return {};
    };
    return {};
}

Status ReadRgbaFrame(const RgbaFrame& frame, const Settings& settings, PixelFrame& out) {
    const std::string& name = frame.name;
    size_t stride = frame.stride;
    const size_t rowBytes = kRgbaBytes * static_cast<size_t>(std::max(frame.width, 0));
    Status status = CheckPixels(frame.width, frame.height, frame.pixels, stride, rowBytes, name);
    if (status.ok()) status = CheckTable(settings.palette, true, name);
    if (!status.ok()) return status;
    Rect rect;
    status = PlacePixels(frame.left, frame.top, frame.width, frame.height, settings, name, rect);
    if (!status.ok()) return status;

    auto held = std::make_shared<std::vector<uint8_t>>(rowBytes * static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(held->data() + static_cast<size_t>(y) * rowBytes, frame.pixels + static_cast<size_t>(y) * stride,
                    rowBytes);
    }
    const int width = frame.width, height = frame.height;
    const std::optional<Rgb> matte = frame.matte;
    const std::vector<Rgb> palette = settings.palette;
    const DitherPlace dither{settings.dither, rect.left, rect.top};
    out.name = name;
    out.rect = rect;
    out.alpha = true;
    const bool sources = KeepsSources(settings);
    out.make = [held, width, height, matte, palette, dither, sources](FramePlan& plan, Raster& raster,
                                                                       std::vector<uint32_t>& shown) mutable -> Status {
        Status made = QuantizeRgba(held->data(), width, height, matte, palette, plan, raster, nullptr, dither, sources);
        if (made.ok() && sources) {
            shown = ShownColors(held->data(), static_cast<size_t>(width) * static_cast<size_t>(height), matte,
                                AlphaPattern(dither.method, matte) != nullptr);
        }
        held.reset();  // the pixels are the raster now
        return made;
    };
    return {};
}

}  // namespace flipreel
