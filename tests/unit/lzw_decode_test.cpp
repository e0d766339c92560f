// The LZW decoder: hand-built code streams, giflib's output, damaged data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/messages.h"
#include "unit/lzw_test_support.h"

namespace {

using lzwtest::Bytes;
using lzwtest::Decode;
using lzwtest::PackCodes;

constexpr int kAnyByte = -2;  // the row does not check where the decoder stopped

class LzwDecode : public testing::Test {
protected:
    void SetUp() override { RunStateReset(); }
};

struct DecodeCase {
    const char* what;
    Bytes data;
    int width;
    int height;
    bool interlaced;
    Bytes expected;
    int nextByte;  // first byte left unread: 0 is the block terminator after the end code
};

TEST_F(LzwDecode, CodeStreams) {
    const DecodeCase cases[] = {
        {"the walk-through above the decoder", {0x02, 0x02, 0x8C, 0x53, 0x00}, 4, 1, false, {1, 1, 1, 1}, 0},
        {"one pixel", PackCodes(8, {256, 7, 257}), 1, 1, false, {7}, 0},
        {"no clear code at the start", PackCodes(2, {1, 2, 5}), 2, 1, false, {1, 2}, 0},
        {"consecutive clear codes", PackCodes(2, {4, 4, 1, 4, 4, 2, 5}), 2, 1, false, {1, 2}, 0},
        {"code for the slot being defined", PackCodes(2, {4, 3, 6, 5}), 3, 1, false, {3, 3, 3}, 0},
        {"known multi-byte strings", PackCodes(2, {4, 1, 2, 6, 7, 5}), 7, 1, false, {1, 2, 1, 2, 2, 1, 0}, 0},
        {"a clear code brings back 3-bit codes", PackCodes(2, {4, 0, 1, 2, 3, 0, 1, 2, 3, 4, 3, 5}), 9, 1, false,
         {0, 1, 2, 3, 0, 1, 2, 3, 3}, 0},
        {"codes across 1-byte sub-blocks", PackCodes(2, {4, 0, 1, 2, 3, 6, 8, 5}, 1), 8, 1, false,
         {0, 1, 2, 3, 0, 1, 2, 3}, 0},
        // Real files end their data this way; the rest of the raster stays 0.
        {"block terminator before the end code", PackCodes(2, {4, 1, 2, 3, 1}), 6, 1, false, {1, 2, 3, 1, 0, 0},
         kEndOfFile},
        {"pixels beyond the raster are dropped", PackCodes(2, {4, 1, 2, 3, 0, 5}), 2, 1, false, {1, 2}, 0},
        {"interlaced: extra rows leave row 0 alone", PackCodes(2, {4, 1, 1, 2, 2, 3, 3, 5}), 2, 2, true,
         {1, 1, 2, 2}, 0},
        {"width 0", PackCodes(2, {4, 1, 2, 5}), 0, 3, true, {}, 0},
        {"height 0", PackCodes(2, {4, 1, 2, 5}), 3, 0, false, {}, 0},
        // Minimum code size 12: 13-bit codes, none of which may name a slot
        // past the 4096 roots; such a code ends the image.
        {"13-bit codes", PackCodes(12, {4096, 65, 66, 8000, 67, 4097}), 4, 1, false, {65, 66, 0, 0}, kAnyByte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = Decode(c.data, c.width, c.height, c.interlaced);
        EXPECT_EQ(decoded.raster, c.expected);
        if (c.nextByte != kAnyByte) {
            EXPECT_EQ(decoded.nextByte, c.nextByte);
        }
    }
}

// With minimum code size 8 the code after the one that fills slot 511 is 10
// bits wide, whether a known code filled it or a code naming slot 511 itself.
TEST_F(LzwDecode, CodesWidenAfterSlot511) {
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
        auto decoded = Decode(PackCodes(8, codes), static_cast<int>(expected.size()), 1);
        EXPECT_EQ(decoded.raster, expected);
        EXPECT_EQ(decoded.nextByte, 0);
    }
}

// Once slot 4095 is filled the table stays full: codes go on at 12 bits
// with no entries until a clear code (a "deferred clear"). The codes are
// cut into short sub-blocks too.
TEST_F(LzwDecode, FullTableWithoutClearCode) {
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
        auto decoded = Decode(PackCodes(8, codes, blockSize), static_cast<int>(expected.size()), 1);
        EXPECT_EQ(decoded.raster, expected);
        EXPECT_EQ(decoded.nextByte, 0);
    }
}

