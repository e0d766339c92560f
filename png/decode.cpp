// Decoding a PNG that ReadPng kept to 8-bit RGBA, with libspng: a decoder
// made for untrusted files (fuzzed continuously, errors returned as codes,
// limits on sizes and chunks), which converts every colour type and bit
// depth, tRNS and Adam7 interlacing in one call. bench/png_decode.cpp
// measured it against libpng.
#include <spng.h>

#include <memory>
#include <new>

#include "base/log.h"
#include "base/messages.h"
#include "png/frames.h"

namespace flipreel {

namespace {

// Bytes of one RGBA pixel.
constexpr size_t kRgbaBytes = 4;
// The chunks ReadPng keeps are small but for the image data; ancillary
// chunks never reach the decoder.
constexpr size_t kChunkLimit = 64 * 1024 * 1024;
constexpr size_t kChunkCacheLimit = 64 * 1024 * 1024;

struct ContextFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

Error DecodeError(int code, const std::string& name) {
    if (code == SPNG_EIDAT_TOO_SHORT || code == SPNG_EOF || code == SPNG_EIO) {
        return Error{ErrorCode::kTruncated, kMsgPngTooShort, name};
    }
    if (code == SPNG_EMEM) return Error{ErrorCode::kNoMemory, kMsgNoMemory, name};
    return Error{ErrorCode::kDamagedData, Format(kMsgPngDecode, spng_strerror(code)), name};
}

}  // namespace

Status DecodePng(const PngFile& png, const std::string& name, std::vector<uint8_t>& rgba) {
    const std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
    if (context == nullptr) return Error{ErrorCode::kNoMemory, kMsgNoMemory, name};
    spng_ctx* ctx = context.get();
    int code = spng_set_image_limits(ctx, kMaxPngSide, kMaxPngSide);
    if (code == 0) code = spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
    if (code == 0) code = spng_set_png_buffer(ctx, png.bytes.data(), png.bytes.size());
    size_t size = 0;
    if (code == 0) code = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (code != 0) return DecodeError(code, name);
    if (size != size_t{png.header.width} * png.header.height * kRgbaBytes) {
        return Error{ErrorCode::kDamagedData, Format(kMsgPngDecode, "a size other than its header's"), name};
    }
    rgba.resize(size);
    code = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (code != 0) return DecodeError(code, name);
    return {};
}

}  // namespace flipreel
