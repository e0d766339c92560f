// The shared colour table: the histogram of the colours frames show, the scan
// that finds a frame's transparent index, the first pass over a file, and the
// table built from the histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "gif/blocks.h"
#include "gif/palette.h"
#include "gif/palette_builder.h"
#include "gif/remap.h"
#include "support/gif_fixture.h"
#include "support/png_fixture.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

Rgb Color(uint32_t packed) { return UnpackRgb(packed); }

int Distance(const Rgb& a, const Rgb& b) {
    return SquaredByteDifference(a.red, b.red) + SquaredByteDifference(a.green, b.green) +
           SquaredByteDifference(a.blue, b.blue);
}

// The squared distance from color to the nearest entry of table.
int NearestDistance(const ColorTable& table, const Rgb& color) {
    int best = Distance(table.entries[0], color);
    for (int i = 1; i < table.size(); ++i) best = std::min(best, Distance(table.entries[i], color));
    return best;
}

// A histogram of the first image of each file.
ColorHistogram HistogramOf(const std::vector<Bytes>& files) {
    ColorHistogram histogram;
    for (const Bytes& file : files) {
        MemorySource source(file);
        Status status = AddFrameColors(source.in, histogram, "in.gif");
        EXPECT_TRUE(status.ok()) << status.error().message;
    }
    return histogram;
}

// n distinct colours, spread over the cube, from a seed.
std::vector<Rgb> RandomColors(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Rgb> colors;
    for (size_t i = 0; i < n; ++i) colors.push_back(Color(random() & 0xFFFFFF));
    return colors;
}

TEST(ColorHistogram, CountsAddUpPerColourAndEntriesComeInPackedOrder) {
    ColorHistogram histogram;
    histogram.Add(Rgb{0, 0, 9}, 5);
    histogram.Add(Rgb{1, 0, 0}, 2);
    histogram.Add(Rgb{0, 0, 9}, 3);
    histogram.Add(Rgb{7, 7, 7}, 0);  // no pixels: not a colour of the histogram
    EXPECT_EQ(histogram.distinct(), 2u);
    EXPECT_EQ(histogram.pixels(), 10u);
    EXPECT_EQ(histogram.CountOf(Rgb{0, 0, 9}), 8u);
    EXPECT_EQ(histogram.CountOf(Rgb{7, 7, 7}), 0u);
    using Entry = std::pair<uint32_t, uint64_t>;
    EXPECT_EQ(histogram.Entries(), (std::vector<Entry>{{0x000009, 8}, {0x010000, 2}}));
}

TEST(ColorHistogram, KeepsEveryCountWhileItGrows) {
    // Far more colours than the first table holds, each added twice, with
    // neighbouring packed values that a weak hash would pile up.
    ColorHistogram histogram;
    for (int round = 0; round < 2; ++round)
        for (uint32_t c = 0; c < 20000; ++c) histogram.Add(Color(c * 3), c % 7 + 1);
    EXPECT_EQ(histogram.distinct(), 20000u);
    for (uint32_t c = 0; c < 20000; ++c) ASSERT_EQ(histogram.CountOf(Color(c * 3)), 2 * (c % 7 + 1)) << c;
    EXPECT_EQ(histogram.CountOf(Color(1)), 0u);
}

