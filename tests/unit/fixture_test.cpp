// The test support code checked against giflib, where a fault of its own
// would hide faults of flipreel: fixtures must decode to the pixels they were
// given, the composed canvases must follow the disposal rules, and the
// program runner must report what the program did.
#include <gtest/gtest.h>

#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

namespace {

// Every code width, with pixel counts around the clear-code spacing of
// EncodeUncompressed (2^minCodeSize - 2 codes per clear), decodes in giflib.
TEST(Fixture, UncompressedDataKeepsItsCodeWidth) {
    for (int minCodeSize = 2; minCodeSize <= 8; ++minCodeSize) {
        const int colors = 1 << minCodeSize;
        const int perClear = colors - 2;
        for (int count : {1, perClear - 1, perClear, perClear + 1, 3 * perClear + 2, 1500}) {
            if (count < 1) continue;
            SCOPED_TRACE("minCodeSize " + std::to_string(minCodeSize) + ", pixels " + std::to_string(count));
            FixtureGif gif = OneFrameGif(count, 1, GreyTable(colors), PatternPixels(count, 1, colors, minCodeSize));
            DecodedGif decoded = DecodeGif(BuildGif(gif));
            ASSERT_TRUE(decoded.ok) << decoded.error;
            ASSERT_EQ(decoded.frames.size(), 1u);
            EXPECT_EQ(decoded.frames[0].indices, gif.frames[0].pixels);
        }
    }
}

// A larger code size than the table needs is legal and still decodes.
TEST(Fixture, ExplicitMinCodeSize) {
    FixtureGif gif = OneFrameGif(7, 3, GreyTable(2), PatternPixels(7, 3, 2));
    gif.frames[0].minCodeSize = 6;
    Bytes bytes = BuildGif(gif);
    EXPECT_EQ(bytes[FrameOffset(gif, 0) + 10], 6);  // code size byte after the 10-byte descriptor
    DecodedGif decoded = DecodeGif(bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frames[0].indices, gif.frames[0].pixels);
}

// Screen fields, both kinds of table, interlacing, offsets and the
// extensions all read back as built.
TEST(Fixture, EveryFieldReadsBack) {
    FixtureGif gif;
    gif.version = "87a";
    gif.width = 300;
    gif.height = 20;
    gif.globalTable = GreyTable(5);  // padded to 8 entries
    gif.background = 3;
    gif.aspect = 49;
    gif.colorResolution = 4;

    FixtureFrame plain;
    plain.left = 257;
    plain.top = 2;
    plain.width = 3;
    plain.height = 2;
    plain.pixels = {0, 1, 2, 3, 4, 0};
    plain.blocksBefore = {LoopExt(7), CommentExt(std::string(300, 'c')), GraphicControl(2, 513, 4)};
    gif.frames.push_back(plain);

    // 11 rows reach every interlace pass at least twice.
    FixtureFrame interlaced;
    interlaced.width = 5;
    interlaced.height = 11;
    interlaced.interlaced = true;
    interlaced.localTable = RampTable(16);
    interlaced.pixels = PatternPixels(5, 11, 16, 3);
    interlaced.blocksBefore = {GraphicControl(3, 0, -1), ApplicationExt("XMP DataXMP", Bytes(600, 'x'))};
    gif.frames.push_back(interlaced);
    gif.blocksAfterFrames = {CommentExt("end")};

    DecodedGif decoded = DecodeGif(BuildGif(gif));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.version, "87a");
    EXPECT_EQ(decoded.width, 300);
    EXPECT_EQ(decoded.height, 20);
    EXPECT_EQ(decoded.background, 3);
    EXPECT_EQ(decoded.aspect, 49);
    EXPECT_EQ(decoded.colorResolution, 5);
    std::vector<Rgb> paddedGrey = GreyTable(5);
    paddedGrey.resize(8, Rgb{0, 0, 0});
    EXPECT_EQ(decoded.globalTable, paddedGrey);
    EXPECT_EQ(decoded.loopCount, 7);
    EXPECT_EQ(decoded.comments, (std::vector<std::string>{std::string(300, 'c'), "end"}));
    ASSERT_EQ(decoded.frames.size(), 2u);

