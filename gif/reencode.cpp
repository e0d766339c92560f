// The re-encoding path: a frame whose image data cannot be copied as it is
// (minimize asks for every frame to be cropped; globmap for frames with
// colours of their own to be remapped) is decoded to a raster, remapped,
// cropped and compressed again.
//
// The picture of the frame last re-encoded is kept for the next frame to be
// compared against, so at most two rasters exist at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "base/messages.h"
#include "gif/crop.h"
#include "gif/pipeline.h"
#include "gif/remap.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// The largest frame that is decoded and encoded again: 16384 x 16384 pixels,
// a 256 MiB raster, of which at most two exist at a time. Frames that are
// copied through have no such limit.
constexpr int64_t kMaxReencodePixels = int64_t{1} << 28;

// Bits per pixel asked of the encoder for a re-encoded frame. The encoder
// widens its code size to the largest pixel value present, so asking for the
// least lets a frame or patch that uses only low colour indices go out with
// shorter codes than its colour table's size would need.
constexpr int kReencodePixelBits = 1;

// Whether a patch over the previous frame shows this frame. Cropping keeps
// the previous frame's pixels wherever the indices are equal, so the two
// frames' indices must name the same colours (frames that carry tables of
// their own, when the first file has no global table to remap onto, may
// not), and the previous frame must still be on the screen (disposal "back"
// and "prev" remove it). Otherwise the frame is written whole.
bool CropIsSound(const PreviousFrame& previous, const FramePlan& plan) {
    if (previous.disposal != Disposal::kNone && previous.disposal != Disposal::kLeave) return false;
    if (previous.hasColors != plan.hasColors) return false;
    return !plan.hasColors || SameColors(previous.colors, plan.colors);
}

// The message of a decoder's failure.
Error DecodeError(const LzwResult& result, const std::string& input) {
    switch (result.status) {
    case LzwStatus::kTruncated:
        return Error{kMsgDataEof, input};
    case LzwStatus::kNoMinCodeSize:
        return Error{kMsgMinCodeSizeEof, input};
    case LzwStatus::kBadMinCodeSize:
        return Error{Format(kMsgBadMinCodeSize, result.detail), input};
    case LzwStatus::kFirstCodeNotRoot:
        return Error{Format(kMsgBadFirstCode, result.detail), input};
    default:
        return Error{kMsgNoMemoryTree, input};
    }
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
        for (int i = 0; i < plan.colors.size(); ++i) entries[i] = plan.colors.entries[i] == transparency.color;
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
// entry of the colour asked for, or else the highest index no visible pixel
// uses. When every index is in use, the frame keeps its own table and
// answers false.
bool RemapOntoFirstTable(uint8_t* raster, int64_t pixelCount, FramePlan& plan, const Settings& settings,
                         const FirstFile& first, const Log& log) {
    const ColorTable& target = first.globalTable;
    const std::array<bool, kMaxColors> transparent = TransparentEntries(plan, settings.transparency);
    const bool anyTransparent = std::find(transparent.begin(), transparent.end(), true) != transparent.end();
    std::optional<int> transparentIndex;
    if (anyTransparent && settings.transparency.mode == Transparency::Mode::kIndex) {
        if (settings.transparency.index >= target.size()) return false;  // no such entry to keep free
        transparentIndex = settings.transparency.index;
    } else if (anyTransparent && settings.transparency.mode == Transparency::Mode::kColor) {
        for (int i = 0; i < target.size() && !transparentIndex; ++i) {
            if (target.entries[i] == settings.transparency.color) transparentIndex = i;
        }
    }
    IndexMap map = NearestColors(plan.colors, target, transparentIndex);

    int64_t uses[kMaxColors] = {};
    for (int64_t p = 0; p < pixelCount; ++p) ++uses[raster[p]];
    if (anyTransparent && !transparentIndex) {
        bool used[kMaxColors] = {};
        for (int i = 0; i < kMaxColors; ++i) {
            if (uses[i] != 0 && !transparent[i]) used[map[i]] = true;
        }
        for (int j = target.size() - 1; j >= 0 && !transparentIndex; --j) {
            if (!used[j]) transparentIndex = j;
        }
        if (!transparentIndex) return false;
    }
    // A transparent index beyond the frame's table still makes its pixels
    // transparent, as viewers show them.
    int worst = 0;
    for (int i = 0; i < kMaxColors; ++i) {
        if (transparent[i]) {
            map[i] = static_cast<uint8_t>(*transparentIndex);
        } else if (i < plan.colors.size() && uses[i] != 0) {
            worst = std::max(worst, ColorDistance(plan.colors.entries[i], target.entries[map[i]]));
        }
    }
    if (worst > 0) log.Print(kMsgColorsChanged, ShownName(plan.input).c_str(), std::sqrt(static_cast<double>(worst)));

    RemapPixels(raster, pixelCount, map);
    // The pixels now index the global table, so it becomes the frame's table
    // too: a local table the header still forces (for an RGB transparent
    // colour) carries it and finds the colour in it.
    plan.colors = target;
    plan.needsLocalTable = false;
    if (transparentIndex) plan.remappedTransparent = static_cast<uint8_t>(*transparentIndex);
    return true;
}

// The index a frame's header names transparent, if any.
std::optional<uint8_t> TransparentIndexOf(const FramePlan& plan, const Settings& settings, const FirstFile& first) {
    const FrameHeader header = PlanHeader(plan, settings, first, nullptr);
    if (!header.control.transparent) return std::nullopt;
    return header.control.transparentIndex;
}

// Makes every pixel of previous that holds its transparent index differ from
// the same pixel of current.
void MarkTransparentAsChanged(uint8_t* previous, const uint8_t* current, int64_t pixelCount, uint8_t transparent) {
    for (int64_t p = 0; p < pixelCount; ++p) {
        if (previous[p] == transparent) previous[p] = static_cast<uint8_t>(~current[p]);
    }
}

Status Encode(OutStream& output, const uint8_t* raster, int64_t pixelCount, const FramePlan& plan, const Log& log) {
    LzwResult result = LzwEncodeImage(output, raster, kReencodePixelBits, pixelCount, log);
    if (!result.ok()) return Error{kMsgNoMemoryTree, plan.input};
    return {};
}

}  // namespace

