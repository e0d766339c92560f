// The LZW encoder: exact bytes, sub-block layout, round trips through giflib.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "unit/lzw_test_support.h"

namespace {

using lzwtest::Bytes;
using lzwtest::Encode;

class LzwEncode : public testing::Test {
protected:
    void SetUp() override { RunStateReset(); }
};

struct BytesCase {
    const char* what;
    int bitsPerPixel;
    Bytes raster;
    Bytes expected;  // minimum code size, sub-blocks, terminator
};

TEST_F(LzwEncode, ExactBytes) {
    const BytesCase cases[] = {
        {"one pixel, 8 bits: codes 256, 0, 257 at 9 bits", 8, {0}, {8, 4, 0x00, 0x01, 0x04, 0x04, 0}},
        {"1 bit is coded as 2: codes 4, 1, 5 at 3 bits", 1, {1}, {2, 2, 0x4C, 0x01, 0}},
        {"end code widened by the last entry", 2, {1, 1, 1, 1}, {2, 2, 0x8C, 0x53, 0}},
        {"empty raster: clear and end codes only", 8, {}, {8, 3, 0x00, 0x03, 0x02, 0}},
        {"pixel 5 with 1 bit announced: 3-bit pixels", 1, {5}, {3, 2, 0x58, 0x09, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encode(c.raster, c.bitsPerPixel), c.expected);
    }
}

// Our encoder into giflib's decoder and into ours, pixel for pixel.
TEST_F(LzwEncode, RoundTrips) {
    for (const auto& r : lzwtest::TestRasters()) {
        SCOPED_TRACE(r.name);
        Bytes data = Encode(r.pixels, r.bitsPerPixel);
        Bytes viaGiflib;
        ASSERT_TRUE(lzwtest::GiflibDecode(data, r.width, r.height, r.bitsPerPixel, false, viaGiflib));
        EXPECT_EQ(viaGiflib, r.pixels);
        EXPECT_EQ(lzwtest::Decode(data, r.width, r.height).raster, r.pixels);
    }
}

// Values above the announced depth widen the codes and survive intact.
TEST_F(LzwEncode, PixelValuesAboveTheAnnouncedDepth) {
    Bytes raster(5000);
    std::mt19937 random(7);
    for (auto& p : raster) p = static_cast<uint8_t>(random() % 3 == 0 ? 200 : random() % 4);
    Bytes data = Encode(raster, 2);
    EXPECT_EQ(data[0], 8);
    Bytes viaGiflib;
    ASSERT_TRUE(lzwtest::GiflibDecode(data, 100, 50, 8, false, viaGiflib));
    EXPECT_EQ(viaGiflib, raster);
}

// Sub-blocks are 255 bytes, then perhaps one of 252, then a last one of 1 to
// 255, whatever the length of the raster.
TEST_F(LzwEncode, SubBlockLayout) {
    std::mt19937 random(99);
    Bytes noise(1200);
    for (auto& p : noise) p = static_cast<uint8_t>(random());
    int shortBlocks = 0;
    for (size_t n = 1; n <= noise.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes raster(noise.begin(), noise.begin() + static_cast<long>(n));
        Bytes data = Encode(raster, 8);
        std::vector<int> sizes;
        size_t at = 1;
        while (at < data.size() && data[at] != 0) {
            sizes.push_back(data[at]);
            at += data[at] + 1u;
        }
        ASSERT_EQ(at, data.size() - 1);
        for (size_t i = 0; i + 2 < sizes.size(); ++i) ASSERT_EQ(sizes[i], 255);
        if (sizes.size() >= 2) {
            int beforeLast = sizes[sizes.size() - 2];
            ASSERT_TRUE(beforeLast == 255 || beforeLast == 252) << beforeLast;
            shortBlocks += beforeLast == 252;
        }
        ASSERT_EQ(lzwtest::Decode(data, static_cast<int>(n), 1).raster, raster);
    }
    EXPECT_GT(shortBlocks, 0);
}

// A large noisy raster fills the tree again and again: each reset follows
// code 4094 with all 19 spare lookup tables handed out, and the traces count
// every pixel.
TEST_F(LzwEncode, TreeResetsAndTraces) {
    const auto rasters = lzwtest::TestRasters();
    const auto& big = rasters[rasters.size() - 3];
    ASSERT_EQ(big.name, "bigNoise8");
    run.debugLevel = 1;
    testing::internal::CaptureStderr();
    Bytes data = Encode(big.pixels, 8);
    std::string traces = testing::internal::GetCapturedStderr();
    run.debugLevel = 0;

    auto count = [&traces](const std::string& text) {
        int n = 0;
        for (size_t at = traces.find(text); at != std::string::npos; at = traces.find(text, at + 1)) ++n;
        return n;
    };
    const int resets = count("Clear Tree  cc= 256\n");
    EXPECT_GT(resets, 10);
    EXPECT_EQ(count("nodeCount = 4093 lookup nodes = 20\n"), resets - 1);
    EXPECT_EQ(count("pixel count = 204800; nodeCount = "), 1);
    EXPECT_EQ(count("Wrong"), 0);
    EXPECT_EQ(count("Silly"), 0);
    EXPECT_EQ(lzwtest::Decode(data, big.width, big.height).raster, big.pixels);
}

}  // namespace