TEST_F(LzwDecode, DebugTraces) {
    run.debugLevel = 1;
    testing::internal::CaptureStderr();
    Decode(PackCodes(2, {4, 1, 2, 3, 0, 5}), 2, 2);
    Decode(PackCodes(2, {4, 1, 2, 3, 0, 5}), 2, 2, true);
    std::string traces = testing::internal::GetCapturedStderr();
    std::string reset = std::string(kMsgClearingTable) + kMsgInitingTable;
    // Data that starts with a clear code resets the table twice.
    EXPECT_EQ(traces, reset + reset + " picI = 4\n" + reset + reset + " picI = 0\n");
}

// giflib's encoder, interlaced or not, into our decoder.
TEST_F(LzwDecode, DecodesGiflibOutput) {
    for (const auto& r : lzwtest::TestRasters()) {
        SCOPED_TRACE(r.name);
        Bytes data = lzwtest::GiflibEncode(r.pixels, r.width, r.height, r.bitsPerPixel, false);
        auto decoded = Decode(data, r.width, r.height);
        EXPECT_EQ(decoded.raster, r.pixels);
        EXPECT_EQ(decoded.nextByte, 0);
    }
}

TEST_F(LzwDecode, InterlacedRowsLandInDisplayOrder) {
    for (int height = 1; height <= 9; ++height) {
        SCOPED_TRACE(height);
        const int width = 5;
        Bytes raster(static_cast<size_t>(width * height));
        for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i / width * 16 + i % width);
        Bytes data = lzwtest::GiflibEncode(raster, width, height, 8, true);
        EXPECT_EQ(Decode(data, width, height, true).raster, raster);
    }
}

struct RefusalCase {
    const char* what;
    Bytes data;
    const char* message;  // a regular expression
};

TEST_F(LzwDecode, DamagedDataEndsTheRun) {
    const RefusalCase cases[] = {
        {"nothing at all", {}, "EOF in place of the LZW minimum code size"},
        {"minimum code size 13", {13, 1, 0, 0}, "Bad LZW minimum code size 13"},
        {"minimum code size 255", {255, 1, 0, 0}, "Bad LZW minimum code size 255"},
        {"first code not a root", PackCodes(2, {4, 6, 5}), "first code 6 is not a root"},
        {"first code after a clear not a root", PackCodes(2, {4, 1, 2, 6, 4, 7, 5}), "first code 7 is not a root"},
        {"first code of data without a clear code", PackCodes(2, {7, 5}), "first code 7 is not a root"},
        {"data ends inside a sub-block", {2, 5, 0x8C}, "EOF in data stream"},
        {"data ends where a count is due", PackCodes(2, {4, 1, 2, 3}, 255, false), "EOF in data stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(Decode(c.data, 8, 8), testing::ExitedWithCode(1), c.message);
    }
}

// Every prefix of valid data that stops before the end code ends the run
// with a clear message, never with a crash or a silent success.
TEST_F(LzwDecode, EveryTruncationIsReported) {
    Bytes data = PackCodes(2, {4, 0, 1, 2, 3, 6, 8, 10, 12, 4, 1, 1, 6, 5});
    Bytes raster = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0, 1, 1, 1, 1};
    ASSERT_EQ(Decode(data, 19, 1).raster, raster);
    const size_t lastDataByte = data.size() - 2;  // the end code ends in it
    for (size_t length = 0; length < lastDataByte; ++length) {
        SCOPED_TRACE(length);
        Bytes prefix(data.begin(), data.begin() + static_cast<long>(length));
        const char* message = length == 0 ? "minimum code size" : "EOF in data stream";
        EXPECT_EXIT(Decode(prefix, 19, 1), testing::ExitedWithCode(1), message);
    }
}

}  // namespace
