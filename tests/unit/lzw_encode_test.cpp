// The LZW encoder: exact bytes, sub-block layout, round trips through giflib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "unit/lzw_test_support.h"

namespace {

using lzwtest::Bytes;
using lzwtest::Encode;

struct BytesCase {
    const char* what;
    int bitsPerPixel;
    Bytes raster;
    Bytes expected;  // minimum code size, sub-blocks, terminator
};

TEST(LzwEncode, ExactBytes) {
    const BytesCase cases[] = {
        {"one pixel, 8 bits: codes 256, 0, 257 at 9 bits", 8, {0}, {8, 4, 0x00, 0x01, 0x04, 0x04, 0}},
        {"1 bit is coded as 2: codes 4, 1, 5 at 3 bits", 1, {1}, {2, 2, 0x4C, 0x01, 0}},
        {"end code widened by the last entry", 2, {1, 1, 1, 1}, {2, 2, 0x8C, 0x53, 0}},
        {"end code at the width the last entry reached", 2,
         {1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1},
         {2, 7, 0x4C, 0x80, 0x78, 0xA7, 0xD6, 0x51, 0x00, 0}},
        {"empty raster: clear and end codes only", 8, {}, {8, 3, 0x00, 0x03, 0x02, 0}},
        {"pixel 5 with 1 bit announced: 3-bit pixels", 1, {5}, {3, 2, 0x58, 0x09, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encode(c.raster, c.bitsPerPixel), c.expected);
    }
}

using flipreel::LzwFullTable;

// Our encoder into giflib's decoder and into ours, pixel for pixel, with the
// full table cleared at once and kept.
TEST(LzwEncode, RoundTrips) {
    for (const auto& r : lzwtest::TestRasters()) {
      for (LzwFullTable full : {LzwFullTable::kClear, LzwFullTable::kKeepWhilePays}) {
        SCOPED_TRACE(r.name + (full == LzwFullTable::kClear ? ", cleared" : ", kept"));
        Bytes data = Encode(r.pixels, r.bitsPerPixel, full);
        lzwtest::GiflibRaster viaGiflib = lzwtest::GiflibDecode(data, r.width, r.height, r.bitsPerPixel, false);
        ASSERT_TRUE(viaGiflib.ok) << viaGiflib.error;
        EXPECT_EQ(viaGiflib.raster, r.pixels);
        auto ours = lzwtest::Decode(lzwtest::Followed(data), r.width, r.height);
        EXPECT_TRUE(ours.result.ok());
        EXPECT_EQ(ours.raster, r.pixels);
        EXPECT_EQ(ours.nextByte, lzwtest::kTrailer);
      }
    }
}

// A pixel that may take another value takes it where that makes a longer
// string: rows of "1 2 x 4", where x is 3 or 0 at random and may be either
// (as a transparent index may stand for a pixel), code in fewer bytes than
// the raster alone, and every pixel decodes to one of its two values.
// Alternatives too large for the code size are no choice.
TEST(LzwEncode, PixelsTakeTheirAlternativeWhereAStringGoesOn) {
    Bytes alternatives, zeros;
    std::mt19937 random(11);
    for (int row = 0; row < 400; ++row) {
        for (uint8_t p : {1, 2, 3, 4}) {
            const bool flexible = p == 3 && row > 0;
            const uint8_t own = row == 0 && p == 3 ? 0 : p;
            zeros.push_back(flexible && random() % 2 == 0 ? 0 : own);
            alternatives.push_back(flexible ? 3 - zeros.back() : own);  // the other of 3 and 0
        }
    }
    CollectedMessages quiet;
    const Bytes data = Encode(zeros, 3, quiet.log(0, 0), &alternatives);
    EXPECT_LT(data.size(), Encode(zeros, 3).size());
    const auto decoded = lzwtest::Decode(lzwtest::Followed(data), 4, 400);
    ASSERT_TRUE(decoded.result.ok());
    for (size_t i = 0; i < zeros.size(); ++i) {
        ASSERT_TRUE(decoded.raster[i] == zeros[i] || decoded.raster[i] == alternatives[i]) << i;
    }
    Bytes tooLarge(zeros.size(), 200);
    EXPECT_EQ(Encode(zeros, 3, quiet.log(0, 0), &tooLarge), Encode(zeros, 3));
}

// Values above the announced depth widen the codes and survive intact.
TEST(LzwEncode, PixelValuesAboveTheAnnouncedDepth) {
    Bytes raster(5000);
    std::mt19937 random(7);
    for (auto& p : raster) p = static_cast<uint8_t>(random() % 3 == 0 ? 200 : random() % 4);
    Bytes data = Encode(raster, 2);
    EXPECT_EQ(data[0], 8);
    lzwtest::GiflibRaster viaGiflib = lzwtest::GiflibDecode(data, 100, 50, 8, false);
    ASSERT_TRUE(viaGiflib.ok) << viaGiflib.error;
    EXPECT_EQ(viaGiflib.raster, raster);
}

// The sub-blocks of image data, from the byte after the minimum code size up
// to the block terminator; end is where the walk stopped, the terminator's
// place in well-formed data.
struct SubBlocks {
    std::vector<Bytes> blocks;
    size_t end;
};

SubBlocks SplitSubBlocks(const Bytes& data) {
    SubBlocks split{{}, 1};
    while (split.end < data.size() && data[split.end] != 0) {
        auto first = data.begin() + static_cast<long>(split.end) + 1;
        size_t count = std::min<size_t>(data[split.end], data.size() - split.end - 1);
        split.blocks.emplace_back(first, first + static_cast<long>(count));
        split.end += 1u + data[split.end];
    }
    return split;
}

// Sub-blocks are 255 bytes, then perhaps one of 252, then a last one of 1 to
// 255, whatever the length of the raster.
TEST(LzwEncode, SubBlockLayout) {
    std::mt19937 random(99);
    Bytes noise(1200);
    for (auto& p : noise) p = static_cast<uint8_t>(random());
    int shortBlocks = 0;
    for (size_t n = 1; n <= noise.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes raster(noise.begin(), noise.begin() + static_cast<long>(n));
        Bytes data = Encode(raster, 8);
        SubBlocks split = SplitSubBlocks(data);
        std::vector<int> sizes;
        for (const Bytes& block : split.blocks) sizes.push_back(static_cast<int>(block.size()));
        ASSERT_EQ(split.end, data.size() - 1);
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

// The codes of plain greedy LZW, with a map for the dictionary: the longest
// known string at every step, a clear code at the start and again each time
// code 4094 has been given out.
std::vector<int> GreedyCodes(const Bytes& raster, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    std::map<std::pair<int, int>, int> dictionary;  // (prefix code, pixel) -> code
    std::vector<int> codes{clear};
    int next = clear + 2;
    if (!raster.empty()) {
        int prefix = raster[0];
        for (size_t i = 1; i < raster.size(); ++i) {
            auto found = dictionary.find({prefix, raster[i]});
            if (found != dictionary.end()) {
                prefix = found->second;
                continue;
            }
            codes.push_back(prefix);
            dictionary[{prefix, raster[i]}] = next++;
            if (next == 4095) {
                codes.push_back(clear);
                dictionary.clear();
                next = clear + 2;
            }
            prefix = raster[i];
        }
        codes.push_back(prefix);
    }
    codes.push_back(clear + 1);
    return codes;
}

// The data bytes of image data without the minimum code size byte and the
// sub-block counts.
Bytes Unframed(const Bytes& data) {
    Bytes bytes;
    for (const Bytes& block : SplitSubBlocks(data).blocks) bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// A round trip proves that every code means what it says, not that each one
// is the longest match: a child the tree failed to find would only cost
// compression. So the codes must be exactly those of a plain greedy coder,
// on rasters whose nodes have many children: children beyond the inline
// slots go to lists, and values 64 apart share a filter bit.
TEST(LzwEncode, CodesAreTheLongestMatches) {
    auto rasters = lzwtest::TestRasters();
    std::mt19937 random(777);
    Bytes noise4(600 * 400);
    for (auto& p : noise4) p = static_cast<uint8_t>(random() % 16);
    rasters.push_back({"noise4, deep nodes with up to 16 children", 600, 400, 4, noise4});
    Bytes photo(640 * 300);
    for (size_t i = 0; i < photo.size(); ++i) {
        double x = static_cast<double>(i % 640), y = static_cast<double>(i / 640);
        double v = 128 + 100 * std::sin(x / 50.0 + y / 70.0) + static_cast<int>(random() % 7) - 3;
        photo[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
    rasters.push_back({"photo-like", 640, 300, 8, photo});
    for (const auto& r : rasters) {
        SCOPED_TRACE(r.name);
        Bytes data = Encode(r.pixels, r.bitsPerPixel);
        ASSERT_FALSE(data.empty());
        const int minCodeSize = data[0];
        EXPECT_EQ(Unframed(data), Unframed(lzwtest::PackCodes(minCodeSize, GreedyCodes(r.pixels, minCodeSize))));
    }
}

// A large noisy raster fills the tree again and again: each reset follows
// code 4094 with all 19 spare lookup tables handed out, and the traces count
// every pixel.
TEST(LzwEncode, TreeResetsAndTraces) {
    const auto rasters = lzwtest::TestRasters();
    const auto& big = rasters[rasters.size() - 3];
    ASSERT_EQ(big.name, "bigNoise8");
    CollectedMessages messages;
    Bytes data = Encode(big.pixels, 8, messages.log(0, 1));
    const std::string& traces = messages.text;
    const int resets = Occurrences(traces, "Clear Tree  cc= 256\n");
    EXPECT_GT(resets, 10);
    EXPECT_EQ(Occurrences(traces, "nodeCount = 4093 lookup nodes = 20\n"), resets - 1);
    EXPECT_EQ(Occurrences(traces, "pixel count = 204800; nodeCount = "), 1);
    EXPECT_EQ(Occurrences(traces, "Wrong"), 0);
    EXPECT_EQ(Occurrences(traces, "Silly"), 0);
    EXPECT_EQ(lzwtest::Decode(data, big.width, big.height).raster, big.pixels);
}

// A dithered gradient: a ramp across the columns, each pixel one of the two
// values around it, at random in proportion, as error diffusion leaves them.
Bytes DitheredGradient(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double level = 255.0 * static_cast<double>(i % static_cast<size_t>(width)) / width;
        const double below = std::floor(level);
        pixels[i] = static_cast<uint8_t>(below + (random() % 1000 < (level - below) * 1000 ? 1 : 0));
    }
    return pixels;
}

// How often the encoder cleared its table (the first clear included).
int Clears(const Bytes& raster, int bitsPerPixel, LzwFullTable full) {
    CollectedMessages messages;
    Encode(raster, bitsPerPixel, messages.log(0, 1), nullptr, full);
    return Occurrences(messages.text, "Clear Tree  cc=");
}

// Kept full, the table goes on while its strings still match: on stationary
// noise it is never cleared, and dithered pictures code shorter than with a
// new table every 3839 codes. When the pixels leave what it learnt (values
// 0-15, then 16-31), its codes cost more, and a clear code follows soon:
// the data stays within a few per cent of clearing at once.
TEST(LzwEncode, FullTableKeptWhileItPays) {
    std::mt19937 random(5);
    Bytes noise(200000);
    for (auto& p : noise) p = static_cast<uint8_t>(random() % 4);
    Bytes shifting(120000);
    for (size_t i = 0; i < shifting.size(); ++i) {
        shifting[i] = static_cast<uint8_t>(random() % 16 + (i < shifting.size() / 2 ? 0 : 16));
    }
    const Bytes dithered = DitheredGradient(480, 270, 9);

    EXPECT_EQ(Clears(noise, 2, LzwFullTable::kKeepWhilePays), 1);
    EXPECT_GT(Clears(noise, 2, LzwFullTable::kClear), 10);
    EXPECT_LT(Encode(noise, 2, LzwFullTable::kKeepWhilePays).size(), Encode(noise, 2).size());

    const size_t keptSize = Encode(dithered, 8, LzwFullTable::kKeepWhilePays).size();
    EXPECT_LT(static_cast<double>(keptSize), 0.9 * static_cast<double>(Encode(dithered, 8).size()));

    EXPECT_GE(Clears(shifting, 5, LzwFullTable::kKeepWhilePays), 2);
    EXPECT_LT(static_cast<double>(Encode(shifting, 5, LzwFullTable::kKeepWhilePays).size()),
              1.03 * static_cast<double>(Encode(shifting, 5).size()));
}

// The image may end anywhere around the moment the table fills: as code
// 4095 is made, just after, and with the table full (the end code is then
// 12 bits wide, not 13). Every length decodes in giflib and in ours.
TEST(LzwEncode, FullTableEndsAnywhere) {
    std::mt19937 random(3);
    Bytes noise(4600);
    for (auto& p : noise) p = static_cast<uint8_t>(random());
    for (size_t n = 3800; n <= noise.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes raster(noise.begin(), noise.begin() + static_cast<long>(n));
        const Bytes data = Encode(raster, 8, LzwFullTable::kKeepWhilePays);
        ASSERT_EQ(lzwtest::Decode(lzwtest::Followed(data), static_cast<int>(n), 1).raster, raster);
        lzwtest::GiflibRaster viaGiflib = lzwtest::GiflibDecode(data, static_cast<int>(n), 1, 8, false);
        ASSERT_TRUE(viaGiflib.ok) << viaGiflib.error;
        ASSERT_EQ(viaGiflib.raster, raster);
    }
}

// An encoder kept from call to call starts each image afresh: images that
// leave its tree deep, full or in lookup tables (noise, a dithered ramp kept
// full, a run, a 2-bit picture with alternatives) code to the same bytes
// through one encoder, in turn and again, as each through an encoder of its
// own.
TEST(LzwEncode, AKeptEncoderCodesAsAFreshOne) {
    std::mt19937 random(21);
    Bytes noise(70000);
    for (auto& p : noise) p = static_cast<uint8_t>(random());
    Bytes small(5000), others(5000);
    for (size_t i = 0; i < small.size(); ++i) {
        small[i] = static_cast<uint8_t>(random() % 4);
        others[i] = static_cast<uint8_t>(random() % 4);
    }
    struct Image {
        const char* what;
        Bytes raster;
        int bitsPerPixel;
        const Bytes* alternatives;
        LzwFullTable full;
    };
    const std::vector<Image> images = {
        {"noise, cleared", noise, 8, nullptr, LzwFullTable::kClear},
        {"dithered ramp, kept full", DitheredGradient(300, 200, 4), 8, nullptr, LzwFullTable::kKeepWhilePays},
        {"one run", Bytes(9000, 3), 2, nullptr, LzwFullTable::kClear},
        {"2 bits with alternatives", small, 2, &others, LzwFullTable::kKeepWhilePays},
        {"one pixel", Bytes{1}, 1, nullptr, LzwFullTable::kClear},
    };
    flipreel::LzwEncoder encoder;
    for (int round = 0; round < 2; ++round) {
        for (const Image& image : images) {
            SCOPED_TRACE(image.what);
            MemorySink kept;
            const flipreel::LzwResult result = flipreel::LzwEncodeImage(
                encoder, kept.out, image.raster.data(), image.bitsPerPixel, static_cast<int64_t>(image.raster.size()),
                flipreel::Log{}, image.alternatives != nullptr ? image.alternatives->data() : nullptr, image.full);
            ASSERT_TRUE(result.ok());
            Bytes data = kept.Written();
            data.push_back(flipreel::kBlockTerminator);
            EXPECT_EQ(data, Encode(image.raster, image.bitsPerPixel, flipreel::Log{}, image.alternatives, image.full));
        }
    }
}

}  // namespace
