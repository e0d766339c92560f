// The LZW decoder: hand-built code streams, giflib's output, damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "lzw/messages.h"
#include "unit/lzw_test_support.h"

namespace {

using flipreel::kEndOfFile;
using flipreel::LzwRaster;
using flipreel::LzwStatus;
using lzwtest::Bytes;
using lzwtest::Decode;
using lzwtest::Followed;
using lzwtest::kTrailer;
using lzwtest::PackCodes;

struct DecodeCase {
    const char* what;
    Bytes data;
    int width;
    int height;
    bool interlaced;
    Bytes expected;
};

// Each stream is followed by the trailer, which the decoder must leave unread.
TEST(LzwDecode, CodeStreams) {
    const DecodeCase cases[] = {
        {"the walk-through above the decoder", {0x02, 0x02, 0x8C, 0x53, 0x00}, 4, 1, false, {1, 1, 1, 1}},
        {"one pixel", PackCodes(8, {256, 7, 257}), 1, 1, false, {7}},
        {"no clear code at the start", PackCodes(2, {1, 2, 5}), 2, 1, false, {1, 2}},
        {"consecutive clear codes", PackCodes(2, {4, 4, 1, 4, 4, 2, 5}), 2, 1, false, {1, 2}},
        {"code for the slot being defined", PackCodes(2, {4, 3, 6, 5}), 3, 1, false, {3, 3, 3}},
        {"known multi-byte strings", PackCodes(2, {4, 1, 2, 6, 7, 5}), 7, 1, false, {1, 2, 1, 2, 2, 1, 0}},
        // Strings of earlier codes, copied from where they were written.
        {"strings built on strings", PackCodes(2, {4, 1, 2, 6, 7, 8, 5}), 9, 1, false, {1, 2, 1, 2, 2, 1, 1, 2, 2}},
        {"the slot being defined, three long", PackCodes(2, {4, 1, 2, 6, 8, 5}), 7, 1, false,
         {1, 2, 1, 2, 1, 2, 1}},
        {"a string cut at the raster's end", PackCodes(2, {4, 1, 2, 6, 5}), 3, 1, false, {1, 2, 1}},
        {"a clear code brings back 3-bit codes", PackCodes(2, {4, 0, 1, 2, 3, 0, 1, 2, 3, 4, 3, 5}), 9, 1, false,
         {0, 1, 2, 3, 0, 1, 2, 3, 3}},
        {"codes across 1-byte sub-blocks", PackCodes(2, {4, 0, 1, 2, 3, 6, 8, 5}, 1), 8, 1, false,
         {0, 1, 2, 3, 0, 1, 2, 3}},
        // Real files end their data this way; the rest of the raster stays 0.
        {"block terminator before the end code", PackCodes(2, {4, 1, 2, 3, 1}), 6, 1, false, {1, 2, 3, 1, 0, 0}},
        {"pixels beyond the raster are dropped", PackCodes(2, {4, 1, 2, 3, 0, 5}), 2, 1, false, {1, 2}},
        {"interlaced: extra rows leave row 0 alone", PackCodes(2, {4, 1, 1, 2, 2, 3, 3, 5}), 2, 2, true,
         {1, 1, 2, 2}},
        {"width 0", PackCodes(2, {4, 1, 2, 5}), 0, 3, true, {}},
        {"height 0", PackCodes(2, {4, 1, 2, 5}), 3, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = Decode(Followed(c.data), c.width, c.height, c.interlaced);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, c.expected);
        EXPECT_EQ(decoded.nextByte, kTrailer);
    }
}

// Minimum code size 12: 13-bit codes, none of which may name a slot past the
// 4096 roots. Such a code ends the image as an end code would (the codes
// after it are passed over), with a note on the log whatever the debug level.
TEST(LzwDecode, CodeBeyondTheTableEndsTheImage) {
    CollectedMessages messages;
    auto decoded =
        Decode(Followed(PackCodes(12, {4096, 65, 66, 8000, 67, 4097})), LzwRaster{4, 1, false}, messages.log(0, 0));
    EXPECT_TRUE(decoded.result.ok());
    EXPECT_EQ(decoded.raster, (Bytes{65, 66, 0, 0}));
    EXPECT_EQ(decoded.nextByte, kTrailer);
    // Clear code 0x1000, 13-bit codes from the start: the next width step at
    // 2 x 4096 - 1, never reached.
    EXPECT_EQ(messages.text, flipreel::Format(flipreel::kMsgBadCode, 8000) +
                                 flipreel::Format(flipreel::kMsgBadCodeState, 4096, 8191, 4097, 13));
}

// With minimum code size 8 the code after the one that fills slot 511 is 10
// bits wide, whether a known code filled it or a code naming slot 511 itself.
TEST(LzwDecode, CodesWidenAfterSlot511) {
    for (bool selfReference : {false, true}) {
        SCOPED_TRACE(selfReference ? "code 511 defines slot 511" : "a known code fills slot 511");
        std::vector<int> codes = {256, 0};
        Bytes expected = {0};
        const int roots = selfReference ? 253 : 254;  // entries 258 to 510, or to 511
        for (int i = 1; i <= roots; ++i) {
            codes.push_back(i);
            expected.push_back(static_cast<uint8_t>(i));
        }
        if (selfReference) {
            codes.push_back(511);
            expected.insert(expected.end(), {253, 253});
        }
        codes.insert(codes.end(), {200, 201, 257});  // 10 bits wide
        expected.insert(expected.end(), {200, 201});
        auto decoded = Decode(Followed(PackCodes(8, codes)), static_cast<int>(expected.size()), 1);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, expected);
        EXPECT_EQ(decoded.nextByte, kTrailer);
    }
}

