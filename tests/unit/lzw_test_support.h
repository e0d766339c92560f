// Helpers for the LZW codec's tests: hand-built code streams, our decoder and
// encoder over temporary files, and giflib as an independent peer.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stream.h"
#include "lzw/lzw.h"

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
    Bytes out{static_cast<uint8_t>(minCodeSize)};
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(blockSize)) {
        size_t n = std::min(data.size() - at, static_cast<size_t>(blockSize));
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

struct Decoded {
    Bytes raster;
    int nextByte;  // the first byte the decoder left unread, or kEndOfFile
};

// Runs our decoder over data into a zeroed raster of width x height.
inline Decoded Decode(const Bytes& data, int width, int height, bool interlaced = false) {
    std::FILE* file = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), file);
    std::rewind(file);
    auto in = std::make_unique<InStream>();
    StreamAttachRead(*in, file);
    Decoded result;
    result.raster.assign(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    ImageDesc image{0, 0, width, height, 0, static_cast<uint8_t>(interlaced ? 0x40 : 0)};
    LzwDecodeImage(*in, result.raster.data(), image);
    result.nextByte = StreamGetByte(*in);
    StreamClose(*in);
    return result;
}

// Runs our encoder over a raster; answers the image data with the block
// terminator that the caller of the encoder adds.
inline Bytes Encode(const Bytes& raster, int bitsPerPixel) {
    std::FILE* file = std::tmpfile();
    auto out = std::make_unique<OutStream>();
    StreamAttach(*out, file);
    LzwEncodeImage(*out, raster.data(), bitsPerPixel, static_cast<int64_t>(raster.size()));
    StreamFlush(*out);
    std::fflush(file);
    Bytes data(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    size_t got = std::fread(data.data(), 1, data.size(), file);
    data.resize(got);
    std::fclose(file);
    data.push_back(0);
    return data;
}

// Rows of an interlaced image in the order they are stored (GIF89a
// appendix E).
inline std::vector<int> InterlacedRowOrder(int height) {
    std::vector<int> rows;
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int row = starts[pass]; row < height; row += steps[pass]) rows.push_back(row);
    }
    return rows;
}

// The rows of an image in the order its data holds them.
inline std::vector<int> RowOrder(int height, bool interlaced) {
    if (interlaced) return InterlacedRowOrder(height);
    std::vector<int> rows;
    for (int row = 0; row < height; ++row) rows.push_back(row);
    return rows;
}

struct MemoryFile {
    Bytes bytes;
    size_t pos = 0;
};

inline int GiflibRead(GifFileType* gif, GifByteType* dest, int n) {
    auto* file = static_cast<MemoryFile*>(gif->UserData);
    size_t take = std::min(static_cast<size_t>(n), file->bytes.size() - file->pos);
    std::memcpy(dest, file->bytes.data() + file->pos, take);
    file->pos += take;
    return static_cast<int>(take);
}

inline int GiflibWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* file = static_cast<MemoryFile*>(gif->UserData);
    file->bytes.insert(file->bytes.end(), bytes, bytes + n);
    return n;
}

// Wraps image data into a one-image GIF with a grey global table.
inline Bytes WrapInGif(const Bytes& imageData, int width, int height, int bitsPerPixel, bool interlaced) {
    int sizeField = std::max(bitsPerPixel, 1) - 1;
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    auto word = [&gif](int v) {
        gif.push_back(static_cast<uint8_t>(v & 0xFF));
        gif.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    word(width);
    word(height);
    gif.push_back(static_cast<uint8_t>(0x80 | 0x70 | sizeField));
    gif.push_back(0);
    gif.push_back(0);
    for (int i = 0; i < (2 << sizeField); ++i) gif.insert(gif.end(), 3, static_cast<uint8_t>(i));
    gif.push_back(0x2C);
    word(0);
    word(0);
    word(width);
    word(height);
    gif.push_back(interlaced ? 0x40 : 0);
    gif.insert(gif.end(), imageData.begin(), imageData.end());
    gif.push_back(0x3B);
    return gif;
}

// Decodes image data with giflib into a raster in display order; false when
// giflib refuses it.
inline bool GiflibDecode(const Bytes& imageData, int width, int height, int bitsPerPixel, bool interlaced,
                         Bytes& raster) {
    MemoryFile file{WrapInGif(imageData, width, height, bitsPerPixel, interlaced)};
    int error = 0;
    GifFileType* gif = DGifOpen(&file, GiflibRead, &error);
    if (gif == nullptr) return false;
    GifRecordType type;
    bool ok = DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
              DGifGetImageDesc(gif) == GIF_OK;
    raster.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::vector<int> rows = RowOrder(height, interlaced);
    for (int row : rows) {
        if (!ok) break;
        ok = DGifGetLine(gif, raster.data() + static_cast<size_t>(row) * static_cast<size_t>(width), width) == GIF_OK;
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// Encodes a raster with giflib; answers its image data (minimum code size
// byte, sub-blocks, terminator).
inline Bytes GiflibEncode(const Bytes& raster, int width, int height, int bitsPerPixel, bool interlaced) {
    MemoryFile file;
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
    return Bytes(file.bytes.begin() + static_cast<long>(at), file.bytes.end() - 1);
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