// A frame's runs counted by sorting give what the histogram gives, and
// each run the index of its colour among them: colours
// that differ in the low, middle or high bits only (each byte of the
// colour is a radix pass's digit), repeated far apart, the extremes of the
// packed range, runs of 0 pixels, and runs that sum past 32 bits.
TEST(ColorHistogram, CountRunColorsCountsAsTheHistogramDoes) {
    std::mt19937 random(7);
    using Run = std::pair<uint32_t, uint32_t>;
    const std::vector<std::vector<Run>> cases = {
        {},
        {{0x000000, 1}},
        {{0xFFFFFF, 3}, {0x000000, 2}, {0xFFFFFF, 4}, {0x123456, 0}},
        {{0x000001, 1}, {0x000100, 1}, {0x010000, 1}, {0x001000, 1}, {0x100000, 1}, {0x000010, 1}, {0x000001, 5}},
        {{0xABCDEF, 0xFFFFFFFF}, {0xABCDEF, 0xFFFFFFFF}, {0xABCDEE, 1}},
        [&] {
            std::vector<Run> runs;
            for (int i = 0; i < 50000; ++i) runs.emplace_back(random() & 0xFFFFFF & ~0x0F0F0Fu, random() % 9);
            return runs;
        }(),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ColorHistogram histogram;
        for (const Run& run : cases[i]) histogram.Add(Color(run.first), run.second);
        std::vector<uint32_t> runColors;
        const auto colors = CountRunColors(cases[i], &runColors);
        EXPECT_EQ(colors, histogram.Entries());
        ASSERT_EQ(runColors.size(), cases[i].size());
        for (size_t k = 0; k < cases[i].size(); ++k) {
            if (cases[i][k].second == 0) continue;
            ASSERT_LT(runColors[k], colors.size()) << k;
            EXPECT_EQ(colors[runColors[k]].first, cases[i][k].first) << k;
        }
    }
}

// The blocks before an image, and what the scan should find in them.
struct ScanCase {
    const char* what;
    Bytes blocks;  // after the logical screen, up to and including ','
    std::optional<uint8_t> transparentIndex;
    const char* error;  // null when the scan reaches the image
};

TEST(SkipToImageSeparator, FindsTheTransparentIndexOfTheLastGraphicControl) {
    const Bytes comma = {kImageSeparator};
    const ScanCase cases[] = {
        {"no extension", comma, std::nullopt, nullptr},
        {"a transparent index", Concat({::GraphicControl(0, 10, 7), comma}), 7, nullptr},
        {"index 0 is an index too", Concat({::GraphicControl(2, 0, 0), comma}), 0, nullptr},
        {"an extension that flags no transparency", Concat({::GraphicControl(1, 10, -1), comma}), std::nullopt,
         nullptr},
        {"other extensions and stray zeros around it",
         Concat({LoopExt(0), {0x00}, ::GraphicControl(0, 5, 200), CommentExt("made here"), {0x00, 0x00}, comma}), 200,
         nullptr},
        {"the later of two wins", Concat({::GraphicControl(0, 5, 3), ::GraphicControl(0, 5, 9), comma}), 9, nullptr},
        {"a later one without transparency clears it",
         Concat({::GraphicControl(0, 5, 3), ::GraphicControl(0, 5, -1), comma}), std::nullopt, nullptr},
        {"a first sub-block too short to hold the index",
         Concat({Bytes{kExtensionIntroducer, kGraphicControlLabel, 0x02, 0x01, 0x00, 0x00}, comma}), std::nullopt,
         nullptr},
        {"more sub-blocks after the usual four bytes",
         Concat({Bytes{kExtensionIntroducer, kGraphicControlLabel, 0x05, 0x01, 0x00, 0x00, 0x21, 0x77, 0x02, 0xAA,
                       0xBB, 0x00},
                 comma}),
         0x21, nullptr},
        {"an empty extension", Concat({Bytes{kExtensionIntroducer, kGraphicControlLabel, 0x00}, comma}), std::nullopt,
         nullptr},
        {"the trailer before any image", Concat({::GraphicControl(0, 5, 3), {kTrailer}}), 3, kMsgHeaderEof},
        {"the end of the file", ::GraphicControl(0, 5, 3), 3, kMsgHeaderEof},
        {"an extension cut short", Bytes{kExtensionIntroducer, kGraphicControlLabel, 0x04, 0x01}, std::nullopt,
         kMsgHeaderEof},
        {"an unknown block", Bytes{0x99, kImageSeparator}, std::nullopt, kMsgUnknownBlock},
    };
    const Bytes after = {0x5A, 0xA5};
    for (const ScanCase& c : cases) {
        // Bytes that follow a scan that succeeds are left for the next reader.
        const Bytes input = c.error == nullptr ? Concat({c.blocks, after}) : c.blocks;
        MemorySource source(input);
        ImageIntro intro;
        Status status = SkipToImageSeparator(source.in, intro);
        EXPECT_EQ(intro.transparentIndex, c.transparentIndex) << c.what;
        ASSERT_EQ(status.ok(), c.error == nullptr) << c.what;
        if (c.error != nullptr) {
            EXPECT_EQ(status.error().message, c.error) << c.what;
        } else {
            EXPECT_EQ(StreamGetByte(source.in), after[0]) << c.what << ": stops right after the separator";
        }
    }
}

