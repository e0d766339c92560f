// Reading one PNG chunk by chunk (see frames.h for the layout): every CRC
// checked, the image data bounded by what the header's size can need, the
// chunks the picture does not need skipped without being kept.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "png/messages.h"
#include "png/frames.h"

namespace flipreel {

namespace {

// A chunk's length field, type and CRC.
constexpr size_t kLengthSize = 4;
constexpr size_t kTypeSize = 4;
constexpr size_t kCrcSize = 4;
// Lengths are at most 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// IHDR: width (4), height (4), bit depth, colour type, compression, filter, interlace.
constexpr uint32_t kHeaderLength = 13;
constexpr int kAdam7 = 1;  // the interlace method
// A chunk whose type begins with a capital letter is critical: a decoder
// that does not know it must refuse the file.
constexpr uint8_t kAncillaryBit = 0x20;
// The kept chunks besides the image data are small (a palette is 768 bytes);
// an unknown critical one, which the decoder refuses, is kept up to this.
constexpr uint32_t kMaxOtherChunk = 64 * 1024;
// Read in pieces of this size, so that a chunk that claims more than the
// input holds costs no memory.
constexpr size_t kPiece = 64 * 1024;

// Colour types.
constexpr int kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6;

bool TypeIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, kTypeSize) == 0; }

std::string TypeName(const uint8_t* type) {
    std::string name;
    for (size_t i = 0; i < kTypeSize; ++i) {
        const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
        name += letter ? static_cast<char>(type[i]) : '?';
    }
    return name;
}

Error Truncated(const std::string& name) { return Error{ErrorCode::kTruncated, kMsgPngTruncated, name}; }

// Samples per pixel for a colour type and bit depth the format allows, or 0.
int Channels(int colorType, int bitDepth) {
    const bool anyDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    switch (colorType) {
    case kGrey: return anyDepth ? 1 : 0;
    case kIndexed: return anyDepth && bitDepth <= 8 ? 1 : 0;
    case kRgb: return bitDepth >= 8 && anyDepth ? 3 : 0;
    case kGreyAlpha: return bitDepth >= 8 && anyDepth ? 2 : 0;
    case kRgba: return bitDepth >= 8 && anyDepth ? 4 : 0;
    default: return 0;
    }
}

// Bytes of filtered rows (a filter byte before each) of a width x height
// picture at bitsPerPixel.
uint64_t RowBytes(uint64_t width, uint64_t height, int bitsPerPixel) {
    if (width == 0 || height == 0) return 0;
    return height * (1 + (width * static_cast<uint64_t>(bitsPerPixel) + 7) / 8);
}

}  // namespace

uint64_t RawSize(const PngHeader& header) {
    const int bits = Channels(header.colorType, header.bitDepth) * header.bitDepth;
    if (!header.interlaced) return RowBytes(header.width, header.height, bits);
    static constexpr int kStartX[] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int kStartY[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int kStepX[] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr int kStepY[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t w = header.width > uint32_t(kStartX[pass]) ? (header.width - kStartX[pass] + kStepX[pass] - 1) / kStepX[pass] : 0;
        const uint64_t h = header.height > uint32_t(kStartY[pass]) ? (header.height - kStartY[pass] + kStepY[pass] - 1) / kStepY[pass] : 0;
        total += RowBytes(w, h, bits);
    }
    return total;
}

namespace {

// The most image data (IDAT bytes) a picture may come in: its raw size and
// a quarter more (deflate's fixed codes cost at most 9 bits for a byte;
// stored blocks far less), and room for the zlib header and small blocks.
uint64_t MaxImageData(const PngHeader& header) { return RawSize(header) + RawSize(header) / 4 + kPiece; }

// Reads a chunk's length and type; false at the end of the input.
bool ReadChunkHead(InStream& input, uint32_t& length, uint8_t (&type)[kTypeSize]) {
    uint8_t head[kLengthSize + kTypeSize];
    if (StreamRead(input, head, sizeof head) != sizeof head) return false;
    length = BigEndian32(head);
    std::memcpy(type, head + kLengthSize, kTypeSize);
    return true;
}

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Reads a chunk's data and CRC after its head, appending them to kept
// (when not null) after the length and type; checks the CRC.
Status ReadChunkBody(InStream& input, const std::string& name, uint32_t length, const uint8_t (&type)[kTypeSize],
                     std::vector<uint8_t>* kept) {
    uLong crc = crc32(0L, type, kTypeSize);
    if (kept != nullptr) {
        AppendBigEndian32(*kept, length);
        kept->insert(kept->end(), type, type + kTypeSize);
    }
    uint8_t piece[kPiece];
    for (uint32_t left = length; left > 0;) {
        const size_t take = std::min<size_t>(left, kPiece);
        if (StreamRead(input, piece, take) != take) return Truncated(name);
        crc = crc32(crc, piece, static_cast<uInt>(take));
        if (kept != nullptr) kept->insert(kept->end(), piece, piece + take);
        left -= static_cast<uint32_t>(take);
    }
    uint8_t stored[kCrcSize];
    if (StreamRead(input, stored, kCrcSize) != kCrcSize) return Truncated(name);
    if (BigEndian32(stored) != static_cast<uint32_t>(crc)) {
        return Error{ErrorCode::kDamagedData, Format(kMsgPngBadCrc, TypeName(type).c_str()), name};
    }
    if (kept != nullptr) kept->insert(kept->end(), stored, stored + kCrcSize);
    return {};
}

Status CheckHeader(const PngHeader& header, const std::string& name) {
    const unsigned long width = header.width, height = header.height;
    if (width == 0 || height == 0) {
        return Error{ErrorCode::kDamagedData, Format(kMsgPngZeroSize, width, height), name};
    }
    if (width > kMaxPngSide || height > kMaxPngSide) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPngTooWide, width, height, static_cast<unsigned long>(kMaxPngSide)), name};
    }
    if (int64_t{header.width} * header.height > kMaxPngPixels) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPngTooManyPixels, width, height, static_cast<long long>(kMaxPngPixels),
                            static_cast<long long>(kMaxPngPixels * 4 >> 20)),
                     name};
    }
    if (Channels(header.colorType, header.bitDepth) == 0) {
        return Error{ErrorCode::kDamagedData,
                     Format(kMsgPngDecode, Format("colour type %d at %d bits is not a PNG's", header.colorType,
                                                  header.bitDepth).c_str()),
                     name};
    }
    return {};
}

