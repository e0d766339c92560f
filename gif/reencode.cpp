// The re-encoding path: a frame whose image data cannot be copied as it is
// (minimize asks for every frame to be cropped; globmap for frames with
// colours of their own to be remapped) is decoded to a raster, remapped
// (frame_colors.cpp), cropped here, and written whole or as a patch
// (patches.cpp) in the coding that comes out smallest (coding.cpp).
//
// The picture of the frame last re-encoded is kept for the next frame to be
// compared against; a frame being written holds its own picture, the
// previous one and the rectangle it keeps.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "gif/messages.h"
#include "gif/crop.h"
#include "gif/frame_colors.h"
#include "gif/frame_plan.h"
#include "gif/patches.h"
#include "gif/pixels.h"
#include "gif/coding.h"
#include "gif/color_histogram.h"
#include "gif/pipeline.h"
#include "gif/remap.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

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

// How a frame is cropped against the previous picture: not at all (it is
// written whole); by index, the two tables being the same; by colour
// (CropByColor); or as the second of two frames disposed with "back" (see
// ScreenUnderDisposedFrame).
enum class Crop { kNone, kByIndex, kByColor, kDisposedPair };

Crop CropOf(const Picture* previous, const FramePlan& plan, const Settings& settings) {
    if (!settings.minimize || previous == nullptr) return Crop::kNone;
    if (settings.transparentUnchanged && previous->disposal == Disposal::kBackground &&
        settings.disposal == Disposal::kBackground && previous->hasColors && plan.hasColors &&
        previous->rect == plan.rect && plan.rect.width > 0 && plan.rect.height > 0) {
        return Crop::kDisposedPair;
    }
    // A frame disposed with "back" alone is written whole, however its
    // colours are compared (see CropIsSound).
    if (settings.disposal != Disposal::kBackground && CropByColor(*previous, plan, settings)) return Crop::kByColor;
    return CropIsSound(*previous, plan, settings) ? Crop::kByIndex : Crop::kNone;
}

// The previous picture as a crop by index or by colour compares picture
// with it: a raster of picture's indices in which a pixel that shows the
// same is equal to picture's. Either previous's raster or one made in
// marked.
const uint8_t* ScreenBefore(Crop crop, const Picture& previous, const Picture& picture, int64_t pixelCount,
                            Raster& marked) {
    if (crop == Crop::kByColor) {
        // The two frames' indices name different tables.
        marked = PreviousByColor(previous, picture, pixelCount);
        return marked.get();
    }
    if (previous.transparentIndex && previous.transparentIndex != picture.transparentIndex) {
        // Where the previous frame was transparent, the screen shows what
        // lay under it, whatever index the pixel held: a pixel this frame
        // shows must be drawn even when its index is the same.
        marked = MarkTransparentAsChanged(previous.raster.get(), picture.raster.get(), pixelCount,
                                          *previous.transparentIndex, picture.transparentIndex);
        return marked.get();
    }
    return previous.raster.get();
}

// Whether two sources (Picture::sources) show the same colour.
bool SameSource(uint32_t a, uint32_t b) { return ((a ^ b) & ~kScreenKept) == 0 && (a & kUnmatchedSource) == 0; }

// Whether a crop by index or by colour judges picture by its sources: both
// pictures have them.
bool BySources(Crop crop, const Picture& previous, const Picture& picture) {
    return (crop == Crop::kByIndex || crop == Crop::kByColor) && !previous.sources.empty() &&
           previous.rect == picture.rect && !picture.sources.empty();
}

}  // namespace