// Once slot 4095 is filled the table stays full: codes go on at 12 bits
// with no entries until a clear code (a "deferred clear"). The codes are
// cut into short sub-blocks too.
TEST(LzwDecode, FullTableWithoutClearCode) {
    std::vector<int> codes = {256, 0};
    Bytes expected = {0};
    for (int i = 1; i <= 3838 + 100; ++i) {  // 3838 entries fill slots 258 to 4095
        codes.push_back(i % 256);
        expected.push_back(static_cast<uint8_t>(i % 256));
    }
    codes.push_back(4095);  // slot 4095: the 3837th and 3838th roots
    expected.insert(expected.end(), {3837 % 256, 3838 % 256});
    codes.insert(codes.end(), {300, 256, 9, 258, 257});  // 258 after the clear: the slot being defined
    expected.insert(expected.end(), {42, 43, 9, 9, 9});  // slot 300 is roots 42 and 43
    for (int blockSize : {255, 7}) {
        SCOPED_TRACE(blockSize);
        auto decoded = Decode(Followed(PackCodes(8, codes, blockSize)), static_cast<int>(expected.size()), 1);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, expected);
        EXPECT_EQ(decoded.nextByte, kTrailer);
    }
}

TEST(LzwDecode, DebugTraces) {
    CollectedMessages messages;
    const Bytes data = PackCodes(2, {4, 1, 2, 3, 0, 5});
    Decode(data, LzwRaster{2, 2, false}, messages.log(0, 1));
    Decode(data, LzwRaster{2, 2, true}, messages.log(0, 1));
    std::string reset = std::string(flipreel::kMsgClearingTable) + flipreel::kMsgInitingTable;
    // Data that starts with a clear code resets the table twice.
    EXPECT_EQ(messages.text, reset + reset + " picI = 4\n" + reset + reset + " picI = 0\n");
}

// giflib's encoder, interlaced or not, into our decoder.
TEST(LzwDecode, DecodesGiflibOutput) {
    for (const auto& r : lzwtest::TestRasters()) {
        SCOPED_TRACE(r.name);
        Bytes data = lzwtest::GiflibEncode(r.pixels, r.width, r.height, r.bitsPerPixel, false);
        auto decoded = Decode(Followed(data), r.width, r.height);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, r.pixels);
        EXPECT_EQ(decoded.nextByte, kTrailer);
    }
}

TEST(LzwDecode, InterlacedRowsLandInDisplayOrder) {
    for (int height = 1; height <= 9; ++height) {
        SCOPED_TRACE(height);
        const int width = 5;
        Bytes raster(static_cast<size_t>(width * height));
        for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i / width * 16 + i % width);
        Bytes data = lzwtest::GiflibEncode(raster, width, height, 8, true);
        auto decoded = Decode(data, width, height, true);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, raster);
    }
}