// ReadPngHeader, keeping the signature and IHDR in kept when not null.
Status ReadHeader(InStream& input, const std::string& name, PngHeader& header, std::vector<uint8_t>* kept) {
    uint8_t signature[kPngSignatureSize];
    const size_t got = StreamRead(input, signature, kPngSignatureSize);
    if (!IsPngSignature(signature, got)) {
        return Error{got < kPngSignatureSize ? ErrorCode::kTruncated : ErrorCode::kNotGif,
                     got < kPngSignatureSize ? kMsgPngTruncated : kMsgStreamNotPng, name};
    }
    if (kept != nullptr) kept->assign(signature, signature + kPngSignatureSize);
    uint32_t length = 0;
    uint8_t type[kTypeSize];
    if (!ReadChunkHead(input, length, type)) return Truncated(name);
    if (!TypeIs(type, "IHDR") || length != kHeaderLength) {
        return Error{ErrorCode::kDamagedData, kMsgPngNoHeader, name};
    }
    std::vector<uint8_t> chunk;
    Status status = ReadChunkBody(input, name, length, type, &chunk);
    if (!status.ok()) return status;
    const uint8_t* data = chunk.data() + kLengthSize + kTypeSize;
    //   +0 width  +4 height  +8 bit depth  +9 colour type  +10 compression  +11 filter  +12 interlace
    header.width = BigEndian32(data);
    header.height = BigEndian32(data + 4);
    header.bitDepth = data[8];
    header.colorType = data[9];
    header.interlaced = data[12] == kAdam7;
    status = CheckHeader(header, name);
    if (!status.ok()) return status;
    if (kept != nullptr) kept->insert(kept->end(), chunk.begin(), chunk.end());
    return {};
}

}  // namespace

bool IsPngSignature(const uint8_t* bytes, size_t size) {
    return size >= kPngSignatureSize && std::memcmp(bytes, kPngSignature, kPngSignatureSize) == 0;
}

Status ReadPngHeader(InStream& input, const std::string& name, PngHeader& header) {
    return ReadHeader(input, name, header, nullptr);
}

Status ReadPng(InStream& input, const std::string& name, PngFile& png) {
    png.bytes.clear();
    Status status = ReadHeader(input, name, png.header, &png.bytes);
    if (!status.ok()) return status;
    const uint64_t maxImageData = MaxImageData(png.header);
    uint64_t imageData = 0;
    for (;;) {
        uint32_t length = 0;
        uint8_t type[kTypeSize];
        if (!ReadChunkHead(input, length, type)) return Truncated(name);
        if (length > kMaxChunkLength) {
            return Error{ErrorCode::kDamagedData, Format(kMsgPngChunkLength, static_cast<unsigned long>(length)), name};
        }
        const bool critical = (type[0] & kAncillaryBit) == 0;
        const bool isImageData = TypeIs(type, "IDAT");
        const bool keep = critical || TypeIs(type, "tRNS");
        if (isImageData) {
            imageData += length;
            if (imageData > maxImageData) {
                return Error{ErrorCode::kDamagedData,
                             Format(kMsgPngTooMuchData, static_cast<unsigned long>(png.header.width),
                                    static_cast<unsigned long>(png.header.height),
                                    static_cast<unsigned long long>(maxImageData)),
                             name};
            }
        } else if (keep && length > kMaxOtherChunk) {
            return Error{ErrorCode::kDamagedData,
                         Format(kMsgPngDecode, Format("a %s chunk of %lu bytes", TypeName(type).c_str(),
                                                      static_cast<unsigned long>(length)).c_str()),
                         name};
        }
        status = ReadChunkBody(input, name, length, type, keep ? &png.bytes : nullptr);
        if (!status.ok()) return status;
        if (TypeIs(type, "IEND")) return {};
    }
}

}  // namespace flipreel
