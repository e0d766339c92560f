// Decoding a PNG that ReadPng kept to 8-bit RGBA, with libspng: a decoder
// made for untrusted files (fuzzed continuously, errors returned as codes,
// limits on sizes and chunks), which converts every colour type and bit
// depth, tRNS and Adam7 interlacing in one call. bench/png_decode.cpp
// measured it against libpng.
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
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
    // Only the length counts here: the stream's Adler-32 is not computed.
    // Neither is it by libspng, which is told to trust the image data as
    // ReadPng checked every chunk's CRC.
    if (inflateValidate(&stream, 0) != Z_OK) return false;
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

// Stored deflate blocks (RFC 1951): a byte whose low bit marks the last
// block and whose next two bits are 00, then the length and its one's
// complement, 16 bits each, low byte first, then the bytes as they are.
constexpr size_t kStoredMax = 0xFFFF;
constexpr size_t kStoredHead = 5;
constexpr uint8_t kStoredLast = 1;
// A zlib header (RFC 1950): deflate with a 32 KiB window, no dictionary,
// the check bits making it a multiple of 31; and its Adler-32 at the end,
// written as 0: libspng is told not to check it (ReadPng checked the CRCs).
constexpr uint8_t kZlibHeader[] = {0x78, 0x01};
constexpr size_t kAdlerSize = 4;

void PutBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// The PNG's image data inflated once, by zlib, into a copy of the PNG whose
// IDAT chunks hold the same picture in stored blocks, one block a chunk;
// their CRCs are left 0, as libspng is told to use chunks whatever their
// CRC. libspng stops inflating where the picture is whole, so that the
// check that the stream ends there (InflatesBeyondPicture) would inflate
// it a second time; libspng reads stored blocks at the speed of a copy,
// and unfilters, converts and deinterlaces them as ever. False, leaving
// the file's own bytes to decode, unless the stream inflates to exactly the
// picture and ends with the image data, and the IDAT chunks stand together
// before IEND alone: whatever else a file holds is reported as libspng and
// the check see it.
// The copy is new memory, every byte of it written here.
struct PngCopy {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

bool InflateOnce(const PngFile& png, PngCopy& copy) {
    const std::vector<uint8_t>& bytes = png.bytes;
    // The image data's chunks, at their offsets, and what comes after them.
    size_t first = 0, last = 0;  // the first IDAT's offset, the end of the last
    for (size_t at = kPngSignatureSize; at + kChunkHead <= bytes.size();) {
        const uint32_t length = BigEndian32(&bytes[at]);
        const size_t end = at + kChunkHead + length + kChunkTail;
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
            if (first == 0) first = at;
            if (last != 0 && last != at) return false;  // another chunk between two IDATs
            last = end;
        } else if (first != 0 && std::memcmp(&bytes[at + 4], "IEND", 4) != 0) {
            return false;
        }
        at = end;
    }
    if (first == 0) return false;
    const uint64_t raw = RawSize(png.header);
    const uint64_t blocks = (raw + kStoredMax - 1) / kStoredMax;
    if (raw == 0 || raw > SIZE_MAX / 2) return false;
    copy.size = first + sizeof kZlibHeader + blocks * (kChunkHead + kStoredHead + kChunkTail) + raw + kAdlerSize +
                (bytes.size() - last);
    copy.bytes.reset(new (std::nothrow) uint8_t[copy.size]);
    if (copy.bytes == nullptr) return false;
    std::memcpy(copy.bytes.get(), bytes.data(), first);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    const std::unique_ptr<z_stream, InflateEnd> ending(&stream);
    if (inflateValidate(&stream, 0) != Z_OK) return false;
    size_t next = first;  // the next IDAT chunk to hand zlib
    // Hands zlib the next IDAT chunk's data; false when there is none.
    auto feed = [&] {
        while (next < last) {
            const uint32_t length = BigEndian32(&bytes[next]);
            stream.next_in = const_cast<Bytef*>(&bytes[next + kChunkHead]);
            stream.avail_in = length;
            next += kChunkHead + length + kChunkTail;
            if (length > 0) return true;
        }
        return false;
    };
    // Inflates into size bytes at out; the zlib code of the last call.
    auto inflateInto = [&](uint8_t* out, size_t size) {
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(size);
        int code = Z_OK;
        while (stream.avail_out > 0 && code == Z_OK) {
            if (stream.avail_in == 0 && !feed()) return Z_BUF_ERROR;
            code = inflate(&stream, Z_NO_FLUSH);
        }
        return code;
    };