std::shared_ptr<Picture> MakePicture(Raster raster, FramePlan& plan, const Settings& settings,
                                     const FirstFile& first, const Log& log) {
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

void KeepDrawnColors(Picture& picture, const Picture* previous, FramePlan& plan, const Settings& settings,
                     const FirstFile& first, MadeColors& asMade) {
    if (!settings.exactPatches || picture.transparentIndex || !picture.hasColors) return;
    const int64_t pixelCount = static_cast<int64_t>(plan.rect.width) * static_cast<int64_t>(plan.rect.height);
    // A raster for the new table's indices; the one made is kept aside.
    auto fresh = [&]() { return NewRaster(static_cast<size_t>(pixelCount)); };
    auto take = [&](const ColorTable& table, Raster raster) {
        asMade = MadeColors{std::move(picture.raster), picture.colors, plan.needsLocalTable};
        picture.raster = std::move(raster);
        picture.colors = table;
        plan.colors = table;
        plan.needsLocalTable = !(first.hasGlobalTable && SameColors(table, first.globalTable));
    };
    if (previous == nullptr) {
        // The first frame draws every pixel, on an empty screen; a table of
        // its own shows them undithered.
        if (settings.dither != Dither::kNone) return;
        ColorTable table;
        Raster raster = fresh();
        if (TableOfShown(picture.sources.data(), static_cast<size_t>(pixelCount), picture.colors, table,
                         raster.get())) {
            take(table, std::move(raster));
        }
        return;
    }
    const Crop crop = CropOf(previous, plan, settings);
    if (crop == Crop::kNone || crop == Crop::kDisposedPair || !BySources(crop, *previous, picture)) return;
    const uint8_t* raster = picture.raster.get();
    const uint32_t* was = previous->sources.data();
    const uint32_t* is = picture.sources.data();
    // The colours of the pixels the patch draws (those whose source
    // changed), in a set of twice the slots it may fill, and whether the
    // table shows any of them otherwise. One entry stays free for the
    // patch's unchanged pixels: at kMaxColors colours the table is kept.
    constexpr int kSlotBits = 9;
    constexpr size_t kSlots = size_t{1} << kSlotBits;
    static_assert(kSlots == 2 * kMaxColors, "the set is at most half full");
    std::array<uint32_t, kSlots> slots;
    slots.fill(kTransparentPixel);  // no colour packs to it
    std::vector<uint32_t> drawn;
    bool changes = false;
    uint32_t last = kTransparentPixel;
    for (int64_t p = 0; p < pixelCount; ++p) {
        if (SameSource(was[p], is[p])) continue;
        // A pixel that shows nothing, or one judged by its colours alone
        // (dithered alpha), keeps what the table made of it.
        if (is[p] == kTransparentPixel || (is[p] & kUnmatchedSource) != 0) return;
        changes = changes || PackRgb(picture.colors.entries[raster[p]]) != is[p];
        if (is[p] == last) continue;
        last = is[p];
        size_t slot = (last * 0x9E3779B1u) >> (32 - kSlotBits);  // Fibonacci hashing
        while (slots[slot] != kTransparentPixel && slots[slot] != last) slot = (slot + 1) % kSlots;
        if (slots[slot] == last) continue;
        slots[slot] = last;
        drawn.push_back(last);
        if (drawn.size() >= static_cast<size_t>(kMaxColors)) return;
    }
    if (!changes) return;
    std::sort(drawn.begin(), drawn.end());
    ColorTable table;
    while (table.size() <= static_cast<int>(drawn.size())) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        table.entries[i] = UnpackRgb(drawn[std::min(static_cast<size_t>(i), drawn.size() - 1)]);
    }
    // Every drawn colour takes its own entry; an unchanged pixel whose
    // colour is not among them takes the first free one: it stays as the
    // screen shows it (NoteKeptPixels marks it).
    // Neighbouring pixels are often equal: a run's entry is looked up once.
    const uint8_t free = static_cast<uint8_t>(drawn.size());
    Raster drawnRaster = fresh();
    uint32_t runColor = kTransparentPixel;
    uint8_t runEntry = free;
    for (int64_t p = 0; p < pixelCount; ++p) {
        const uint32_t color = is[p] & ~kScreenKept;
        if (color != runColor) {
            const auto at = std::lower_bound(drawn.begin(), drawn.end(), color);
            runColor = color;
            runEntry = at != drawn.end() && *at == color ? static_cast<uint8_t>(at - drawn.begin()) : free;
        }
        drawnRaster[p] = runEntry;
    }
    take(table, std::move(drawnRaster));
}

void NoteKeptPixels(Picture& picture, const Picture* previous, const FramePlan& plan, const Settings& settings) {
    const Crop crop = CropOf(previous, plan, settings);
    if (crop == Crop::kNone || !BySources(crop, *previous, picture)) return;
    const int64_t pixelCount = static_cast<int64_t>(plan.rect.width) * static_cast<int64_t>(plan.rect.height);
    Raster marked;
    const uint8_t* before = ScreenBefore(crop, *previous, picture, pixelCount, marked);
    const uint8_t* raster = picture.raster.get();
    const uint32_t* was = previous->sources.data();
    uint32_t* is = picture.sources.data();
    for (int64_t p = 0; p < pixelCount; ++p) {
        if (SameSource(was[p], is[p]) && ((was[p] & kScreenKept) != 0 || before[p] != raster[p])) {
            is[p] |= kScreenKept;
        }
    }
}

Status WritePicture(LzwEncoder& encoder, OutStream& output, const FramePlan& plan, const Settings& settings,
                    const FirstFile& first, const Picture* previous, const Picture& picture, const Log& log,
                    Written& outcome) {
    outcome = Written{};
    const int width = plan.rect.width;
    const int height = plan.rect.height;
    const int64_t pixelCount = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    const uint8_t* raster = picture.raster.get();

    // The first re-encoded frame is written whole, and so is one equal to its
    // predecessor unless transparent patches are asked for: then one pixel
    // of it stands for it, unless the writer merges it into the frame before.
    bool written = false;
    const Crop crop = CropOf(previous, plan, settings);
    // Two frames in a row disposed with "back", under transparent patches:
    // the frame before may be left in place, or is cleared (see
    // ScreenUnderDisposedFrame).
    const bool disposedPair = crop == Crop::kDisposedPair;
    if (crop != Crop::kNone) {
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
        } else {
            before = ScreenBefore(crop, *previous, picture, pixelCount, marked);
            if (!previous->sources.empty()) {
                // A pixel whose source did not change stays as the screen
                // shows it; one the screen shows as an earlier frame left
                // it is drawn once its source changes, as what the screen
                // shows there is not known.
                const bool bySources = BySources(crop, *previous, picture);
                if (marked == nullptr) {
                    marked = Raster(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixelCount))));
                    if (marked == nullptr) throw std::bad_alloc();
                    std::memcpy(marked.get(), before, static_cast<size_t>(pixelCount));
                    before = marked.get();
                }
                const uint32_t* was = previous->sources.data();
                for (int64_t p = 0; p < pixelCount; ++p) {
                    if (bySources && SameSource(was[p], picture.sources[p])) {
                        marked[p] = raster[p];
                    } else if ((was[p] & kScreenKept) != 0) {
                        marked[p] = static_cast<uint8_t>(~raster[p]);
                    }
                }
            }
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
            Status status = WritePatch(encoder, output, patch, settings, first, picture, before, *changed, pixels, log);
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
            Status status = WriteFrame(encoder, output, trimmed, settings, first, pixels.data(),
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
            WriteFrame(encoder, output, plan, settings, first, raster, pixelCount, log, picture.alternatives.get());
        if (!status.ok()) return status;
        if (settings.verbose > 0) log.Print("%s", kMsgReencoded);
    }
    StreamPutByte(output, kBlockTerminator);
    return {};
}

}  // namespace flipreel
