/*
 * Builds PNG files from a PngSpec and predicts what a decoder should make of them. Samples are
 * held per pixel and channel, packed row by row behind a filter byte of 0, split into the seven
 * interlace passes when asked, and deflated with zlib. Each part is wrapped in a chunk with its
 * CRC. ExpectedRgba converts the same spec into 8-bit RGBA, and ShownAsGif reduces that RGBA to
 * the all-or-nothing alpha of a GIF canvas, so tests can compare decoded output against both.
 */
#include "support/png_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void Put32(Bytes& out, uint32_t value) {
    // Big-endian, as PNG requires: 0x0102 is written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// One row of samples packed at depth (high bits first below 8, big-endian at 16).
Bytes PackRow(const uint16_t* samples, size_t count, int depth) {
    Bytes row;
    // Depth 16 writes the high byte first. Depth 8 writes only the low byte.
    if (depth >= 8) {
        for (size_t i = 0; i < count; ++i) {
            if (depth == 16) row.push_back(static_cast<uint8_t>(samples[i] >> 8));
            row.push_back(static_cast<uint8_t>(samples[i] & 0xFF));
        }
        return row;
    }
    int bits = 0;
    uint8_t byte = 0;
    for (size_t i = 0; i < count; ++i) {
        // Samples fill each byte from its high bits. At depth 2, the first sample is shifted by 6,
        // so a sample of 3 gives 0xC0, and the next sample is shifted by 4.
        byte = static_cast<uint8_t>(byte | samples[i] << (8 - depth - bits));
        bits += depth;
        if (bits == 8) {
            row.push_back(byte);
            byte = 0;
            bits = 0;
        }
    }
    // A row that ends inside a byte keeps its low bits zero: 3 samples at depth 2 fill 6 bits of a
    // single byte.
    if (bits > 0) row.push_back(byte);
    return row;
}

uint8_t To8(uint16_t sample, int depth) {
    // Depth 16 keeps the high byte. Smaller depths scale to 0..255, so at depth 4 a value of 15
    // gives 255 and 8 gives 136.
    if (depth == 16) return static_cast<uint8_t>(sample >> 8);
    return static_cast<uint8_t>(sample * 255 / ((1 << depth) - 1));
}

uint16_t Get16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

}  // namespace

int PngChannels(int colorType) {
    switch (colorType) {
    case kPngRgb: return 3;
    case kPngGreyAlpha: return 2;
    case kPngRgba: return 4;
    // Grey and indexed images carry one sample per pixel.
    default: return 1;
    }
}

Bytes PngChunk(const std::string& type, const Bytes& data) {
    Bytes chunk;
    Put32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, which is why the first 4 bytes are
    // skipped.
    uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    Put32(chunk, static_cast<uint32_t>(crc));
    return chunk;
}

Bytes PngHeaderData(const PngSpec& spec) {
    Bytes data;
    Put32(data, spec.width);
    Put32(data, spec.height);
    data.push_back(static_cast<uint8_t>(spec.bitDepth));
    data.push_back(static_cast<uint8_t>(spec.colorType));
    data.push_back(0);  // deflate
    data.push_back(0);  // adaptive filtering
    data.push_back(spec.interlaced ? 1 : 0);
    return data;
}

Bytes PngImageData(const PngSpec& spec) {
    const size_t channels = static_cast<size_t>(PngChannels(spec.colorType));
    Bytes raw;
    // Adds one pass. Samples are stored row-major with channels per pixel, and each kept pixel's
    // channels are copied in order.
    auto addRows = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
        for (uint32_t y = y0; y < spec.height; y += dy) {
            std::vector<uint16_t> row;
            for (uint32_t x = x0; x < spec.width; x += dx) {
                const size_t at = (size_t{y} * spec.width + x) * channels;
                row.insert(row.end(), spec.samples.begin() + at, spec.samples.begin() + at + channels);
            }
            // When x0 is at or beyond the width, every row of the pass is empty. A pass that is
            // empty writes no filter bytes at all; for example, an image 1 pixel wide skips the
            // passes that start at x 4, 2 and 1.
            if (row.empty()) return;  // an empty pass has no rows
            raw.push_back(0);         // filter: none
            const Bytes packed = PackRow(row.data(), row.size(), spec.bitDepth);
            raw.insert(raw.end(), packed.begin(), packed.end());
        }
    };
    if (spec.interlaced) {
        // The Adam7 passes, given as start column and row with their column and row steps.
        const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
        const uint32_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int pass = 0; pass < 7; ++pass) addRows(x0[pass], y0[pass], dx[pass], dy[pass]);
    } else {
        addRows(0, 0, 1, 1);
    }
    // compressBound gives the worst-case size. compress2 writes a zlib stream at level 9 and sets
    // size to the length it actually used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    packed.resize(size);
    return packed;
}

