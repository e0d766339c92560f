// PNG frames: one PNG file read chunk by chunk from a stream, checked, and
// decoded to 8-bit RGBA.
//
// A PNG is an 8-byte signature, then chunks, each
//   +0 length (4 bytes, big-endian, at most 2^31 - 1)   +4 type (4 letters)
//   +8 data (length bytes)                               +8+length CRC-32 of type and data
// from IHDR (the size, bit depth, colour type and interlacing) to IEND.
// ReadPng reads those chunks in order, checks every CRC, keeps what the
// picture needs (IHDR, PLTE, tRNS, the IDAT image data, IEND and any other
// critical chunk, which the decoder then refuses) and skips the rest
// (text, colour profiles, animation chunks: flipreel uses the pixels only).
// It stops at IEND, so that a stream of PNGs, one after the other, can be
// read one frame at a time. DecodePng then decodes the kept chunks with
// libspng, the image data inflated once, by zlib, to check that it ends
// with the picture. Neither keeps state between calls: frames decode side
// by side.
//
// Limits: a width and height of 1 to 65535 (what a GIF frame can be), at
// most kMaxPngPixels pixels, no more image data (IDAT bytes) than a picture
// of the header's size can need however it is coded, and image data that
// inflates to exactly that picture: a zlib stream that would inflate further
// is refused as soon as it passes the picture's size. Memory and time stay
// within a few times the decoded frame whatever the file says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/stream.h"
#include "flipreel/common.h"

namespace flipreel {

constexpr int kPngSignatureSize = 8;
constexpr uint8_t kPngSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A PNG's 32-bit fields (chunk lengths, the header's sides, CRCs) are
// written most significant byte first.
inline uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The largest width or height taken: a GIF frame's.
constexpr uint32_t kMaxPngSide = 0xFFFF;
// The most pixels a PNG frame may have: 64 Mi pixels (8192 x 8192), 256 MiB
// once decoded to RGBA.
constexpr int64_t kMaxPngPixels = int64_t{1} << 26;

// What the IHDR chunk says.
struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;    // 1, 2, 4, 8 or 16
    int colorType = 0;   // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
    bool interlaced = false;
};

// One PNG as ReadPng keeps it: the signature and the chunks the picture
// needs, as they were in the file.
struct PngFile {
    PngHeader header;
    std::vector<uint8_t> bytes;
};

// The inflated size of a picture's image data: its filtered rows (a filter
// byte and the packed samples of each), or for Adam7 the rows of its seven
// passes.
uint64_t RawSize(const PngHeader& header);

// Whether the bytes start with the PNG signature.
bool IsPngSignature(const uint8_t* bytes, size_t size);

// Reads the signature and the IHDR chunk and checks the size against the
// limits. The error's input is name.
Status ReadPngHeader(InStream& input, const std::string& name, PngHeader& header);

// Reads one PNG, from its signature to its IEND chunk, into png. Errors:
// truncated (the input ends before IEND), damaged data (a bad CRC, a chunk
// longer than the format allows, no IHDR first, more image data than the
// size can need), frame out of range (a size beyond the limits).
Status ReadPng(InStream& input, const std::string& name, PngFile& png);

// Decodes a PNG that ReadPng read into header.width x header.height RGBA
// pixels, 8 bits each, rows without gaps: 16-bit samples keep their high
// byte, grey is spread to red, green and blue, palettes and low bit depths
// are expanded, tRNS makes its colour (or index) transparent, and a picture
// without alpha is opaque. Gamma and colour profiles are not applied.
// Image data that inflates beyond the picture is refused.
Status DecodePng(const PngFile& png, const std::string& name, ByteBuffer& rgba);

// DecodePng into memory of the caller's, header.width x header.height x 4
// bytes.
Status DecodePngInto(const PngFile& png, const std::string& name, uint8_t* rgba);

}  // namespace flipreel