// Whatever lies between the end code and the block terminator is passed
// over, so that the input stands after the image data; data that ends after
// the end code, terminator or not, has lost nothing of the image.
TEST(LzwDecode, AfterTheEndCode) {
    const Bytes unterminated = PackCodes(2, {4, 1, 2, 5}, 255, false);
    const Bytes trailingCodes = PackCodes(2, {4, 1, 2, 5, 3, 3, 3, 3, 3, 3}, 255, false);
    Bytes extraSubBlock = unterminated;
    extraSubBlock.insert(extraSubBlock.end(), {3, 0xAA, 0xBB, 0xCC, 0});
    Bytes trailingCodesTerminated = trailingCodes;
    trailingCodesTerminated.push_back(0);
    const struct {
        const char* what;
        Bytes data;
        int nextByte;
    } cases[] = {
        {"codes after the end code in its sub-block", Followed(trailingCodesTerminated), kTrailer},
        {"a sub-block after the one with the end code", Followed(extraSubBlock), kTrailer},
        {"no block terminator", unterminated, kEndOfFile},
        {"the sub-block of the end code cut short", Bytes(trailingCodes.begin(), trailingCodes.end() - 2),
         kEndOfFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = Decode(c.data, 2, 1);
        EXPECT_TRUE(decoded.result.ok());
        EXPECT_EQ(decoded.raster, (Bytes{1, 2}));
        EXPECT_EQ(decoded.nextByte, c.nextByte);
    }
}

struct RefusalCase {
    const char* what;
    Bytes data;
    LzwStatus status;
    int detail;  // the code size or code named, where the status has one
};

TEST(LzwDecode, DamagedDataIsRefused) {
    const RefusalCase cases[] = {
        {"nothing at all", {}, LzwStatus::kNoMinCodeSize, 0},
        {"minimum code size 13", {13, 1, 0, 0}, LzwStatus::kBadMinCodeSize, 13},
        {"minimum code size 255", {255, 1, 0, 0}, LzwStatus::kBadMinCodeSize, 255},
        {"first code not a root", PackCodes(2, {4, 6, 5}), LzwStatus::kFirstCodeNotRoot, 6},
        {"first code after a clear not a root", PackCodes(2, {4, 1, 2, 6, 4, 7, 5}), LzwStatus::kFirstCodeNotRoot,
         7},
        {"first code of data without a clear code", PackCodes(2, {7, 5}), LzwStatus::kFirstCodeNotRoot, 7},
        // After one root, slot 6 is the one being defined: 7 names nothing.
        {"a code beyond the slot being defined", PackCodes(2, {4, 1, 7, 5}), LzwStatus::kBadCode, 7},
        {"the same once the codes are 4 bits wide", PackCodes(2, {4, 1, 2, 3, 1, 6, 12, 5}), LzwStatus::kBadCode,
         12},
        {"data ends inside a sub-block", {2, 5, 0x8C}, LzwStatus::kTruncated, 0},
        {"data ends where a count is due", PackCodes(2, {4, 1, 2, 3}, 255, false), LzwStatus::kTruncated, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = Decode(c.data, 8, 8);
        EXPECT_EQ(decoded.result.status, c.status);
        EXPECT_EQ(decoded.result.detail, c.detail);
    }
}

// The caller may refuse minimum code sizes its colour tables cannot use:
// the limit itself is accepted, the size above it refused and named.
TEST(LzwDecode, CallerLimitsTheMinimumCodeSize) {
    LzwRaster shape{1, 1, false};
    shape.maxMinCodeSize = 8;
    CollectedMessages messages;
    auto atLimit = Decode(PackCodes(8, {256, 7, 257}), shape, messages.log(0, 0));
    EXPECT_TRUE(atLimit.result.ok());
    EXPECT_EQ(atLimit.raster, Bytes{7});
    auto aboveLimit = Decode(PackCodes(9, {512, 7, 513}), shape, messages.log(0, 0));
    EXPECT_EQ(aboveLimit.result.status, LzwStatus::kBadMinCodeSize);
    EXPECT_EQ(aboveLimit.result.detail, 9);
    EXPECT_EQ(aboveLimit.raster, Bytes{0});
}

// Every prefix of valid data that stops before the end code is refused as
// truncated (or as missing its code size), never with a crash or a silent
// success; every prefix that holds the end code gives the whole image.
TEST(LzwDecode, EveryTruncationIsReported) {
    Bytes data = PackCodes(2, {4, 0, 1, 2, 3, 6, 8, 10, 12, 4, 1, 1, 6, 5});
    Bytes raster = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0, 1, 1, 1, 1};
    const size_t lastDataByte = data.size() - 2;  // the end code ends in it
    for (size_t length = 0; length <= data.size(); ++length) {
        SCOPED_TRACE(length);
        auto decoded = Decode(Bytes(data.begin(), data.begin() + static_cast<long>(length)), 19, 1);
        if (length > lastDataByte) {
            EXPECT_TRUE(decoded.result.ok());
            EXPECT_EQ(decoded.raster, raster);
        } else {
            EXPECT_EQ(decoded.result.status, length == 0 ? LzwStatus::kNoMinCodeSize : LzwStatus::kTruncated);
        }
    }
}

// The walk reads the data as the decoder does, without a raster: the same
// status, detail and pixel count, on valid data, damaged data and prefixes
// of it, and for valid data the same stop.
TEST(LzwWalk, AgreesWithTheDecoder) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"walk-through", {0x02, 0x02, 0x8C, 0x53, 0x00}},
        {"slot being defined", PackCodes(2, {4, 3, 6, 7, 8, 5})},
        {"terminator before the end code", PackCodes(2, {4, 1, 2, 3, 1})},
        {"code beyond the table", PackCodes(2, {4, 1, 2, 6, 9, 5})},
        {"first code not a root", PackCodes(2, {4, 1, 4, 7, 5})},
        {"pixels beyond the raster", PackCodes(2, {4, 1, 2, 3, 0, 1, 2, 3, 0, 5})},
        {"minimum code size 12", PackCodes(12, {4096, 65, 66, 8000, 67, 4097})},
    };
    // A slot the table held before a clear code names no string after it,
    // wherever it falls among the codes read together.
    for (int before = 0; before < 6; ++before) {
        std::vector<int> codes = {256};
        for (int i = 0; i < 40; ++i) codes.push_back(65 + i % 3);
        codes.push_back(256);
        for (int i = 0; i <= before; ++i) codes.push_back(65 + i % 3);
        codes.push_back(290);
        codes.push_back(257);
        inputs.push_back({"old slot after a clear, " + std::to_string(before) + " codes in", PackCodes(8, codes)});
    }
    for (const auto& r : lzwtest::TestRasters()) {
        inputs.push_back({r.name, lzwtest::GiflibEncode(r.pixels, r.width, r.height, r.bitsPerPixel, false)});
        inputs.push_back({r.name + " (ours)", lzwtest::Encode(r.pixels, r.bitsPerPixel)});
        // Coding on with a full table: codes read while no string is added.
        inputs.push_back({r.name + " (full table kept)",
                          lzwtest::Encode(r.pixels, r.bitsPerPixel, flipreel::LzwFullTable::kKeepWhilePays)});
    }
    CollectedMessages messages;
    for (const auto& [name, whole] : inputs) {
        SCOPED_TRACE(name);
        // Every prefix of short data, some sixty of long data, and the whole.
        std::vector<size_t> lengths;
        const size_t step = std::max<size_t>(1, whole.size() / 61);
        for (size_t length = 0; length < whole.size(); length += step) lengths.push_back(length);
        lengths.push_back(whole.size());
        for (size_t length : lengths) {
            const Bytes data = Followed(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
            const LzwRaster shape{8, 4, false};
            auto decoded = Decode(data, shape, messages.log(0, 0));
            MemorySource source(data);
            const flipreel::LzwResult walked = flipreel::LzwWalkImage(source.in, shape, messages.log(0, 0));
            EXPECT_EQ(walked.status, decoded.result.status) << length;
            EXPECT_EQ(walked.detail, decoded.result.detail) << length;
            EXPECT_EQ(walked.pixels, decoded.result.pixels) << length;
            // Damaged data fails the run: where the input stands after it is
            // of no account.
            if (decoded.result.ok()) {
                EXPECT_EQ(flipreel::StreamGetByte(source.in), decoded.nextByte) << length;
            }
        }
    }
}

