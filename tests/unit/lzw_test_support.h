// Helpers for the LZW codec's tests: hand-built code streams, our decoder and
// encoder over memory streams, and giflib as an independent peer.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "lzw/lzw.h"
#include "support/giflib_reader.h"
#include "support/streams.h"

namespace lzwtest {

using Bytes = std::vector<uint8_t>;

// Packs codes into GIF image data: the minimum code size byte, sub-blocks of
// at most blockSize bytes, and the block terminator unless terminate is
// false. Widths follow GIF's rule as a plain decoder tracks it: start at
// minCodeSize + 1; every code but the first after a clear fills one slot
// while slots remain, and the code after the one that fills slot 2^w - 1 is
// w + 1 bits wide, up to 12.
inline Bytes PackCodes(int minCodeSize, const std::vector<int>& codes, int blockSize = 255,
                       bool terminate = true) {
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1;
    int nextSlot = clear + 2;
    bool first = true;
    Bytes data;
    uint32_t bits = 0;
    int bitCount = 0;
    for (int code : codes) {
        bits |= static_cast<uint32_t>(code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            data.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            bitCount -= 8;
        }
        if (code == clear) {
            width = minCodeSize + 1;
            nextSlot = clear + 2;
            first = true;
        } else if (code != clear + 1) {
            if (!first && nextSlot < 4096) {
                ++nextSlot;
                if (nextSlot == 1 << width && width < 12) ++width;
            }
            first = false;
        }
    }
    if (bitCount > 0) data.push_back(static_cast<uint8_t>(bits));
    Bytes out = ImageData(static_cast<uint8_t>(minCodeSize), data, static_cast<size_t>(blockSize));
    if (!terminate) out.pop_back();
    return out;
}

struct Decoded {
    Bytes raster;
    flipreel::LzwResult result;
    int nextByte;  // the first byte the decoder left unread, or kEndOfFile
};

// What follows image data in the tests' streams: the trailer, as after a
// file's last image. The decoder reads up to and including the block
// terminator, so the trailer is the first byte it leaves.
constexpr int kTrailer = 0x3B;

inline Bytes Followed(const Bytes& data) {
    Bytes followed = data;
    followed.push_back(static_cast<uint8_t>(kTrailer));
    return followed;
}

// Runs our decoder over data into a zeroed raster of the given shape.
inline Decoded Decode(const Bytes& data, const flipreel::LzwRaster& shape, const flipreel::Log& log) {
    MemorySource source(data);
    Decoded decoded;
    decoded.raster.assign(static_cast<size_t>(std::max<int64_t>(shape.width, 0) * std::max<int64_t>(shape.height, 0)),
                          0);
    decoded.result = flipreel::LzwDecodeImage(source.in, decoded.raster.data(), shape, log);
    decoded.nextByte = flipreel::StreamGetByte(source.in);
    return decoded;
}

// The same into a raster of width x height, with a log that keeps its texts:
// valid data makes none at debug level 0.
inline Decoded Decode(const Bytes& data, int width, int height, bool interlaced = false) {
    CollectedMessages quiet;
    Decoded decoded = Decode(data, flipreel::LzwRaster{width, height, interlaced}, quiet.log(0, 0));
    EXPECT_EQ(quiet.text, "");
    return decoded;
}

// Runs our encoder over a raster; answers the image data with the block
// terminator that the caller of the encoder adds.
inline Bytes Encode(const Bytes& raster, int bitsPerPixel, const flipreel::Log& log,
                    const Bytes* alternatives = nullptr,
                    flipreel::LzwFullTable full = flipreel::LzwFullTable::kClear) {
    MemorySink sink;
    flipreel::LzwResult result =
        flipreel::LzwEncodeImage(sink.out, raster.data(), bitsPerPixel, static_cast<int64_t>(raster.size()), log,
                                 alternatives != nullptr ? alternatives->data() : nullptr, full);
    Bytes data = sink.Written();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(sink.out.error, 0);
    data.push_back(flipreel::kBlockTerminator);
    return data;
}

// The same with a log that keeps its texts: the encoder makes none at debug
// level 0.
inline Bytes Encode(const Bytes& raster, int bitsPerPixel,
                    flipreel::LzwFullTable full = flipreel::LzwFullTable::kClear) {
    CollectedMessages quiet;
    Bytes data = Encode(raster, bitsPerPixel, quiet.log(0, 0), nullptr, full);
    EXPECT_EQ(quiet.text, "");
    return data;
}

// The rows of an image in the order its data holds them.
inline std::vector<int> RowOrder(int height, bool interlaced) {
    if (interlaced) return InterlacedRows(height);
    std::vector<int> rows;
    for (int row = 0; row < height; ++row) rows.push_back(row);
    return rows;
}

// giflib's write callback: appends to the Bytes that UserData points to.
inline int GiflibWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* file = static_cast<Bytes*>(gif->UserData);
    file->insert(file->end(), bytes, bytes + n);
    return n;
}

