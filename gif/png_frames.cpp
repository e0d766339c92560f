// PNG inputs: a PNG file (or each PNG of a stream) is a frame from RGBA
// pixels. Its chunks are read and checked as the input is read, in order;
// decoding and quantising, the costly part, are the frame's maker, which
// runs on a worker like any frame's re-encoding.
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

Status ReadPngFrame(InStream& input, const std::string& name, const Settings& settings, PixelFrame& out,
                    std::shared_ptr<TableLink> link) {
    auto png = std::make_shared<PngFile>();
    Status status = ReadPng(input, name, *png);
    if (!status.ok()) return status;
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
    const int width = static_cast<int>(png->header.width), height = static_cast<int>(png->header.height);
    const std::vector<Rgb> palette = settings.palette;
    const DitherPlace dither{settings.dither, static_cast<int>(left), static_cast<int>(top)};
    out.name = name;
    out.rect = Rect{static_cast<int>(left), static_cast<int>(top), width, height};
    out.alpha = true;
    const bool sources = KeepsSources(settings);
    out.make = [png, name, width, height, palette, link, dither, sources](
                   FramePlan& plan, Raster& raster, std::vector<uint32_t>& shown) mutable -> Status {
        std::vector<uint8_t> rgba;
        Status decoded = DecodePng(*png, name, rgba);
        png.reset();  // the pixels are all that is needed now
        if (decoded.ok()) {
            decoded = QuantizeRgba(rgba.data(), width, height, std::nullopt, palette, plan, raster, link.get(), dither,
                                   sources);
        }
        if (decoded.ok() && sources) {
            shown = ShownColors(rgba.data(), static_cast<size_t>(width) * static_cast<size_t>(height), std::nullopt,
                                AlphaPattern(dither.method, std::nullopt) != nullptr);
        }
        link.reset();  // a frame that failed leaves no table in force: the next one waits no longer
        return decoded;
    };
    return {};
}

}  // namespace flipreel