TEST(AddFrameColors, CountsEachColourByItsPixels) {
    struct Case {
        const char* what;
        FixtureGif gif;
        std::vector<std::pair<Rgb, uint64_t>> expected;  // every colour counted, with its pixels
    };
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    FixtureGif global = OneFrameGif(3, 2, {red, green, blue, white}, {0, 0, 0, 1, 2, 2});
    FixtureGif local = global;
    local.frames[0].localTable = {white, blue};
    local.frames[0].pixels = {1, 1, 1, 1, 1, 0};
    FixtureGif transparent = global;
    transparent.frames[0].blocksBefore = {::GraphicControl(0, 10, 0)};
    FixtureGif interlaced = OneFrameGif(2, 9, {red, green}, PatternPixels(2, 9, 2));
    interlaced.frames[0].interlaced = true;
    FixtureGif noTable = OneFrameGif(2, 1, {}, {0, 1});
    FixtureGif twoImages = global;
    twoImages.frames.push_back(twoImages.frames[0]);
    twoImages.frames[1].pixels = {3, 3, 3, 3, 3, 3};
    FixtureGif shortData = global;  // the data reaches 2 pixels: the rest are index 0
    shortData.frames[0].rawData = EncodeUncompressed({2, 1}, 2);
    FixtureGif outside = global;  // an index beyond a 2-entry table: no colour
    outside.frames[0].localTable = {green, blue};
    outside.frames[0].pixels = {1, 3, 3, 0, 1, 1};

    const Case cases[] = {
        {"the global table", global, {{red, 3}, {green, 1}, {blue, 2}}},
        {"a local table over the global one", local, {{white, 1}, {blue, 5}}},
        {"the transparent index's pixels are not counted", transparent, {{green, 1}, {blue, 2}}},
        {"an interlaced image", interlaced, {{red, 9}, {green, 9}}},
        {"an image without a table shows no colour of its own", noTable, {}},
        {"only the first image", twoImages, {{red, 3}, {green, 1}, {blue, 2}}},
        {"pixels the data does not reach", shortData, {{red, 4}, {green, 1}, {blue, 1}}},
        {"indices beyond the table", outside, {{green, 1}, {blue, 3}}},
    };
    for (const Case& c : cases) {
        ColorHistogram histogram = HistogramOf({BuildGif(c.gif)});
        uint64_t total = 0;
        for (const auto& [color, pixels] : c.expected) {
            EXPECT_EQ(histogram.CountOf(color), pixels) << c.what;
            total += pixels;
        }
        EXPECT_EQ(histogram.distinct(), c.expected.size()) << c.what;
        EXPECT_EQ(histogram.pixels(), total) << c.what;
    }
}