// Wraps image data into a one-image GIF with a grey global table.
inline Bytes WrapInGif(const Bytes& imageData, int width, int height, int bitsPerPixel, bool interlaced) {
    FixtureGif gif = OneFrameGif(width, height, GreyTable(1 << std::max(bitsPerPixel, 1)), {});
    gif.frames[0].interlaced = interlaced;
    gif.frames[0].rawData = imageData;
    return BuildGif(gif);
}

// What giflib made of image data: the raster in display order, or ok false
// and giflib's reason.
struct GiflibRaster {
    bool ok = false;
    std::string error;
    Bytes raster;
};

// Decodes image data with giflib, through the tests' GIF reader.
inline GiflibRaster GiflibDecode(const Bytes& imageData, int width, int height, int bitsPerPixel, bool interlaced) {
    DecodedGif gif = DecodeGif(WrapInGif(imageData, width, height, bitsPerPixel, interlaced));
    GiflibRaster decoded;
    decoded.error = gif.error;
    if (!gif.ok || gif.frames.size() != 1) return decoded;
    decoded.ok = true;
    decoded.raster = gif.frames[0].indices;
    return decoded;
}

// Encodes a raster with giflib; answers its image data (minimum code size
// byte, sub-blocks, terminator).
inline Bytes GiflibEncode(const Bytes& raster, int width, int height, int bitsPerPixel, bool interlaced) {
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, GiflibWrite, &error);
    ColorMapObject* map = GifMakeMapObject(1 << bitsPerPixel, nullptr);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, bitsPerPixel, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    std::vector<int> rows = RowOrder(height, interlaced);
    for (int row : rows) {
        auto* line = const_cast<GifPixelType*>(raster.data() + static_cast<size_t>(row) * static_cast<size_t>(width));
        EGifPutLine(gif, line, width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    // Header, screen descriptor, global table, image descriptor; then the
    // image data up to the trailer.
    size_t at = 6 + 7 + 3 * (static_cast<size_t>(1) << bitsPerPixel) + 10;
    return Bytes(file.begin() + static_cast<long>(at), file.end() - 1);
}

struct Raster {
    std::string name;
    int width;
    int height;
    int bitsPerPixel;
    Bytes pixels;
};

// Rasters that exercise the codec's paths: noise at every pixel depth (short
// strings, many lists), flat areas (long strings), gradients (a mix), single
// pixels, and noise large enough for several table resets.
inline std::vector<Raster> TestRasters() {
    std::mt19937 random(12345);
    std::vector<Raster> rasters;
    auto noise = [&random](int width, int height, int bits) {
        Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (auto& p : pixels) p = static_cast<uint8_t>(random() & ((1u << bits) - 1));
        return pixels;
    };
    for (int bits = 1; bits <= 8; ++bits) {
        rasters.push_back({"noise" + std::to_string(bits), 37, 23, bits, noise(37, 23, bits)});
        rasters.push_back({"single" + std::to_string(bits), 1, 1, bits, {static_cast<uint8_t>((1u << bits) - 1)}});
    }
    rasters.push_back({"flat", 300, 200, 8, Bytes(300 * 200, 42)});
    rasters.push_back({"flat0", 64, 64, 1, Bytes(64 * 64, 0)});
    Bytes gradient(256 * 100);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 256; ++x) gradient[static_cast<size_t>(y * 256 + x)] = static_cast<uint8_t>((x + y) / 2);
    }
    rasters.push_back({"gradient", 256, 100, 8, gradient});
    rasters.push_back({"bigNoise8", 512, 400, 8, noise(512, 400, 8)});
    rasters.push_back({"bigNoise2", 700, 300, 2, noise(700, 300, 2)});
    Bytes blocks(400 * 300);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>((i / 7 + (random() % 3)) % 16);
    rasters.push_back({"blocks4", 400, 300, 4, blocks});
    return rasters;
}

}  // namespace lzwtest