Status DecodeFrame(InStream& input, const Rect& rect, bool interlaced, const std::string& name, const Log& log,
                   Raster& raster) {
    const int64_t pixelCount = static_cast<int64_t>(rect.width) * static_cast<int64_t>(rect.height);
    // A few bytes can declare a 65535 x 65535 image: decoding it would cost
    // gigabytes and minutes for a frame whose data holds a handful of pixels.
    if (pixelCount > kMaxReencodePixels) {
        return Error{Format(kMsgFrameTooLarge, rect.width, rect.height, static_cast<long long>(kMaxReencodePixels)),
                     name};
    }
    raster.reset(static_cast<uint8_t*>(std::calloc(pixelCount > 0 ? static_cast<size_t>(pixelCount) : 1, 1)));
    if (raster == nullptr) return Error{kMsgNoMemoryImage, name};
    LzwResult decoded =
        LzwDecodeImage(input, raster.get(), LzwRaster{rect.width, rect.height, interlaced, kMaxMinCodeSize}, log);
    if (!decoded.ok()) return DecodeError(decoded, name);
    return {};
}

Status ReencodeFrame(InStream& input, OutStream& output, FramePlan& plan, const Settings& settings,
                     const FirstFile& first, PreviousFrame& previous, const Log& log) {
    const int width = plan.rect.width;
    const int height = plan.rect.height;
    const int64_t pixelCount = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (settings.verbose > 0) log.Print("%s", kMsgDecoding);
    Raster raster;
    Status status = DecodeFrame(input, plan.rect, plan.interlaced, plan.input, log, raster);
    if (!status.ok()) return status;
    // The raster is in display order: the frame goes out non-interlaced.
    plan.interlaced = false;

    if (plan.needsLocalTable && first.hasGlobalTable) {
        RemapOntoFirstTable(raster.get(), pixelCount, plan, settings, first, log);
    }

    // What the header will name transparent: the crop needs it, and so does
    // the next frame's.
    const std::optional<uint8_t> transparentIndex = TransparentIndexOf(plan, settings, first);

    // The first re-encoded frame, and one equal to its predecessor, is
    // written whole.
    bool cropped = false;
    if (settings.minimize && previous.raster != nullptr && CropIsSound(previous, plan)) {
        if (previous.rect != plan.rect) {
            const Rect& a = plan.rect;
            const Rect& b = previous.rect;
            return Error{Format(kMsgMinimizeGeometry, a.width, a.height, a.left, a.top, b.width, b.height, b.left,
                                b.top),
                         plan.input};
        }
        if (previous.transparentIndex && previous.transparentIndex != transparentIndex) {
            // Where the previous frame was transparent, the screen shows what
            // lay under it, whatever index the pixel held: a pixel this frame
            // shows must be drawn even when its index is the same.
            MarkTransparentAsChanged(previous.raster.get(), raster.get(), pixelCount, *previous.transparentIndex);
        }
        if (std::optional<Rect> changed = ChangedRect(raster.get(), previous.raster.get(), width, height)) {
            FramePlan patch = plan;
            patch.rect = Rect{plan.rect.left + changed->left, plan.rect.top + changed->top, changed->width,
                              changed->height};
            WritePlannedHeader(output, patch, settings, first, log);
            // The previous picture is no longer needed: its buffer, as large
            // as the whole frame, takes the rectangle's rows.
            CopyRect(raster.get(), width, *changed, previous.raster.get());
            Status status = Encode(output, previous.raster.get(),
                                   static_cast<int64_t>(changed->width) * changed->height, plan, log);
            if (!status.ok()) return status;
            if (settings.verbose > 0) {
                log.Print(kMsgCropped, patch.rect.width, patch.rect.height, patch.rect.left, patch.rect.top);
            }
            cropped = true;
        }
    }
    if (!cropped) {
        WritePlannedHeader(output, plan, settings, first, log);
        Status status = Encode(output, raster.get(), pixelCount, plan, log);
        if (!status.ok()) return status;
        if (settings.verbose > 0) log.Print("%s", kMsgReencoded);
    }

    previous.raster = std::move(raster);
    previous.rect = plan.rect;
    previous.hasColors = plan.hasColors;
    previous.colors = plan.colors;
    previous.disposal = settings.disposal;
    previous.transparentIndex = transparentIndex;
    StreamPutByte(output, kBlockTerminator);
    return {};
}

}  // namespace flipreel
