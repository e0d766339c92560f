// The first pass's view of an input (its first image, its colours counted,
// what changed since the input before) and the shared table built from a
// histogram: exact when the colours fit, otherwise quantised (quantizer.h)
// and, for patches, ordered (table_order.h).
#include "gif/palette.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.h"
#include "gif/blocks.h"
#include "gif/input.h"
#include "gif/pixels.h"
#include "gif/quantizer.h"
#include "gif/remap.h"
#include "lzw/lzw.h"

namespace flipreel {

Status ReadFrameHeader(InStream& input, const std::string& name, FrameImage& image) {
    InputHead head;
    Status status = ReadInputHead(input, name, head);
    if (!status.ok()) return status;
    const LogicalScreen& screen = head.screen;
    const ImageDescriptor& descriptor = head.image;
    image.rect = descriptor.rect;
    image.interlaced = descriptor.interlaced;
    image.hasTable = descriptor.hasLocalTable || screen.hasGlobalTable;
    image.table = descriptor.hasLocalTable ? descriptor.localTable : screen.globalTable;
    image.transparentIndex = head.intro.transparentIndex;
    image.hasGlobalTable = screen.hasGlobalTable;
    image.globalTable = screen.globalTable;
    return {};
}

Status ReadFrameImage(InStream& input, const std::string& name, FrameImage& image) {
    Status status = ReadFrameHeader(input, name, image);
    if (!status.ok()) return status;
    return DecodeFrame(input, image.rect, image.interlaced, name, Log{}, image.raster);
}

namespace {

// An index's colour, packed, with kNoColor for transparent pixels and for
// indices beyond the table, which show no colour of it.
constexpr uint32_t kNoColor = 0xFFFFFFFF;

std::array<uint32_t, kMaxColors> PackedColors(const FrameImage& image) {
    std::array<uint32_t, kMaxColors> packed;
    packed.fill(kNoColor);
    for (int i = 0; i < image.table.size(); ++i) packed[i] = PackRgb(image.table.entries[i]);
    if (image.transparentIndex) packed[*image.transparentIndex] = kNoColor;
    return packed;
}

// Tallies kept side by side when counting changes: in a run of one index,
// each increment of a single tally would wait for the one before.
constexpr size_t kTallies = 4;

}  // namespace

FrameCounts CountFrame(const FrameImage& image, const FrameImage* previous) {
    FrameCounts counts;
    if (!image.hasTable) return counts;
    const size_t pixelCount = static_cast<size_t>(image.rect.width) * image.rect.height;
    const uint8_t* raster = image.raster.get();
    counts.pixels = CountIndices(raster, static_cast<int64_t>(pixelCount));
    if (previous == nullptr || !previous->hasTable || previous->rect != image.rect) return counts;
    const std::array<uint32_t, kMaxColors> now = PackedColors(image);
    const std::array<uint32_t, kMaxColors> before = PackedColors(*previous);
    const uint8_t* earlier = previous->raster.get();
    // A quarter of a frame's pixels (65535 x 65535 at most) fits 32 bits.
    std::array<std::array<uint32_t, kMaxColors>, kTallies> tallies{};
    size_t p = 0;
    for (; p + kTallies <= pixelCount; p += kTallies) {
        for (size_t t = 0; t < kTallies; ++t) {
            const uint8_t index = raster[p + t];
            tallies[t][index] += now[index] != before[earlier[p + t]];
        }
    }
    for (; p < pixelCount; ++p) tallies[0][raster[p]] += now[raster[p]] != before[earlier[p]];
    for (const auto& tally : tallies) {
        for (int i = 0; i < kMaxColors; ++i) counts.changed[i] += tally[i];
    }
    return counts;
}

ShownCounts CountShown(const FrameImage& image, const FrameImage* previous) {
    ShownCounts counts;
    const std::vector<uint32_t>& shown = image.shown;
    const size_t count = shown.size();
    // Neighbouring pixels often show the same colour: a run is counted once.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    runs.reserve(count / kPixelsPerRunGuess + 1);
    for (size_t p = 0; p < count;) {
        size_t end = p + 1;
        while (end < count && shown[end] == shown[p]) ++end;
        if (shown[p] == kTransparentPixel) {
            counts.transparent += end - p;
        } else {
            runs.emplace_back(shown[p], static_cast<uint32_t>(end - p));  // a PNG has at most 2^26 pixels
        }
        p = end;
    }
    counts.colors = CountRunColors(runs);
    if (previous == nullptr || previous->shown.size() != count || previous->rect != image.rect) return counts;
    const std::vector<uint32_t>& before = previous->shown;
    // Only which colours changed counts, not how many pixels: a run of
    // changed pixels of one colour is taken once, and the colours are
    // sorted out of the runs as the frame's own are (on smooth gradients
    // every pixel changes, and a hash of each would cost more than the
    // rest of the count).
    runs.clear();
    uint32_t last = kTransparentPixel;  // the colour last taken, in a run of changed pixels
    for (size_t p = 0; p < count; ++p) {
        if (shown[p] == before[p] || shown[p] == kTransparentPixel) {
            last = kTransparentPixel;
        } else if (shown[p] != last) {
            runs.emplace_back(shown[p], 1);
            last = shown[p];
        }
    }
    for (const auto& entry : CountRunColors(runs)) counts.changed.push_back(entry.first);
    return counts;
}

void AddFrameCounts(const FrameImage& image, const FrameCounts& counts, ColorHistogram& histogram,
                    ChangeLog& changes) {
    if (!image.hasTable) return;
    for (int i = 0; i < image.table.size(); ++i) {
        if (image.transparentIndex && *image.transparentIndex == i) {
            histogram.AddTransparent(counts.pixels[i]);
            continue;
        }
        histogram.Add(image.table.entries[i], counts.pixels[i]);
    }
    std::vector<uint32_t> changed;
    for (int i = 0; i < image.table.size(); ++i) {
        if (counts.changed[i] == 0 || (image.transparentIndex && *image.transparentIndex == i)) continue;
        changed.push_back(PackRgb(image.table.entries[i]));
    }
    changes.Add(std::move(changed));
}

Status AddFrameColors(InStream& input, ColorHistogram& histogram, const std::string& name) {
    FrameImage image;
    Status status = ReadFrameImage(input, name, image);
    if (!status.ok()) return status;
    ChangeLog changes;
    AddFrameCounts(image, CountFrame(image, nullptr), histogram, changes);
    return {};
}

namespace {

// At most room colours for entries: the entries' own when they fit.
std::vector<uint32_t> TableColors(const std::vector<std::pair<uint32_t, uint64_t>>& entries, size_t room) {
    std::vector<uint32_t> colors;
    if (entries.size() <= room) {
        for (const auto& entry : entries) colors.push_back(entry.first);
    } else {
        colors = Quantize(entries, room);
    }
    if (colors.empty()) colors.push_back(0);
    return colors;
}

// The table of colors after reserved entries, laid out as BuildSharedTable
// says.
ColorTable LayOutTable(const std::vector<uint32_t>& colors, int reserved) {
    ColorTable table;
    const int used = reserved + static_cast<int>(colors.size());
    while (table.size() < used) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        size_t color = i < reserved ? 0 : std::min(static_cast<size_t>(i - reserved), colors.size() - 1);
        table.entries[i] = UnpackRgb(colors[color]);
    }
    return table;
}

}  // namespace

ColorTable BuildSharedTable(const ColorHistogram& histogram, int reservedEntries, const ChangeLog* changes) {
    const int reserved = std::clamp(reservedEntries, 0, 1);
    std::vector<uint32_t> colors = TableColors(histogram.Entries(), static_cast<size_t>(kMaxColors - reserved));
    if (changes != nullptr) colors = OrderByChanges(std::move(colors), *changes, &histogram);
    return LayOutTable(colors, reserved);
}

ColorTable BuildTableOf(const std::vector<std::pair<uint32_t, uint64_t>>& entries, int reservedEntries) {
    const int reserved = std::clamp(reservedEntries, 0, 1);
    return LayOutTable(TableColors(entries, static_cast<size_t>(kMaxColors - reserved)), reserved);
}

}  // namespace flipreel
