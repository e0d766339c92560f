// PNG files built in the tests, by a writer of their own (zlib and a CRC,
// nothing of the decoder under test), and the RGBA a correct decoder makes
// of them, worked out from the samples independently.
//
//   PngSpec spec = PatternPng(13, 11, kPngGrey, 4);  // 4-bit grey
//   spec.interlaced = true;
//   WriteFileBytes(dir.File("a.png"), EncodePng(spec));
//   std::vector<Rgba> want = ExpectedRgba(spec);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/giflib_reader.h"

// PNG colour types.
constexpr int kPngGrey = 0, kPngRgb = 2, kPngIndexed = 3, kPngGreyAlpha = 4, kPngRgba = 6;

struct PngSpec {
    uint32_t width = 0, height = 0;
    int bitDepth = 8;
    int colorType = kPngRgba;
    bool interlaced = false;
    std::vector<uint16_t> samples;  // width x height x channels, each below 2^bitDepth
    std::vector<Rgb> palette;       // PLTE, for indexed pictures
    Bytes trns;                     // tRNS data as written; empty: no tRNS chunk
    Bytes extraChunks;              // whole chunks written between IHDR and IDAT
};

int PngChannels(int colorType);

// A chunk as written: length, type, data, CRC.
Bytes PngChunk(const std::string& type, const Bytes& data);

// The IHDR data (13 bytes) of a spec.
Bytes PngHeaderData(const PngSpec& spec);

// The zlib data of the picture's filtered rows (each with filter byte 0, by
// Adam7 pass when interlaced).
Bytes PngImageData(const PngSpec& spec);

// Signature, IHDR, extra chunks, PLTE, tRNS, one IDAT, IEND.
Bytes EncodePng(const PngSpec& spec);

// Signature, IHDR of the given size (8-bit RGBA), imageData as one IDAT, IEND.
Bytes PngWithImageData(uint32_t width, uint32_t height, const Bytes& imageData);

// A picture of the given kind whose samples run through the whole range of
// the depth; indexed pictures get a palette of 2^depth colours and a tRNS
// making index 1 transparent and index 2 half transparent.
PngSpec PatternPng(uint32_t width, uint32_t height, int colorType, int bitDepth, int seed = 0);

// An 8-bit RGBA picture of pixels (width x height).
PngSpec RgbaPng(uint32_t width, uint32_t height, const std::vector<Rgba>& pixels);

// What the picture decodes to as 8-bit RGBA: 16-bit samples keep their high
// byte, lower depths are scaled to 0..255, grey spreads to red, green and
// blue, tRNS makes its colour (or alpha per index) transparent.
std::vector<Rgba> ExpectedRgba(const PngSpec& spec);

// How a GIF shows expected RGBA without a matte: alpha below 128
// transparent (all zero, as giflib_reader's canvas), the rest opaque.
std::vector<Rgba> ShownAsGif(const std::vector<Rgba>& rgba);