TEST(AddFrameColors, DamagedFilesFailWithThePipelinesMessagesAndAddNothing) {
    const FixtureGif good = OneFrameGif(2, 2, {Rgb{1, 2, 3}, Rgb{4, 5, 6}}, {0, 1, 1, 0});
    const Bytes whole = BuildGif(good);
    const size_t image = FrameOffset(good, 0);
    FixtureGif badCodeSize = good;
    badCodeSize.frames[0].rawData = ImageData(9, {0x00});
    FixtureGif firstCode = good;
    firstCode.frames[0].rawData = ImageData(2, {0x07});  // 3-bit code 7: no root, no entry yet
    FixtureGif huge = good;
    huge.frames[0].width = 65535;
    huge.frames[0].height = 65535;
    huge.frames[0].rawData = ImageData(2, {});
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
        std::string input;
        ErrorCode code;
    };
    const Case cases[] = {
        {"not a GIF", Bytes{'G', 'I', 'F', '9', '0', 'a', 0, 0}, Format(kMsgNotGif, "in.gif"), "", ErrorCode::kUnsupported},
        {"empty", Bytes{}, Format(kMsgNotGif, "in.gif"), "", ErrorCode::kNotGif},
        {"no image", Concat({Bytes(whole.begin(), whole.begin() + static_cast<long>(image)), {kTrailer}}),
         kMsgHeaderEof, "in.gif", ErrorCode::kNoImage},
        {"an unknown block", Concat({Bytes(whole.begin(), whole.begin() + static_cast<long>(image)), {0x42}}),
         kMsgUnknownBlock, "in.gif", ErrorCode::kDamagedData},
        {"cut before the image data", Bytes(whole.begin(), whole.begin() + static_cast<long>(image) + 10),
         kMsgMinCodeSizeEof, "in.gif", ErrorCode::kTruncated},
        {"cut in the image data", Bytes(whole.begin(), whole.end() - 4), kMsgDataEof, "in.gif", ErrorCode::kTruncated},
        {"a minimum code size above 8", BuildGif(badCodeSize), Format(kMsgBadMinCodeSize, 9), "in.gif", ErrorCode::kDamagedData},
        {"a first code that is no root", BuildGif(firstCode), Format(kMsgBadFirstCode, 7), "in.gif", ErrorCode::kDamagedData},
        {"a frame too large to decode", BuildGif(huge), Format(kMsgFrameTooLarge, 65535, 65535, 1LL << 28), "in.gif",
         ErrorCode::kFrameOutOfRange},
    };
    for (const Case& c : cases) {
        ColorHistogram histogram = HistogramOf({whole});
        MemorySource source(c.file);
        Status status = AddFrameColors(source.in, histogram, "in.gif");
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error().message, c.message) << c.what;
        EXPECT_EQ(status.error().input, c.input) << c.what;
        EXPECT_STREQ(ErrorCodeName(status.error().code), ErrorCodeName(c.code)) << c.what;
        EXPECT_EQ(histogram.pixels(), 4u) << c.what;
        EXPECT_EQ(histogram.distinct(), 2u) << c.what;
    }
}

TEST(BuildSharedTable, ColoursThatFitAreKeptExactlyInPackedOrder) {
    // 30 frames with palettes of their own, 8 colours each, drawn from 200
    // colours: together they fit in one table.
    const std::vector<Rgb> all = RandomColors(200, 11);
    std::vector<Bytes> files;
    std::vector<uint32_t> used;
    for (int f = 0; f < 30; ++f) {
        std::vector<Rgb> palette;
        for (int i = 0; i < 8; ++i) palette.push_back(all[(f * 7 + i * 13) % all.size()]);
        for (const Rgb& c : palette) used.push_back(PackRgb(c));
        files.push_back(BuildGif(OneFrameGif(4, 2, palette, PatternPixels(4, 2, 8, f))));
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    ASSERT_LT(used.size(), 256u);
    const ColorHistogram histogram = HistogramOf(files);

    for (int reserved : {0, 1}) {
        ColorTable table = BuildSharedTable(histogram, reserved);
        ASSERT_EQ(table.sizeField, 7) << reserved;
        for (size_t i = 0; i < used.size(); ++i) {
            EXPECT_EQ(PackRgb(table.entries[reserved + i]), used[i]) << reserved << " " << i;
        }
        // Each frame's colours land on equal colours, never on the reserved entry.
        for (int f = 0; f < 30; ++f) {
            std::vector<Rgb> palette;
            for (int i = 0; i < 8; ++i) palette.push_back(all[(f * 7 + i * 13) % all.size()]);
            IndexMap map = NearestColors(TableOf(palette), table);
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(table.entries[map[i]], palette[i]) << f << " " << i;
                EXPECT_GE(map[i], reserved) << f << " " << i;
            }
        }
    }
}

