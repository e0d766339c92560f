/*
 * Builds GIF byte streams for tests from a FixtureGif description, together with helpers that make
 * the pieces such streams are built from. Build writes the header and logical screen descriptor
 * and the optional global table. For each frame it writes the extension blocks given before it,
 * the image descriptor, an optional local table, and the image data. The image data is either raw
 * bytes supplied by the test or the frame's pixels encoded by EncodeUncompressed as one code per
 * pixel, with clear codes often enough that the code width never grows. BuildGif and FrameOffset
 * share Build, and FrameOffset also records where each image separator lands. The file helpers
 * report problems as gtest failures and let the test continue.
 */
#include "support/gif_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gif/format.h"

using namespace flipreel;

namespace {

// Screen and image sizes, positions and delays are 16-bit little-endian fields.
void PutWord(Bytes& out, int value) {
    // The low byte comes first. For example, 300 is written as 0x2C, 0x01.
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// The 3-bit size field n of a table with 2^(n+1) entries that holds entries.
int TableSizeField(size_t entries) {
    // This finds the smallest field whose table, 2 << field entries, holds them all, capped at
    // kTableSizeMask. For example, 4 entries give field 1 (4 slots), 5 give field 2 (8 slots), and
    // 0, 1 or 2 give field 0.
    int field = 0;
    while (field < kTableSizeMask && (size_t{2} << field) < entries) ++field;
    return field;
}

// Writes the table padded with black to 2^(field+1) entries.
void PutTable(Bytes& out, const std::vector<Rgb>& table) {
    // The table is padded with black up to the count its size field announces. For example, a
    // 3-entry table is written as 4 entries, the last one black.
    int count = ColorCount(TableSizeField(table.size()));
    for (int i = 0; i < count; ++i) {
        Rgb c = i < static_cast<int>(table.size()) ? table[i] : Rgb{0, 0, 0};
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }
}

// Least-significant-bit-first packing of codes, as GIF's LZW stores them.
struct BitPacker {
    Bytes bytes;
    // Bits that do not yet fill a byte. Each new code is placed above the bits already waiting.
    uint32_t pending = 0;
    int pendingBits = 0;
    // Codes here are at most 9 bits wide and fewer than 8 bits wait before each call, so pending
    // never overflows 32 bits. For example, Put(4,3) then Put(1,3) gives pending 4 | 1 << 3 = 12
    // with 6 bits, and no byte is written yet.
    void Put(int code, int width) {
        pending |= static_cast<uint32_t>(code) << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            bytes.push_back(static_cast<uint8_t>(pending & 0xFF));
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    // The last partial byte is written with its unused high bits zero. The packer is reset so it
    // can be reused.
    void Finish() {
        if (pendingBits > 0) bytes.push_back(static_cast<uint8_t>(pending & 0xFF));
        pending = 0;
        pendingBits = 0;
    }
};

Bytes FramePixelsInFileOrder(const FixtureFrame& frame) {
    // Interlaced frames are stored in pass order. The bounds check skips any pixels missing from a
    // short pixel vector instead of reading past it.
    if (!frame.interlaced) return frame.pixels;
    Bytes ordered;
    ordered.reserve(frame.pixels.size());
    for (int y : InterlacedRows(frame.height)) {
        size_t start = static_cast<size_t>(y) * frame.width;
        for (int x = 0; x < frame.width && start + x < frame.pixels.size(); ++x)
            ordered.push_back(frame.pixels[start + x]);
    }
    return ordered;
}

// Starts from the padded size of the frame's table, or the global one if the frame has none. That
// count is raised to cover the largest pixel index plus one. The result is the smallest bit count
// from 2 to 8 whose 2^bits covers that count. For example, a 4-entry table with pixels 0 to 3
// gives 2, and a pixel of 200 with the same table gives 8.
int DerivedMinCodeSize(const FixtureGif& gif, const FixtureFrame& frame) {
    size_t entries = !frame.localTable.empty() ? frame.localTable.size() : gif.globalTable.size();
    size_t colors = entries == 0 ? 0 : static_cast<size_t>(ColorCount(TableSizeField(entries)));
    for (uint8_t p : frame.pixels) colors = std::max(colors, static_cast<size_t>(p) + 1);
    int bits = 2;  // GIF's smallest minimum code size
    while (bits < 8 && (size_t{1} << bits) < colors) ++bits;
    return bits;
}

void PutFrame(Bytes& out, const FixtureGif& gif, const FixtureFrame& frame) {
    // Blocks such as a graphic control extension are written ahead of the image separator, in the
    // given order.
    for (const Bytes& block : frame.blocksBefore) out.insert(out.end(), block.begin(), block.end());
    out.push_back(kImageSeparator);
    PutWord(out, frame.left);
    PutWord(out, frame.top);
    PutWord(out, frame.width);
    PutWord(out, frame.height);
    uint8_t packed = frame.interlaced ? kInterlaceFlag : 0;
    if (!frame.localTable.empty())
        packed |= kLocalTableFlag | static_cast<uint8_t>(TableSizeField(frame.localTable.size()));
    out.push_back(packed);
    if (!frame.localTable.empty()) PutTable(out, frame.localTable);
    // Raw data replaces all the image data, including the minimum code size byte. This lets tests
    // write damaged or unusual data.
    if (frame.rawData) {
        out.insert(out.end(), frame.rawData->begin(), frame.rawData->end());
    } else {
        // A positive minCodeSize on the frame overrides the derived size.
        int minCodeSize = frame.minCodeSize > 0 ? frame.minCodeSize : DerivedMinCodeSize(gif, frame);
        Bytes data = EncodeUncompressed(FramePixelsInFileOrder(frame), minCodeSize);
        out.insert(out.end(), data.begin(), data.end());
    }
}

// Builds the file and notes where each frame's image separator stands.
Bytes Build(const FixtureGif& gif, std::vector<size_t>* frameOffsets) {
    Bytes out = {'G', 'I', 'F'};
    // The version is padded with spaces or cut to exactly three characters.
    for (size_t i = 0; i < 3; ++i) out.push_back(i < gif.version.size() ? gif.version[i] : ' ');
    PutWord(out, gif.width);
    PutWord(out, gif.height);
    // The colour resolution is shifted and masked so that a larger value cannot spill into the
    // other flags.
    uint8_t packed = static_cast<uint8_t>((gif.colorResolution << kColorResolutionShift) & kColorResolutionMask);
    if (gif.sortFlag) packed |= 0x08;  // sort flag of the logical screen descriptor
    if (!gif.globalTable.empty())
        packed |= kGlobalTableFlag | static_cast<uint8_t>(TableSizeField(gif.globalTable.size()));
    out.push_back(packed);
    out.push_back(gif.background);
    out.push_back(gif.aspect);
    if (!gif.globalTable.empty()) PutTable(out, gif.globalTable);
    for (const FixtureFrame& frame : gif.frames) {
        size_t before = out.size();
        PutFrame(out, gif, frame);
        if (frameOffsets) {
            size_t extensionBytes = 0;
            for (const Bytes& block : frame.blocksBefore) extensionBytes += block.size();
            // before is where the frame starts, so adding the length of its preceding blocks gives
            // the offset of the image separator itself.
            frameOffsets->push_back(before + extensionBytes);
        }
    }
    for (const Bytes& block : gif.blocksAfterFrames) out.insert(out.end(), block.begin(), block.end());
    // The trailer is optional, so tests can build files that end without one.
    if (gif.trailer) out.push_back(kTrailer);
    return out;
}

}  // namespace

Bytes BuildGif(const FixtureGif& gif) { return Build(gif, nullptr); }

// The single frame sits at 0,0 and is the size of the screen. Every other field keeps its default.
FixtureGif OneFrameGif(int width, int height, std::vector<Rgb> globalTable, std::vector<uint8_t> pixels) {
    FixtureGif gif;
    gif.width = width;
    gif.height = height;
    gif.globalTable = std::move(globalTable);
    FixtureFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::move(pixels);
    gif.frames.push_back(std::move(frame));
    return gif;
}

// The whole file is built only to learn the offsets. An index past the last frame records a
// failure and returns 0.
size_t FrameOffset(const FixtureGif& gif, size_t frameIndex) {
    std::vector<size_t> offsets;
    Build(gif, &offsets);
    EXPECT_LT(frameIndex, offsets.size()) << "FrameOffset: no such frame";
    return frameIndex < offsets.size() ? offsets[frameIndex] : 0;
}

Bytes EncodeUncompressed(const std::vector<uint8_t>& pixels, int minCodeSize) {
    EXPECT_TRUE(minCodeSize >= 2 && minCodeSize <= 8) << "EncodeUncompressed: minCodeSize " << minCodeSize;
    // A size outside 2 to 8 is reported, then clamped so that encoding can still finish.
    minCodeSize = std::clamp(minCodeSize, 2, 8);
    // For example, minCodeSize 2 gives clear 4, end 5, width 3 and two codes per clear. Pixels
    // 0,1,2,3 become codes 4,0,1,4,2,3,5. The first three pack into byte 0x44.
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    const int width = minCodeSize + 1;
    // After a clear code the table holds clearCode + 2 entries; every code but
    // the first adds one, and decoders widen their codes once it reaches
    // 2^width (some one code early). Sending clearCode - 2 codes per clear
    // keeps the table below that with room to spare.
    const int codesPerClear = clearCode - 2;

    BitPacker bits;
    int sinceClear = codesPerClear;  // a clear code starts the data
    for (uint8_t pixel : pixels) {
        // A pixel too large is reported and then masked below, so the stream stays well formed.
        EXPECT_LT(pixel, clearCode) << "EncodeUncompressed: pixel does not fit the code size";
        if (sinceClear == codesPerClear) {
            bits.Put(clearCode, width);
            sinceClear = 0;
        }
        bits.Put(pixel & (clearCode - 1), width);
        ++sinceClear;
    }
    // With no pixels there is still a clear code before the end code.
    if (pixels.empty()) bits.Put(clearCode, width);
    bits.Put(endCode, width);
    bits.Finish();

    return ImageData(static_cast<uint8_t>(minCodeSize), bits.bytes);
}

Bytes ImageData(uint8_t minCodeSize, const Bytes& packedCodes, size_t blockSize) {
    // The minimum code size byte comes first, followed by the packed codes as sub-blocks.
    Bytes out = {minCodeSize};
    Bytes blocks = SubBlocks(packedCodes, blockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

Bytes SubBlocks(const Bytes& data, size_t blockSize) {
    // Each sub-block is a length byte followed by up to blockSize bytes, and a zero terminator
    // ends the list. Empty data gives only the terminator. For example, 300 bytes at size 255 give
    // blocks of 255 and 45 bytes, 303 bytes in all.
    const size_t largest = kMaxSubBlock;
    EXPECT_TRUE(blockSize >= 1 && blockSize <= largest) << "SubBlocks: block size " << blockSize;
    blockSize = std::clamp(blockSize, size_t{1}, largest);
    Bytes out;
    for (size_t pos = 0; pos < data.size(); pos += blockSize) {
        size_t n = std::min(blockSize, data.size() - pos);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
    }
    out.push_back(kBlockTerminator);
    return out;
}

std::vector<int> InterlacedRows(int height) {
    // There are four passes: every 8th row from 0, every 8th from 4, every 4th from 2, and every
    // 2nd from 1. For example, height 5 gives rows 0, 4, 2, 1, 3.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    std::vector<int> rows;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    return rows;
}

Bytes Extension(uint8_t label, const Bytes& data) {
    Bytes out = {kExtensionIntroducer, label};
    Bytes blocks = SubBlocks(data);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

Bytes GraphicControl(int disposal, int delay, int transparent) {
    Bytes out = {kExtensionIntroducer, kGraphicControlLabel, kGraphicControlSize};
    // Disposal is kept to three bits before the shift. A negative transparent value leaves the
    // flag clear and writes index 0.
    uint8_t packed = static_cast<uint8_t>((disposal & 0x07) << kDisposalShift);
    if (transparent >= 0) packed |= kTransparentFlag;
    out.push_back(packed);
    PutWord(out, delay);
    out.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 0));
    out.push_back(kBlockTerminator);
    return out;
}

Bytes CommentExt(const std::string& text) {
    return Extension(kCommentLabel, Bytes(text.begin(), text.end()));
}

Bytes ApplicationExt(const std::string& identifier, const Bytes& data) {
    Bytes out = {kExtensionIntroducer, kApplicationLabel, kApplicationBlockSize};
    // The identifier is padded with spaces or cut to the fixed block size.
    for (size_t i = 0; i < kApplicationBlockSize; ++i)
        out.push_back(static_cast<uint8_t>(i < identifier.size() ? identifier[i] : ' '));
    Bytes blocks = SubBlocks(data);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

Bytes LoopExt(int count) {
    // The data is a sub-block id followed by the 16-bit loop count.
    Bytes data = {kLoopSubBlockId};
    PutWord(data, count);
    return ApplicationExt(kLoopApplicationId, data);
}

std::vector<Rgb> GreyTable(int entries) {
    std::vector<Rgb> table;
    for (int i = 0; i < entries; ++i) {
        // Greys are spaced evenly. For example, 4 entries give 0, 85, 170 and 255. A single entry
        // is black.
        auto v = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        table.push_back({v, v, v});
    }
    return table;
}

std::vector<Rgb> RampTable(int entries) {
    std::vector<Rgb> table;
    for (int i = 0; i < entries; ++i) {
        // Red rises, green falls, blue keeps a fixed offset from red: never grey.
        auto red = static_cast<uint8_t>(i);
        auto green = static_cast<uint8_t>(255 - i);
        auto blue = static_cast<uint8_t>((i + 64) & 0xFF);
        table.push_back({red, green, blue});
    }
    return table;
}

std::vector<Rgb> SolidTable(int entries, Rgb color) { return std::vector<Rgb>(entries, color); }

ColorTable TableOf(const std::vector<Rgb>& entries) {
    ColorTable table;
    table.sizeField = TableSizeField(entries.size());
    // Entries beyond the table's capacity are dropped. The size field is computed as PutTable
    // does.
    std::copy_n(entries.begin(), std::min(entries.size(), table.entries.size()), table.entries.begin());
    return table;
}

std::vector<uint8_t> PatternPixels(int width, int height, int colors, int seed) {
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>((x + y * width + seed) % colors));
    return pixels;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Failures are recorded with ADD_FAILURE and the test goes on, so a failed write shows up in the
// checks that follow.
void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ADD_FAILURE() << "cannot create " << path << ": " << std::strerror(errno);
        return;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition, so it always runs, even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadFileBytes(const std::string& path) {
    Bytes bytes;
    // A file that cannot be opened records a failure and gives empty bytes.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return bytes;
    }
    uint8_t buffer[64 * 1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // ferror separates a read error from the normal end of the file once fread returns 0.
    if (std::ferror(f)) ADD_FAILURE() << "cannot read " << path;
    std::fclose(f);
    return bytes;
}

void WriteFileText(const std::string& path, const std::string& text) {
    // The bytes are written as they are, with no newline translation.
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

std::string ReadFileText(const std::string& path) {
    Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}