    const DecodedFrame& a = decoded.frames[0];
    EXPECT_EQ(a.left, 257);
    EXPECT_EQ(a.top, 2);
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 2);
    EXPECT_FALSE(a.interlaced);
    EXPECT_TRUE(a.localTable.empty());
    EXPECT_TRUE(a.hasGraphicControl);
    EXPECT_EQ(a.disposal, 2);
    EXPECT_EQ(a.delay, 513);
    EXPECT_EQ(a.transparent, 4);
    EXPECT_EQ(a.indices, plain.pixels);

    const DecodedFrame& b = decoded.frames[1];
    EXPECT_TRUE(b.interlaced);
    EXPECT_EQ(b.localTable, RampTable(16));
    EXPECT_EQ(b.disposal, 3);
    EXPECT_EQ(b.transparent, -1);
    EXPECT_EQ(b.indices, interlaced.pixels);
}

// A 3x1 screen: frame 1 paints it, frame 2 (disposal 2) paints the middle
// with a transparent hole, frame 3 (disposal 3) paints the left, frame 4
// sees frame 2's rectangle cleared and frame 3's undone.
TEST(Fixture, CanvasFollowsDisposal) {
    const std::vector<Rgb> table = {{10, 0, 0}, {0, 20, 0}, {0, 0, 30}, {40, 40, 40}};
    FixtureGif gif;
    gif.width = 3;
    gif.globalTable = table;
    auto frame = [](int left, int width, std::vector<uint8_t> pixels, Bytes control) {
        FixtureFrame f;
        f.left = left;
        f.width = width;
        f.pixels = std::move(pixels);
        f.blocksBefore = {std::move(control)};
        return f;
    };
    gif.frames.push_back(frame(0, 3, {0, 0, 0}, GraphicControl(1, 0, -1)));
    gif.frames.push_back(frame(1, 2, {3, 1}, GraphicControl(2, 0, 3)));
    gif.frames.push_back(frame(0, 1, {2}, GraphicControl(3, 0, -1)));
    gif.frames.push_back(frame(2, 2, {3, 3}, GraphicControl(0, 0, -1)));  // half off the screen

    DecodedGif decoded = DecodeGif(BuildGif(gif));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.frames.size(), 4u);
    const Rgba red = Opaque(table[0]), green = Opaque(table[1]), blue = Opaque(table[2]), grey = Opaque(table[3]);
    EXPECT_EQ(decoded.frames[0].canvas, (std::vector<Rgba>{red, red, red}));
    EXPECT_EQ(decoded.frames[1].canvas, (std::vector<Rgba>{red, red, green}));
    EXPECT_EQ(decoded.frames[2].canvas, (std::vector<Rgba>{blue, Rgba{}, Rgba{}}));
    EXPECT_EQ(decoded.frames[3].canvas, (std::vector<Rgba>{red, Rgba{}, grey}));
}

TEST(Fixture, DamagedInputReportsAnError) {
    FixtureGif gif = OneFrameGif(1, 1, GreyTable(2), {1});
    Bytes bytes = BuildGif(gif);
    for (size_t cut : {size_t{3}, size_t{13}, FrameOffset(gif, 0) + 5}) {
        DecodedGif decoded = DecodeGif(Bytes(bytes.begin(), bytes.begin() + cut));
        EXPECT_FALSE(decoded.ok) << "cut at " << cut;
        EXPECT_FALSE(decoded.error.empty());
    }
}

TEST(RunProgram, CapturesOutputStatusAndDirectory) {
    TempDir dir;
    WriteFileText(dir.File("in.txt"), "from stdin");
    ToolOptions options;
    options.workDir = dir.path;
    options.stdinFile = dir.File("in.txt");
    ToolResult r = RunProgram("/bin/sh", {"-c", "printf 'a\\0b'; cat >&2; pwd >&2; exit 3"}, options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, (Bytes{'a', 0, 'b'}));
    EXPECT_EQ(r.err, "from stdin" + dir.path + "\n");

    options.stdoutFile = dir.File("out.bin");
    ToolResult toFile = RunProgram("/bin/sh", {"-c", "printf 'x y'", "ignored"}, options);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_TRUE(toFile.out.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), (Bytes{'x', ' ', 'y'}));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.txt", "out.bin"}));
}

}  // namespace