TEST(BuildSharedTable, LayoutOfReservedAndUnusedEntries) {
    const Rgb a{10, 0, 0}, b{20, 0, 0}, c{30, 0, 0}, d{40, 0, 0};
    struct Case {
        const char* what;
        std::vector<Rgb> colors;
        int reserved;
        std::vector<Rgb> expected;  // the whole table
    };
    const Case cases[] = {
        {"no colour at all", {}, 0, {Rgb{}, Rgb{}}},
        {"no colour, one reserved", {}, 1, {Rgb{}, Rgb{}}},
        {"one colour fills two entries", {a}, 0, {a, a}},
        {"two colours", {b, a}, 0, {a, b}},
        {"two colours and a reserved entry", {b, a}, 1, {a, a, b, b}},
        {"three colours", {c, a, b}, 0, {a, b, c, c}},
        {"three colours and a reserved entry", {c, a, b}, 1, {a, a, b, c}},
        {"four colours and a reserved entry", {d, c, a, b}, 1, {a, a, b, c, d, d, d, d}},
    };
    for (const Case& k : cases) {
        ColorHistogram histogram;
        for (const Rgb& color : k.colors) histogram.Add(color, 1);
        ColorTable table = BuildSharedTable(histogram, k.reserved);
        std::vector<Rgb> got(table.entries.begin(), table.entries.begin() + table.size());
        EXPECT_EQ(got, k.expected) << k.what;
    }
}

TEST(BuildSharedTable, TooManyColoursGiveAFullTableThatKeepsHeavyColoursExact) {
    // 256 colours fit without a reserved entry and not with one.
    ColorHistogram histogram;
    const std::vector<Rgb> colors = RandomColors(256, 5);
    for (size_t i = 0; i < colors.size(); ++i) histogram.Add(colors[i], i == 77 ? 1000000 : 1);
    ASSERT_EQ(histogram.distinct(), 256u);
    ColorTable exact = BuildSharedTable(histogram, 0);
    for (const Rgb& color : colors) EXPECT_EQ(NearestDistance(exact, color), 0);

    ColorTable quantised = BuildSharedTable(histogram, 1);
    EXPECT_EQ(quantised.sizeField, 7);
    EXPECT_EQ(NearestDistance(quantised, colors[77]), 0) << "the colour of most pixels";
    std::vector<uint32_t> entries;
    for (int i = 1; i < quantised.size(); ++i) entries.push_back(PackRgb(quantised.entries[i]));
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end()) << "entries repeat";
    EXPECT_EQ(entries.size(), 255u) << "a colour was lost";
}

TEST(BuildSharedTable, EntriesGoWhereThePixelsAre) {
    // 343 colours in a small cube that hold nearly all the pixels, and 343
    // spread over the whole cube with a pixel each. Counted by colours, the
    // spread ones would take most entries; counted by pixels, the dense ones
    // must, and their pixels come out nearly exact.
    ColorHistogram histogram;
    std::vector<Rgb> dense;
    for (int r = 0; r < 7; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 7; ++b) dense.push_back(Rgb{uint8_t(100 + 2 * r), uint8_t(60 + 2 * g), uint8_t(30 + 2 * b)});
    for (const Rgb& c : dense) histogram.Add(c, 1000);
    for (const Rgb& c : RandomColors(343, 3)) histogram.Add(c, 1);
    ColorTable table = BuildSharedTable(histogram, 0);
    double error = 0;
    for (const Rgb& c : dense) error += NearestDistance(table, c);
    EXPECT_LT(error / static_cast<double>(dense.size()), 1.0);
}

TEST(BuildSharedTable, ClustersOfNearColoursEachGetAnEntry) {
    // 240 tight clusters of 3 colours (within 2 of their middle), weighted
    // unevenly: each cluster needs an entry near it, which a table that
    // splits poorly or moves its entries wrongly does not give.
    ColorHistogram histogram;
    const std::vector<Rgb> middles = RandomColors(240, 23);
    for (size_t i = 0; i < middles.size(); ++i) {
        const Rgb& m = middles[i];
        auto near = [](uint8_t v, int d) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
        histogram.Add(m, 10 + i);
        histogram.Add(Rgb{near(m.red, 2), m.green, m.blue}, 5);
        histogram.Add(Rgb{m.red, near(m.green, -2), near(m.blue, 1)}, 1 + i % 4);
    }
    ASSERT_GT(histogram.distinct(), 256u);
    ColorTable table = BuildSharedTable(histogram, 0);
    for (const Rgb& m : middles) EXPECT_LE(NearestDistance(table, m), 3) << int(m.red) << "," << int(m.green);
}

