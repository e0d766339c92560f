// Frames from pixels: indexed frames and RGBA frames that a program hands
// in, checked and copied while the call lasts, and made into a raster and a
// colour table when their turn comes (on a worker, when there are any). From
// there on they are frames like any other: see animation.cpp.
//
// RGBA pixels are quantised with the shared palette's quantiser
// (BuildSharedTable): the frame's shown colours, counted in pixels, give a
// table that holds them exactly when they fit, with entry 0 kept free for
// the transparent pixels. Each distinct colour is then looked up once, by
// nearest colour, and every pixel takes its colour's entry.
#include "gif/pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/messages.h"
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

Raster NewRaster(size_t bytes) {
    Raster raster(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))));
    if (raster == nullptr) throw std::bad_alloc();
    return raster;
}

// For each colour (packed, as ColorHistogram::Entries gives them), the
// nearest entry of table, the highest of equally near ones; never skip.
// NearestColors looks up a table's worth at a time.
std::vector<uint8_t> NearestEntries(const std::vector<std::pair<uint32_t, uint64_t>>& colors,
                                    const ColorTable& table, std::optional<int> skip = std::nullopt) {
    std::vector<uint8_t> nearest(colors.size());
    ColorTable batch;
    batch.sizeField = kMaxMinCodeSize - 1;  // 256 entries
    for (size_t start = 0; start < colors.size(); start += kMaxColors) {
        const size_t count = std::min(colors.size() - start, static_cast<size_t>(kMaxColors));
        for (size_t i = 0; i < count; ++i) batch.entries[i] = UnpackRgb(colors[start + i].first);
        const IndexMap map = NearestColors(batch, table, skip);
        std::copy(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(count), nearest.begin() + start);
    }
    return nearest;
}

// The entry of palette that the transparent pixels take: the highest one
// that no shown colour takes. When they take every one, the entry the
// fewest pixels take is given up: its colours move to their next nearest.
uint8_t FreeEntry(const std::vector<std::pair<uint32_t, uint64_t>>& colors, const ColorTable& table,
                  std::vector<uint8_t>& entries) {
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
    if (!matte || alpha == kOpaqueAlpha) return PackRgb(Rgb{rgba[0], rgba[1], rgba[2]});
    auto over = [alpha](uint8_t color, uint8_t under) {
        const int sum = color * alpha + under * (kOpaqueAlpha - alpha);
        return static_cast<uint8_t>((sum + kOpaqueAlpha / 2) / kOpaqueAlpha);
    };
    return PackRgb(Rgb{over(rgba[0], matte->red), over(rgba[1], matte->green), over(rgba[2], matte->blue)});
}

Status QuantizeRgba(const uint8_t* rgba, int width, int height, const std::optional<Rgb>& matte,
                    const std::vector<Rgb>& palette, FramePlan& plan, Raster& raster) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    ColorHistogram histogram;
    uint64_t transparent = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint32_t shown = ShownColor(rgba + kRgbaBytes * p, matte);
        if (shown == kTransparentPixel) {
            ++transparent;
        } else {
            histogram.Add(UnpackRgb(shown), 1);
        }
    }
    // A table of the frame's own keeps entry 0 free for transparent pixels:
    // it repeats entry 1, and the highest of equally near entries is taken.
    const ColorTable table = palette.empty() ? BuildSharedTable(histogram, transparent != 0 ? 1 : 0) : PaddedTable(palette);
    const std::vector<std::pair<uint32_t, uint64_t>> colors = histogram.Entries();
    std::vector<uint8_t> entries = NearestEntries(colors, table);
    std::optional<uint8_t> clear;
    if (transparent != 0) clear = palette.empty() ? uint8_t{0} : FreeEntry(colors, table, entries);

    raster = NewRaster(count);
    uint8_t* out = raster.get();
    for (size_t p = 0; p < count; ++p) {
        const uint32_t shown = ShownColor(rgba + kRgbaBytes * p, matte);
        if (shown == kTransparentPixel) {
            out[p] = *clear;
            continue;
        }
        const auto at = std::lower_bound(colors.begin(), colors.end(), shown,
                                         [](const std::pair<uint32_t, uint64_t>& c, uint32_t v) { return c.first < v; });
        out[p] = entries[static_cast<size_t>(at - colors.begin())];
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
    out.make = [held, table, transparent](FramePlan& plan, Raster& raster) -> Status {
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
    out.name = name;
    out.rect = rect;
    out.alpha = true;
    out.make = [held, width, height, matte, palette](FramePlan& plan, Raster& raster) mutable -> Status {
        Status made = QuantizeRgba(held->data(), width, height, matte, palette, plan, raster);
        held.reset();  // the pixels are the raster now
        return made;
    };
    return {};
}

}  // namespace flipreel
