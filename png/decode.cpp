// Decoding a PNG that ReadPng kept to 8-bit RGBA, with libspng: a decoder
// made for untrusted files (fuzzed continuously, errors returned as codes,
// limits on sizes and chunks), which converts every colour type and bit
// depth, tRNS and Adam7 interlacing in one call. bench/png_decode.cpp
// measured it against libpng.
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "base/log.h"
#include "png/messages.h"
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

// Bytes of a chunk around its data: length and type before, CRC after.
constexpr size_t kChunkHead = 8;
constexpr size_t kChunkTail = 4;

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Whether the image data inflates to more than the picture's size. libspng
// stops inflating where the picture is whole and ignores what follows; a
// stream that goes on (a zlib bomb: a few kilobytes that inflate to
// gigabytes) is no PNG an encoder writes, and is refused here, the moment
// it passes the picture's size, without keeping what it inflates to.
bool InflatesBeyondPicture(const PngFile& png) {
    const uint64_t limit = RawSize(png.header);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    const std::unique_ptr<z_stream, InflateEnd> ending(&stream);
    uint8_t scratch[64 * 1024];
    uint64_t total = 0;
    const std::vector<uint8_t>& bytes = png.bytes;
    for (size_t at = kPngSignatureSize; at + kChunkHead <= bytes.size();) {
        const uint32_t length = BigEndian32(&bytes[at]);
        const bool imageData = std::memcmp(&bytes[at + 4], "IDAT", 4) == 0;
        if (imageData) {
            stream.next_in = const_cast<Bytef*>(&bytes[at + kChunkHead]);
            stream.avail_in = length;
            while (stream.avail_in > 0) {
                stream.next_out = scratch;
                stream.avail_out = sizeof scratch;
                const int code = inflate(&stream, Z_NO_FLUSH);
                total += sizeof scratch - stream.avail_out;
                if (total > limit) return true;
                if (code != Z_OK) return false;  // the end of the stream, or damage libspng reported
            }
        }
        at += kChunkHead + length + kChunkTail;
    }
    return false;
}

}  // namespace

Status DecodePng(const PngFile& png, const std::string& name, std::vector<uint8_t>& rgba) {
    const std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
    if (context == nullptr) return Error{ErrorCode::kNoMemory, kMsgNoMemory, name};
    spng_ctx* ctx = context.get();
    int code = spng_set_image_limits(ctx, kMaxPngSide, kMaxPngSide);
    if (code == 0) code = spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
    // ReadPng checked every chunk's CRC as it read it.
    if (code == 0) code = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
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
    if (InflatesBeyondPicture(png)) {
        return Error{ErrorCode::kDamagedData,
                     Format(kMsgPngInflatesBeyond, static_cast<unsigned long long>(RawSize(png.header))), name};
    }
    return {};
}

}  // namespace flipreel