TEST(BuildSharedTable, TheSameColoursGiveTheSameTableWhateverTheirOrder) {
    const std::vector<Rgb> colors = RandomColors(3000, 9);
    ColorHistogram forward, backward;
    for (size_t i = 0; i < colors.size(); ++i) forward.Add(colors[i], 1 + i % 17);
    for (size_t i = colors.size(); i-- > 0;) backward.Add(colors[i], 1 + i % 17);
    ColorTable first = BuildSharedTable(forward, 1);
    EXPECT_TRUE(SameColors(first, BuildSharedTable(forward, 1)));
    EXPECT_TRUE(SameColors(first, BuildSharedTable(backward, 1)));
}

TEST(BuildSharedTable, ThreeHundredFramesOfTheirOwn256ColoursInBoundedTime) {
    // 76800 distinct colours: more than the search takes one by one, so they
    // are merged into cells first. Seconds, not minutes, even in a sanitized
    // build; a quadratic step would take far longer.
    const auto start = std::chrono::steady_clock::now();
    ColorHistogram histogram;
    std::vector<uint8_t> pixels(256);
    for (int i = 0; i < 256; ++i) pixels[i] = static_cast<uint8_t>(i);
    for (unsigned f = 0; f < 300; ++f) {
        MemorySource source(BuildGif(OneFrameGif(16, 16, RandomColors(256, 1000 + f), pixels)));
        ASSERT_TRUE(AddFrameColors(source.in, histogram, "in.gif").ok());
    }
    ASSERT_GT(histogram.distinct(), 76000u);
    ColorTable table = BuildSharedTable(histogram, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    // Colours spread evenly over the whole cube, 256 entries: even the best
    // table leaves a mean squared distance to the nearest entry near 380
    // (about 11 per channel). The boxes alone leave about 455; k-means
    // brings it near 405.
    double total = 0;
    for (const auto& [packed, count] : histogram.Entries()) total += NearestDistance(table, Color(packed));
    EXPECT_LT(total / static_cast<double>(histogram.distinct()), 3 * 12.0 * 12.0);
}

// Frames over one table padded with black, in which a small square changes
// colour (index 4, 5, 4, 5, 4) on a still background of indices 1 to 3: the
// colours of the changed pixels come first, each colour once, in the
// smallest table that holds them, spare entries take a colour no frame
// shows, and the shared table puts them first too, after its reserved entry.
TEST(PaletteBuilder, ColoursThatChangeComeFirst) {
    const Rgb black{0, 0, 0}, red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200}, orange{250, 150, 0},
        violet{150, 0, 250};
    std::vector<Rgb> table = {black, red, green, blue, orange, violet};
    table.resize(16, black);  // padded, as many writers do
    constexpr int kSide = 8;
    auto frame = [&](uint8_t square, int transparent) {
        std::vector<uint8_t> pixels(kSide * kSide);
        for (int p = 0; p < kSide * kSide; ++p) pixels[p] = static_cast<uint8_t>(1 + p % 3);
        pixels[9] = pixels[10] = square;
        FixtureGif gif = OneFrameGif(kSide, kSide, table, pixels);
        if (transparent >= 0) gif.frames[0].blocksBefore = {::GraphicControl(0, 0, transparent)};
        return BuildGif(gif);
    };
    for (bool withTransparency : {false, true}) {
        SCOPED_TRACE(withTransparency ? "an input with a transparent index" : "no transparency");
        PaletteBuilder builder;
        for (uint8_t square : {1, 4, 5, 4, 5, 4}) {
            const Bytes gif = frame(square, withTransparency && square == 1 ? 3 : -1);
            ASSERT_TRUE(builder.AddMemory(gif.data(), gif.size(), "in.gif").ok());
        }
        const std::vector<Rgb> first = builder.FirstTableByChanges();
        ASSERT_EQ(first.size(), 8u) << "six colours (and a spare entry) fit in eight";
        // Inputs that do not follow each other count no change: the colours
        // stay in the table's order.
        PaletteBuilder apart;
        for (uint8_t square : {1, 4, 5, 4, 5, 4}) {
            const Bytes gif = frame(square, withTransparency && square == 1 ? 3 : -1);
            apart.SkipInput();
            ASSERT_TRUE(apart.AddMemory(gif.data(), gif.size(), "in.gif").ok());
        }
        EXPECT_EQ(apart.FirstTableByChanges()[0], red) << "black, never shown, goes last";
        EXPECT_EQ(first[0], orange) << "changed to in three frames";
        EXPECT_EQ(first[1], violet) << "in two";
        const std::vector<Rgb> shown = {black, red, green, blue, orange, violet};
        for (size_t i = 0; i < first.size(); ++i) {
            const bool known = std::find(shown.begin(), shown.end(), first[i]) != shown.end();
            EXPECT_EQ(known, i < shown.size()) << "entry " << i;
            EXPECT_EQ(std::count(first.begin(), first.end(), first[i]), i < shown.size() ? 1 : 2) << "entry " << i;
        }
        const std::vector<Rgb> shared = builder.Build(false, true);
        const size_t reserved = withTransparency ? 1 : 0;
        EXPECT_EQ(shared[reserved], orange);
        EXPECT_EQ(shared[reserved + 1], violet);
    }
}

