// PNG inputs: a PNG file (or each PNG of a stream) is a frame from RGBA
// pixels. Its chunks are read and checked as the input is read, in order;
// decoding and quantising, the costly part, are the frame's maker, which
// runs on a worker like any frame's re-encoding. A PNG that a first pass
// decoded already comes as its pixels, and is only quantised.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "gif/messages.h"
#include "gif/pixels.h"
#include "png/frames.h"

namespace flipreel {

bool NextIsPng(InStream& input) {
    if (StreamGetByte(input) == kEndOfFile) return false;
    --input.pos;  // the byte stays unread
    const size_t ready = std::min<size_t>(input.end - input.pos, kPngSignatureSize);
    return std::memcmp(input.data + input.pos, kPngSignature, ready) == 0;
}

namespace {

// A PNG's frame of width x height pixels: from its chunks, decoded when the
// frame is made, or from its pixels decoded before (png null).
Status PngFrame(std::shared_ptr<const PngFile> png, DecodedPng decoded, int width, int height,
                const std::string& name, const Settings& settings, PixelFrame& out,
                std::shared_ptr<TableLink> link) {
    if (settings.palette.size() > static_cast<size_t>(kMaxColors)) {
        return Error{ErrorCode::kBadArgument, Format(kMsgPaletteTooLarge, settings.palette.size(), kMaxColors), name};
    }
    const int64_t left = settings.offsetX, top = settings.offsetY;
    if (left < 0 || left > kMaxPosition || top < 0 || top > kMaxPosition) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPositionOutOfRange, static_cast<long long>(left), static_cast<long long>(top), 0, 0,
                            settings.offsetX, settings.offsetY),
                     name};
    }
    const std::vector<Rgb> palette = settings.palette;
    const DitherPlace dither{settings.dither, static_cast<int>(left), static_cast<int>(top)};
    out.name = name;
    out.rect = Rect{static_cast<int>(left), static_cast<int>(top), width, height};
    out.alpha = true;
    const bool sources = KeepsSources(settings);
    out.make = [png, decoded, name, width, height, palette, link, dither, sources](
                   FramePlan& plan, Raster& raster, std::vector<uint32_t>& shown) mutable -> Status {
        ByteBuffer own;
        const uint8_t* rgba = decoded.rgba;
        Status status;
        if (png != nullptr) {
            status = DecodePng(*png, name, own);
            png.reset();  // the pixels are all that is needed now
            rgba = own.data();
        }
        if (status.ok()) {
            status = QuantizeRgba(rgba, width, height, std::nullopt, palette, plan, raster, link.get(), dither,
                                  sources);
        }
        if (status.ok() && sources) {
            shown = ShownColors(rgba, static_cast<size_t>(width) * static_cast<size_t>(height), std::nullopt,
                                AlphaPattern(dither.method, std::nullopt) != nullptr);
        }
        decoded = {};
        link.reset();  // a frame that failed leaves no table in force: the next one waits no longer
        return status;
    };
    return {};
}

}  // namespace

Status ReadPngFrame(InStream& input, const std::string& name, const Settings& settings, PixelFrame& out,
                    std::shared_ptr<TableLink> link) {
    auto png = std::make_shared<PngFile>();
    Status status = ReadPng(input, name, *png);
    if (!status.ok()) return status;
    const int width = static_cast<int>(png->header.width), height = static_cast<int>(png->header.height);
    return PngFrame(std::move(png), {}, width, height, name, settings, out, std::move(link));
}

Status DecodedPngFrame(DecodedPng png, const std::string& name, const Settings& settings, PixelFrame& out,
                       std::shared_ptr<TableLink> link) {
    const int width = png.width, height = png.height;
    return PngFrame(nullptr, std::move(png), width, height, name, settings, out, std::move(link));
}

}  // namespace flipreel