    uint8_t* out = copy.bytes.get() + first;
    int code = Z_OK;
    for (uint64_t done = 0; done < raw;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(raw - done, kStoredMax));
        const bool firstBlock = done == 0, lastBlock = done + size == raw;
        const size_t data = (firstBlock ? sizeof kZlibHeader : 0) + kStoredHead + size + (lastBlock ? kAdlerSize : 0);
        PutBigEndian32(out, static_cast<uint32_t>(data));
        std::memcpy(out + 4, "IDAT", 4);
        out += kChunkHead;
        if (firstBlock) {
            std::memcpy(out, kZlibHeader, sizeof kZlibHeader);
            out += sizeof kZlibHeader;
        }
        //   +0 last-block bit and type 00   +1 length   +3 its complement
        out[0] = lastBlock ? kStoredLast : 0;
        out[1] = static_cast<uint8_t>(size);
        out[2] = static_cast<uint8_t>(size >> 8);
        out[3] = static_cast<uint8_t>(~size);
        out[4] = static_cast<uint8_t>(~size >> 8);
        out += kStoredHead;
        code = inflateInto(out, size);
        // Short of the picture, or damaged: the file's own bytes tell which.
        if (stream.avail_out != 0 || (code != Z_OK && code != Z_STREAM_END)) return false;
        out += size;
        if (lastBlock) {
            std::memset(out, 0, kAdlerSize);
            out += kAdlerSize;
        }
        std::memset(out, 0, kChunkTail);
        out += kChunkTail;
        done += size;
    }
    // The stream must end here, with the image data: one byte more, or
    // bytes after its end, and the file's own bytes are decoded and checked.
    if (code != Z_STREAM_END) {
        uint8_t beyond = 0;
        if (inflateInto(&beyond, 1) != Z_STREAM_END || stream.avail_out == 0) return false;
    }
    if (stream.avail_in != 0 || feed()) return false;
    std::memcpy(out, bytes.data() + last, bytes.size() - last);
    return true;
}

}  // namespace

Status DecodePng(const PngFile& png, const std::string& name, ByteBuffer& rgba) {
    rgba.resize(size_t{png.header.width} * png.header.height * kRgbaBytes);
    return DecodePngInto(png, name, rgba.data());
}

Status DecodePngInto(const PngFile& png, const std::string& name, uint8_t* rgba) {
    const std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
    if (context == nullptr) return Error{ErrorCode::kNoMemory, kMsgNoMemory, name};
    spng_ctx* ctx = context.get();
    PngCopy inflated;
    const bool once = InflateOnce(png, inflated);
    const uint8_t* bytes = once ? inflated.bytes.get() : png.bytes.data();
    const size_t size = once ? inflated.size : png.bytes.size();
    int code = spng_set_image_limits(ctx, kMaxPngSide, kMaxPngSide);
    if (code == 0) code = spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
    // ReadPng checked every chunk's CRC as it read it.
    if (code == 0) code = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
    if (code == 0) code = spng_set_png_buffer(ctx, bytes, size);
    size_t decoded = 0;
    if (code == 0) code = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &decoded);
    if (code != 0) return DecodeError(code, name);
    if (decoded != size_t{png.header.width} * png.header.height * kRgbaBytes) {
        return Error{ErrorCode::kDamagedData, Format(kMsgPngDecode, "a size other than its header's"), name};
    }
    code = spng_decode_image(ctx, rgba, decoded, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (code != 0) return DecodeError(code, name);
    if (!once && InflatesBeyondPicture(png)) {
        return Error{ErrorCode::kDamagedData,
                     Format(kMsgPngInflatesBeyond, static_cast<unsigned long long>(RawSize(png.header))), name};
    }
    return {};
}

}  // namespace flipreel