// Frames whose patches need few colours get those colours first, so that
// they fit under a small power of two, though other colours are changed to
// in more frames: four frames change pixels to three colours, five to five
// others. By count the five would come first and no frame would fit in 2-bit
// codes; the three below index 3 give the four frames 2-bit codes, and the
// five still fit below 8 with the three.
TEST(PaletteBuilder, FramesThatNeedFewColoursFitUnderTheSmallestPowerOfTwo) {
    std::vector<Rgb> table;
    for (int i = 0; i < 9; ++i) table.push_back(Rgb{static_cast<uint8_t>(20 * i), 100, 50});
    table.resize(16, table[0]);
    constexpr int kSide = 8;
    auto frame = [&](std::vector<uint8_t> colors) {
        std::vector<uint8_t> pixels(kSide * kSide, 0);
        for (size_t i = 0; i < colors.size(); ++i) pixels[i * 3] = colors[i];
        return BuildGif(OneFrameGif(kSide, kSide, table, pixels));
    };
    const std::vector<uint8_t> few = {1, 2, 3}, more = {4, 5, 6, 7, 8};
    PaletteBuilder builder;
    for (int i = 0; i < 9; ++i) {
        builder.SkipInput();  // each pair compared alone
        for (const Bytes& gif : {frame({}), frame(i < 4 ? few : more)}) {
            ASSERT_TRUE(builder.AddMemory(gif.data(), gif.size(), "in.gif").ok());
        }
    }
    const std::vector<Rgb> ordered = builder.FirstTableByChanges();
    ASSERT_GE(ordered.size(), 8u);
    auto indexOf = [&](uint8_t color) {
        return std::find(ordered.begin(), ordered.end(), table[color]) - ordered.begin();
    };
    for (uint8_t color : few) EXPECT_LT(indexOf(color), 3) << "colour " << int(color);
    for (uint8_t color : more) EXPECT_LT(indexOf(color), 8) << "colour " << int(color);
}