TEST(LzwWalk, CountsThePixelsTheCodesGive) {
    const struct {
        const char* what;
        Bytes data;
        int64_t pixels;
    } cases[] = {
        {"four roots", PackCodes(2, {4, 1, 2, 3, 0, 5}), 4},
        {"strings of 2 and 3", PackCodes(2, {4, 1, 2, 6, 8, 5}), 7},
        {"nothing before the end code", PackCodes(2, {4, 5}), 0},
        {"a clear code between", PackCodes(2, {4, 1, 2, 6, 4, 3, 6, 5}), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.data);
        CollectedMessages messages;
        const flipreel::LzwResult walked = flipreel::LzwWalkImage(source.in, LzwRaster{2, 2, false}, messages.log(0, 0));
        EXPECT_TRUE(walked.ok());
        EXPECT_EQ(walked.pixels, c.pixels);
    }
}

// Data that ends before the raster is whole, completed with index 0: our
// decoder and giflib's read the pixels the data gave and zeros after them,
// interlaced or not, whether the data stopped at an end code or a block
// terminator, across full tables of zeros.
TEST(LzwComplete, MissingPixelsBecomeIndexZero) {
    const struct {
        const char* what;
        Bytes data;
        int width, height, bits;
        bool interlaced;
        Bytes given;  // what the data gives
    } cases[] = {
        {"an end code after 4 of 12", PackCodes(2, {4, 1, 2, 3, 1, 5}), 4, 3, 2, false, {1, 2, 3, 1}},
        {"a terminator after 4 of 12", PackCodes(2, {4, 1, 2, 3, 1}), 4, 3, 2, false, {1, 2, 3, 1}},
        {"nothing but the end code", PackCodes(2, {4, 5}), 3, 3, 2, false, {}},
        {"no sub-block at all", {2, 0}, 5, 2, 2, false, {}},
        {"interlaced, 2 rows of 8", PackCodes(2, {4, 3, 6, 7, 8, 5}), 2, 8, 2, true, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"after a string of 3, 8-bit codes", PackCodes(8, {256, 9, 258, 259, 257}), 7, 7, 8, false,
         {9, 9, 9, 9, 9, 9}},
        {"a large frame: several full tables of zeros", PackCodes(2, {4, 1, 2, 5}), 640, 480, 2, false, {1, 2}},
        {"one pixel short", PackCodes(2, {4, 1, 2, 3, 5}), 2, 2, 2, false, {1, 2, 3}},
        {"the codes ended in a full table", [] {
             std::vector<int> codes = {256};
             for (int i = 0; i < 3900; ++i) codes.push_back(i % 200);
             codes.push_back(257);
             return PackCodes(8, codes);
         }(),
         100, 50, 8, false, [] {
             Bytes given;
             for (int i = 0; i < 3900; ++i) given.push_back(static_cast<uint8_t>(i % 200));
             return given;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LzwRaster shape{c.width, c.height, c.interlaced};
        const int64_t pixelCount = int64_t{c.width} * c.height;
        CollectedMessages messages;
        MemorySource source(Followed(c.data));
        MemorySink sink;
        const int64_t missing = pixelCount - static_cast<int64_t>(c.given.size());
        const flipreel::LzwResult completed =
            flipreel::LzwCompleteImage(source.in, sink.out, shape, missing, messages.log(0, 0));
        ASSERT_TRUE(completed.ok());
        EXPECT_EQ(completed.pixels, pixelCount);
        EXPECT_EQ(flipreel::StreamGetByte(source.in), kTrailer);
        const Bytes& data = sink.Written();
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data.back(), flipreel::kBlockTerminator);

        // In the order the data gives them: rows in interlace order.
        Bytes inOrder = c.given;
        inOrder.resize(static_cast<size_t>(pixelCount), 0);
        Bytes expected(static_cast<size_t>(pixelCount));
        const std::vector<int> rows = lzwtest::RowOrder(c.height, c.interlaced);
        for (size_t i = 0; i < rows.size(); ++i) {
            std::copy_n(inOrder.begin() + static_cast<long>(i * static_cast<size_t>(c.width)), c.width,
                        expected.begin() + static_cast<long>(rows[i]) * c.width);
        }
        auto ours = Decode(Followed(data), shape, messages.log(0, 0));
        EXPECT_TRUE(ours.result.ok());
        EXPECT_EQ(ours.result.pixels, pixelCount);
        EXPECT_EQ(ours.raster, expected);
        auto theirs = lzwtest::GiflibDecode(data, c.width, c.height, c.bits, c.interlaced);
        EXPECT_TRUE(theirs.ok) << theirs.error;
        EXPECT_EQ(theirs.raster, expected);
        EXPECT_EQ(messages.text, "");
    }
}

}  // namespace