Bytes EncodePng(const PngSpec& spec) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto append = [&png](const Bytes& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    append(PngChunk("IHDR", PngHeaderData(spec)));
    // extraChunks is appended as given, between IHDR and PLTE.
    append(spec.extraChunks);
    if (!spec.palette.empty()) {
        Bytes plte;
        for (const Rgb& c : spec.palette) plte.insert(plte.end(), {c.red, c.green, c.blue});
        append(PngChunk("PLTE", plte));
    }
    if (!spec.trns.empty()) append(PngChunk("tRNS", spec.trns));
    append(PngChunk("IDAT", PngImageData(spec)));
    append(PngChunk("IEND", {}));
    return png;
}

Bytes PngWithImageData(uint32_t width, uint32_t height, const Bytes& imageData) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The IDAT data is used as given, so the caller controls the compressed stream. The header
    // takes PngSpec's default depth and colour type.
    for (const Bytes& chunk : {PngChunk("IHDR", PngHeaderData(spec)), PngChunk("IDAT", imageData), PngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

PngSpec PatternPng(uint32_t width, uint32_t height, int colorType, int bitDepth, int seed) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    const int channels = PngChannels(colorType);
    const uint32_t top = (1u << bitDepth) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Steps through the range, differently per channel; alpha
                // runs from 0 to full so that both sides of one half show.
                const uint32_t step = (x * 7 + y * 13 + static_cast<uint32_t>(c * 5 + seed)) * 2654435761u >> 7;
                spec.samples.push_back(static_cast<uint16_t>(step % (top + 1)));
            }
        }
    }
    if (colorType == kPngIndexed) {
        // The palette has one entry per index, 2^depth in all. The byte casts wrap, so at depth 8
        // the entries repeat colour values.
        for (uint32_t i = 0; i <= top; ++i) {
            spec.palette.push_back(Rgb{static_cast<uint8_t>(i * 37 + 5), static_cast<uint8_t>(255 - i * 11),
                                       static_cast<uint8_t>(i * 91 + seed)});
        }
        // Index 0 is opaque, 1 is fully transparent and 2 is half transparent. At depth 1 only two
        // indices exist, so the list is cut to two.
        spec.trns = {255, 0, 100};
        if (top < 2) spec.trns.resize(top + 1);
    }
    return spec;
}

PngSpec RgbaPng(uint32_t width, uint32_t height, const std::vector<Rgba>& pixels) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    // Four samples per pixel in red, green, blue, alpha order. The colour type and depth are left
    // at PngSpec's defaults.
    for (const Rgba& p : pixels) spec.samples.insert(spec.samples.end(), {p.red, p.green, p.blue, p.alpha});
    return spec;
}

std::vector<Rgba> ExpectedRgba(const PngSpec& spec) {
    const size_t channels = static_cast<size_t>(PngChannels(spec.colorType));
    const int d = spec.bitDepth;
    std::vector<Rgba> out;
    for (size_t p = 0; p < size_t{spec.width} * spec.height; ++p) {
        const uint16_t* s = spec.samples.data() + p * channels;
        Rgba px;
        switch (spec.colorType) {
        case kPngGrey:
            px = {To8(s[0], d), To8(s[0], d), To8(s[0], d), 255};
            // A grey tRNS is one big-endian 16-bit value, compared with the raw sample before
            // scaling.
            if (spec.trns.size() == 2 && Get16(spec.trns, 0) == s[0]) px.alpha = 0;
            break;
        case kPngRgb:
            px = {To8(s[0], d), To8(s[1], d), To8(s[2], d), 255};
            if (spec.trns.size() == 6 && Get16(spec.trns, 0) == s[0] && Get16(spec.trns, 2) == s[1] &&
                Get16(spec.trns, 4) == s[2]) {
                px.alpha = 0;
            }
            break;
        case kPngIndexed: {
            // at() throws for an index beyond the palette. Indices past the end of tRNS stay
            // opaque.
            const Rgb& c = spec.palette.at(s[0]);
            px = {c.red, c.green, c.blue, s[0] < spec.trns.size() ? spec.trns[s[0]] : uint8_t{255}};
            break;
        }
        case kPngGreyAlpha:
            px = {To8(s[0], d), To8(s[0], d), To8(s[0], d), To8(s[1], d)};
            break;
        default:
            // The default case is RGBA, the only colour type with four channels.
            px = {To8(s[0], d), To8(s[1], d), To8(s[2], d), To8(s[3], d)};
            break;
        }
        out.push_back(px);
    }
    return out;
}

std::vector<Rgba> ShownAsGif(const std::vector<Rgba>& rgba) {
    std::vector<Rgba> shown;
    // Alpha below 128 becomes the all-zero pixel of a cleared canvas, and the rest becomes opaque
    // with its colour kept: alpha 127 gives {0, 0, 0, 0}, while 128 keeps its colour at alpha 255.
    for (const Rgba& p : rgba) shown.push_back(p.alpha < 128 ? Rgba{} : Rgba{p.red, p.green, p.blue, 255});
    return shown;
}