// A PNG counts as its frame shows it. Dithered, a colour of partial alpha
// counts where it shows: one of alpha 100, below the undithered threshold,
// is in the table; one faint enough to show nowhere is not; and partial
// alpha above the threshold leaves some pixels transparent, which need an
// entry of their own. Undithered, alpha 128 is where a pixel starts to show.
TEST(PaletteBuilder, PngsCountTheirPartialAlphaAsTheirFramesShowIt) {
    const Rgb opaque{10, 20, 30}, half{200, 100, 0}, most{0, 90, 250}, faint{77, 77, 77};
    constexpr int kSide = 16;
    std::vector<Rgba> pixels;
    for (int p = 0; p < kSide * kSide; ++p) {
        const int row = p / kSide;
        if (row < 4) pixels.push_back(Opaque(opaque));
        else if (row < 8) pixels.push_back(Rgba{half.red, half.green, half.blue, 100});
        else if (row < 12) pixels.push_back(Rgba{most.red, most.green, most.blue, 200});
        else pixels.push_back(Rgba{faint.red, faint.green, faint.blue, 20});
    }
    const Bytes png = EncodePng(RgbaPng(kSide, kSide, pixels));
    for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kBlueNoise}) {
        SCOPED_TRACE(static_cast<int>(dither));
        PaletteBuilder builder;
        ASSERT_TRUE(builder.AddMemory(png.data(), png.size(), "in.png", {}, DitherPlace{dither, 3, 5}).ok());
        ASSERT_TRUE(builder.Finish().ok());
        const std::vector<Rgb> table = builder.Build(false);
        auto holds = [&table](const Rgb& c) { return std::find(table.begin(), table.end(), c) != table.end(); };
        EXPECT_TRUE(holds(opaque));
        EXPECT_TRUE(holds(most));
        EXPECT_EQ(holds(half), dither != Dither::kNone);
        EXPECT_FALSE(holds(faint));
    }
    // Opaque and alpha 200 alone: transparent pixels only when dithered.
    std::vector<Rgba> upper(pixels.begin(), pixels.begin() + kSide * 4);
    upper.insert(upper.end(), pixels.begin() + kSide * 8, pixels.begin() + kSide * 12);
    const Bytes opaqueUndithered = EncodePng(RgbaPng(kSide, 8, upper));
    for (Dither dither : {Dither::kNone, Dither::kOrdered}) {
        PaletteBuilder builder;
        ASSERT_TRUE(builder.AddMemory(opaqueUndithered.data(), opaqueUndithered.size(), "in.png", {},
                                      DitherPlace{dither, 0, 0})
                        .ok());
        ASSERT_TRUE(builder.Finish().ok());
        EXPECT_EQ(builder.Build(false).size(), dither == Dither::kNone ? 2u : 4u);
    }
}

// Counted on threads, the inputs give the same tables, and a damaged input
// fails in its turn: after the inputs before it, whatever was read after it.
TEST(PaletteBuilder, TheThreadsChangeNoTable) {
    constexpr int kSide = 24;
    std::vector<Bytes> inputs;
    for (int i = 0; i < 20; ++i) {
        std::vector<Rgb> table = RampTable(16);
        for (Rgb& c : table) c.blue = static_cast<uint8_t>(c.blue + 7 * (i % 3));
        inputs.push_back(BuildGif(OneFrameGif(kSide, kSide, table, PatternPixels(kSide, kSide, 16, i / 2))));
    }
    auto run = [&](int threads, const std::vector<Bytes>& gifs) {
        PaletteBuilder builder(threads);
        Status status;
        for (size_t i = 0; i < gifs.size() && status.ok(); ++i) {
            status = builder.AddMemory(gifs[i].data(), gifs[i].size(), "in" + std::to_string(i) + ".gif");
        }
        if (status.ok()) status = builder.Finish();
        struct Result {
            Status status;
            int inputs;
            std::vector<Rgb> shared, first;
        };
        return Result{status, builder.inputs(), builder.Build(false, true), builder.FirstTableByChanges()};
    };
    std::vector<Bytes> damaged = inputs;
    damaged[11].resize(damaged[11].size() - 30);
    const auto one = run(1, inputs);
    const auto oneDamaged = run(1, damaged);
    ASSERT_TRUE(one.status.ok());
    ASSERT_FALSE(oneDamaged.status.ok());
    EXPECT_EQ(oneDamaged.inputs, 11);
    EXPECT_EQ(oneDamaged.status.error().input, "in11.gif");
    for (int threads : {2, 4}) {
        const auto several = run(threads, inputs);
        ASSERT_TRUE(several.status.ok());
        EXPECT_EQ(several.inputs, 20);
        EXPECT_EQ(several.shared, one.shared) << threads << " threads";
        EXPECT_EQ(several.first, one.first) << threads << " threads";
        const auto severalDamaged = run(threads, damaged);
        ASSERT_FALSE(severalDamaged.status.ok());
        EXPECT_EQ(severalDamaged.inputs, 11);
        EXPECT_EQ(severalDamaged.status.error().message, oneDamaged.status.error().message);
        EXPECT_EQ(severalDamaged.status.error().input, "in11.gif");
    }
}

}  // namespace
