// End to end: the re-encoding path (globmap and minimize) as a viewer sees
// it. flipreel's output is decoded and composed by giflib, and every frame's
// picture is compared, pixel by pixel in RGB, with the picture its input
// file shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gif/messages.h"
#include "lzw/lzw.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

constexpr int kWidth = 10;
constexpr int kHeight = 8;
constexpr int kColors = 16;

// One input file: a screen of kWidth x kHeight with a grey global table and
// one full-screen frame. With ownPalette the file carries a local table, the
// global greys in reverse order, and its indices are reversed to match, so
// it shows the same picture through other indices.
FixtureGif Picture(const std::vector<uint8_t>& greys, bool ownPalette = false, bool interlaced = false) {
    FixtureGif gif = OneFrameGif(kWidth, kHeight, GreyTable(kColors), greys);
    FixtureFrame& frame = gif.frames[0];
    frame.interlaced = interlaced;
    if (ownPalette) {
        frame.localTable = GreyTable(kColors);
        std::reverse(frame.localTable.begin(), frame.localTable.end());
        for (uint8_t& p : frame.pixels) p = static_cast<uint8_t>(kColors - 1 - p);
    }
    return gif;
}

void Change(std::vector<uint8_t>& greys, int x, int y) {
    uint8_t& p = greys[static_cast<size_t>(y) * kWidth + x];
    p = static_cast<uint8_t>((p + 1) % kColors);
}

std::vector<std::string> WriteInputs(const TempDir& dir, const std::vector<FixtureGif>& inputs) {
    std::vector<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
        names.push_back(dir.File("in" + std::to_string(i) + ".gif"));
        WriteFileBytes(names.back(), BuildGif(inputs[i]));
    }
    return names;
}

// The arguments a, then b.
std::vector<std::string> Append(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every frame of the output, composed on the screen, shows what the input
// file of the same number shows on its own.
void ExpectShowsTheInputs(const DecodedGif& out, const std::vector<FixtureGif>& inputs) {
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        DecodedGif in = DecodeGif(BuildGif(inputs[k]));
        ASSERT_TRUE(in.ok) << in.error;
        const std::vector<Rgba>& want = in.frames.at(0).canvas;
        const std::vector<Rgba>& got = out.frames[k].canvas;
        ASSERT_EQ(got.size(), want.size()) << "frame " << k;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(got[i] == want[i]) << "frame " << k << ", pixel (" << i % kWidth << ", " << i / kWidth
                                           << "): red " << int(got[i].red) << " instead of " << int(want[i].red);
        }
    }
}

struct Rect {
    int left, top, width, height;
};

void ExpectRect(const DecodedFrame& frame, Rect r, size_t k) {
    EXPECT_EQ(frame.left, r.left) << "frame " << k;
    EXPECT_EQ(frame.top, r.top) << "frame " << k;
    EXPECT_EQ(frame.width, r.width) << "frame " << k;
    EXPECT_EQ(frame.height, r.height) << "frame " << k;
}

TEST(ReencodeE2E, GlobmapRemapsFramesWithOwnColoursOnly) {
    std::vector<uint8_t> greys = PatternPixels(kWidth, kHeight, kColors);
    std::vector<FixtureGif> inputs = {
        Picture(greys),
        Picture(PatternPixels(kWidth, kHeight, kColors, 3), true),
        Picture(PatternPixels(kWidth, kHeight, kColors, 5)),
        Picture(PatternPixels(kWidth, kHeight, kColors, 7), true, true),
    };
    // A frame whose 4-colour table is a part of the first file's, in
    // another order: its indices become the global ones.
    FixtureGif few = Picture(std::vector<uint8_t>(kWidth * kHeight, 0));
    few.globalTable = {GreyTable(kColors)[9], GreyTable(kColors)[2], GreyTable(kColors)[15], GreyTable(kColors)[0]};
    few.frames[0].pixels = PatternPixels(kWidth, kHeight, 4);
    inputs.push_back(few);
    // An interlaced frame in the first file's own colours is passed through
    // as it is, interlaced.
    inputs.push_back(Picture(PatternPixels(kWidth, kHeight, kColors, 9), false, true));

    TempDir dir;
    ToolResult r = RunTool(Append({"-g", "-v"}, WriteInputs(dir, inputs)));
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif out = DecodeGif(r.out);
    ASSERT_NO_FATAL_FAILURE(ExpectShowsTheInputs(out, inputs));
    EXPECT_EQ(Occurrences(r.err, kMsgDecoding), 3) << r.err;
    EXPECT_EQ(Occurrences(r.err, kMsgReencoded), 3) << r.err;
    for (size_t k = 0; k < out.frames.size(); ++k) {
        EXPECT_TRUE(out.frames[k].localTable.empty()) << "frame " << k;
        ExpectRect(out.frames[k], {0, 0, kWidth, kHeight}, k);
    }
    EXPECT_FALSE(out.frames[3].interlaced) << "re-encoded frames are written in display order";
    EXPECT_TRUE(out.frames[5].interlaced) << "passed through unchanged";
}

// A run of small changes: an identical frame, one pixel at each corner, a
// frame with its own palette and an interlaced one.
std::vector<FixtureGif> SmallChanges(std::vector<Rect>& expected) {
    std::vector<uint8_t> greys = PatternPixels(kWidth, kHeight, kColors);
    std::vector<FixtureGif> inputs;
    inputs.push_back(Picture(greys));
    expected.push_back({0, 0, kWidth, kHeight});
    inputs.push_back(Picture(greys));
    expected.push_back({0, 0, kWidth, kHeight});  // identical: written whole
    const Rect corners[] = {{0, 0, 1, 1}, {kWidth - 1, 0, 1, 1}, {0, kHeight - 1, 1, 1}, {kWidth - 1, kHeight - 1, 1, 1}};
    for (Rect c : corners) {
        Change(greys, c.left, c.top);
        inputs.push_back(Picture(greys));
        expected.push_back(c);
    }
    for (int y = 3; y < 5; ++y) {
        for (int x = 4; x < 6; ++x) Change(greys, x, y);
    }
    inputs.push_back(Picture(greys, true));
    expected.push_back({4, 3, 2, 2});
    Change(greys, 6, 5);
    Change(greys, 2, 5);
    inputs.push_back(Picture(greys, false, true));
    expected.push_back({2, 5, 5, 1});
    return inputs;
}

TEST(ReencodeE2E, MinimizeWritesWhatChanged) {
    std::vector<Rect> expected;
    std::vector<FixtureGif> inputs = SmallChanges(expected);
    TempDir dir;
    std::vector<std::string> names = WriteInputs(dir, inputs);
    ToolResult r = RunTool(Append({"-m", "-v"}, names));
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif out = DecodeGif(r.out);
    ASSERT_NO_FATAL_FAILURE(ExpectShowsTheInputs(out, inputs));
    for (size_t k = 0; k < out.frames.size(); ++k) {
        ExpectRect(out.frames[k], expected[k], k);
        EXPECT_TRUE(out.frames[k].localTable.empty()) << "frame " << k;
        EXPECT_FALSE(out.frames[k].interlaced) << "frame " << k;
    }
    EXPECT_EQ(Occurrences(r.err, kMsgDecoding), static_cast<int>(inputs.size()));
    EXPECT_EQ(Occurrences(r.err, kMsgReencoded), 2) << r.err;
    EXPECT_EQ(Occurrences(r.err, "  encoded: width="), static_cast<int>(inputs.size()) - 2) << r.err;

    // Minimize implies globmap: asking for both changes nothing.
    ToolResult both = RunTool(Append({"-g", "-m", "-v"}, names));
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, r.out);
}

// A transparent colour asked for as RGB after the first file is not found
// in the first file's table, so the frame header forces a local table on
// the remapped frame: that table is the first file's, which its indices
// refer to, and the transparent index is that colour's place in it.
// A transparent colour given as RGB for a remapped frame is the first table's
// entry of that colour: the frame needs no table of its own, its pixels of
// that colour are transparent, and no other colour goes to that entry.
TEST(ReencodeE2E, RgbTransparencyOfARemappedFrameIsTheFirstTablesEntry) {
    std::vector<FixtureGif> inputs = {Picture(PatternPixels(kWidth, kHeight, kColors)),
                                      Picture(PatternPixels(kWidth, kHeight, kColors, 4), true)};
    TempDir dir;
    std::vector<std::string> names = WriteInputs(dir, inputs);
    const Rgb grey = GreyTable(kColors)[6];
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", grey.red, grey.green, grey.blue);
    ToolResult r = RunTool({"-g", names[0], "-transparent", rgb, names[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif out = DecodeGif(r.out);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), 2u);
    const DecodedFrame& frame = out.frames[1];
    EXPECT_TRUE(frame.localTable.empty());
    EXPECT_EQ(frame.transparent, 6);
    DecodedGif in = DecodeGif(BuildGif(inputs[1]));
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(frame.indices.size(), in.frames[0].indices.size());
    int transparent = 0;
    for (size_t i = 0; i < frame.indices.size(); ++i) {
        const Rgb& input = in.frames[0].localTable.at(in.frames[0].indices[i]);
        if (input == grey) {
            EXPECT_EQ(frame.indices[i], 6) << i;
            ++transparent;
        } else {
            EXPECT_EQ(out.globalTable.at(frame.indices[i]), input) << i;
        }
    }
    EXPECT_GT(transparent, 0);
}

TEST(ReencodeE2E, MinimizeRefusesOtherGeometry) {
    struct Case {
        const char* what;
        FixtureGif second;
        std::vector<std::string> before;  // options before the second file
    };
    std::vector<uint8_t> greys = PatternPixels(kWidth, kHeight, kColors);
    FixtureGif narrower = Picture(PatternPixels(kWidth - 1, kHeight, kColors));
    narrower.frames[0].width = kWidth - 1;
    FixtureGif moved = Picture(greys);
    moved.frames[0].top = 1;
    const Case cases[] = {
        {"other width", narrower, {}},
        {"other position", moved, {}},
        {"same frame, moved by an offset", Picture(greys), {"-off", "1,0"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> names = WriteInputs(dir, {Picture(greys), c.second});
        std::vector<std::string> args = {"-m", "-o", dir.File("out.gif"), names[0]};
        args = Append(Append(args, c.before), {names[1]});
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("Cannot minimize GIFs with different sizes or positions: "), std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in0.gif", "in1.gif"})) << c.what;
    }
}

// Cropping would keep pixels of the previous frame that no longer show: a
// frame whose indices name other colours than its predecessor's (no global
// table to remap onto), or a predecessor that its disposal removes. Such
// frames are written whole, and every frame still shows its input.
TEST(ReencodeE2E, MinimizeWritesWholeWhereAPatchWouldShowWrongColours) {
    std::vector<uint8_t> greys = PatternPixels(kWidth, kHeight, kColors);
    std::vector<uint8_t> nearly = greys;
    Change(nearly, 4, 4);
    {
        // No global tables: the second frame has the same indices as the
        // first but its own, reversed, colours; the third shares its table.
        auto own = [](const std::vector<uint8_t>& pixels, bool reversed) {
            FixtureGif gif = Picture(pixels);
            gif.globalTable.clear();
            gif.frames[0].localTable = GreyTable(kColors);
            if (reversed) std::reverse(gif.frames[0].localTable.begin(), gif.frames[0].localTable.end());
            return gif;
        };
        std::vector<FixtureGif> inputs = {own(greys, false), own(greys, true), own(nearly, true)};
        TempDir dir;
        ToolResult r = RunTool(Append({"-m"}, WriteInputs(dir, inputs)));
        ASSERT_EQ(r.status, 0) << r.err;
        DecodedGif out = DecodeGif(r.out);
        ExpectShowsTheInputs(out, inputs);
        ExpectRect(out.frames[1], {0, 0, kWidth, kHeight}, 1);
        ExpectRect(out.frames[2], {4, 4, 1, 1}, 2);  // same table as its predecessor: cropped
    }
    {
        // Disposal "back" clears each frame before the next: nothing of it
        // stays to patch. Frames of other sizes are then no mistake, with
        // -u too.
        FixtureGif smaller = Picture(PatternPixels(kWidth - 1, kHeight, kColors));
        smaller.frames[0].width = kWidth - 1;
        std::vector<FixtureGif> inputs = {Picture(greys), Picture(nearly), smaller};
        TempDir dir;
        const std::vector<std::string> names = WriteInputs(dir, inputs);
        for (const char* option : {"-m", "-u"}) {
            ToolResult r = RunTool(Append({option, "-disp", "back"}, names));
            ASSERT_EQ(r.status, 0) << option << ": " << r.err;
            DecodedGif out = DecodeGif(r.out);
            ExpectShowsTheInputs(out, inputs);
            ExpectRect(out.frames[1], {0, 0, kWidth, kHeight}, 1);
        }
    }
}

// Exact bytes of two tiny runs.
Bytes Word(int v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }

// Graphic control extension with the default delay of 10 and no transparency.
const Bytes kDefaultGce = {0x21, 0xF9, 0x04, 0x80, 0x0A, 0x00, 0x00, 0x00};
// The comment "hi", then the trailer.
const Bytes kEnd = {0x21, 0xFE, 0x02, 'h', 'i', 0x00, 0x3B};

Bytes Descriptor(int left, int top, int width, int height, uint8_t packed) {
    return Concat({{0x2C}, Word(left), Word(top), Word(width), Word(height), {packed}});
}

// flipreel with option and the comment "hi" over the files a and b.
ToolResult RunOverTwo(const std::string& option, const FixtureGif& a, const FixtureGif& b) {
    TempDir dir;
    std::vector<std::string> names = WriteInputs(dir, {a, b});
    return RunTool({option, "-c", "hi", names[0], names[1]});
}

TEST(ReencodeE2E, ExactBytes) {
    // Minimize over two 2x2 frames of 4 greys; the second differs from the
    // first in its bottom right pixel only.
    {
        FixtureGif a = OneFrameGif(2, 2, GreyTable(4), {0, 1, 2, 3});
        FixtureGif b = OneFrameGif(2, 2, GreyTable(4), {0, 1, 2, 0});
        ToolResult r = RunOverTwo("-m", a, b);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes aBytes = BuildGif(a);
        Bytes screen(aBytes.begin(), aBytes.begin() + 6 + 7 + 3 * 4);
        Bytes expected = Concat({screen,
                              // The first frame whole: codes CLEAR 0 1 2 in 3 bits,
                              // then 3 and EOI in 4 bits (the table reached 8 entries).
                              kDefaultGce, Descriptor(0, 0, 2, 2, 0x01), {0x02, 0x03, 0x44, 0x34, 0x05, 0x00},
                              // The second: 1x1 at (1, 1), codes CLEAR 0 EOI in 3 bits.
                              kDefaultGce, Descriptor(1, 1, 1, 1, 0x01), {0x02, 0x02, 0x44, 0x01, 0x00}, kEnd});
        EXPECT_EQ(r.out, expected);
    }
    // A patch that uses only low indices of a 256-entry table is coded with
    // the code size its pixels need: minimum code size 2, codes CLEAR 3 EOI
    // in 3 bits, where the table's size would have asked for 9-bit codes.
    {
        FixtureGif a = OneFrameGif(2, 2, GreyTable(256), {200, 200, 200, 200});
        FixtureGif b = OneFrameGif(2, 2, GreyTable(256), {200, 3, 200, 200});
        ToolResult r = RunOverTwo("-m", a, b);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes tail = Concat({kDefaultGce, Descriptor(1, 0, 1, 1, 0x07), {0x02, 0x02, 0x5C, 0x01, 0x00}, kEnd});
        ASSERT_GT(r.out.size(), tail.size());
        EXPECT_EQ(Bytes(r.out.end() - static_cast<long>(tail.size()), r.out.end()), tail);
        DecodedGif gif = DecodeGif(r.out);
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_EQ(gif.frames[1].indices, std::vector<uint8_t>{3});
    }
    // Globmap over two 2x1 frames in black and white; the second has its
    // own table, white then black, so its two white pixels become index 1.
    {
        const std::vector<Rgb> blackWhite = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
        FixtureGif a = OneFrameGif(2, 1, blackWhite, {0, 1});
        FixtureGif b = OneFrameGif(2, 1, blackWhite, {0, 0});
        b.frames[0].localTable = {Rgb{255, 255, 255}, Rgb{0, 0, 0}};
        ToolResult r = RunOverTwo("-g", a, b);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes aBytes = BuildGif(a);
        size_t frameAt = FrameOffset(a, 0);
        Bytes expected = Concat({Bytes(aBytes.begin(), aBytes.begin() + 6 + 7 + 3 * 2),
                              // The first frame passed through: its descriptor and
                              // image data as they were.
                              kDefaultGce, Bytes(aBytes.begin() + static_cast<long>(frameAt), aBytes.end() - 1),
                              // The second re-encoded without a local table: codes
                              // CLEAR 1 1 EOI in 3 bits.
                              kDefaultGce, Descriptor(0, 0, 2, 1, 0x00), {0x02, 0x02, 0x4C, 0x0A, 0x00}, kEnd});
        EXPECT_EQ(r.out, expected);
    }
}

}  // namespace

namespace {

// -u from the first input reorders the first file's table, so that the
// colour the frames change to most comes first; each colour once, in the
// smallest table that holds them. Not when an option names an index of that
// table. When a frame brings a table of its own, the table holds the colours
// the frames show, in that order, when they fit. The pictures stay the same.
TEST(ReencodeE2E, TransparentPatchesPutTheChangingColoursFirst) {
    TempDir dir;
    const Rgb black{0, 0, 0}, grey{128, 128, 128}, white{255, 255, 255}, red{220, 20, 20};
    std::vector<Rgb> table = {black, grey, white, red};
    table.resize(32, black);
    std::vector<FixtureGif> frames;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> pixels(16 * 8, 1);
        for (int x = 0; x < 16; ++x) pixels[x] = 2;
        for (int j = 0; j <= i; ++j) pixels[16 * 4 + 2 * j] = 3;  // a row of red dots that grows
        frames.push_back(OneFrameGif(16, 8, table, pixels));
    }
    const std::vector<std::string> names = WriteInputs(dir, frames);
    FixtureGif own = frames[3];
    own.frames[0].localTable = {red, grey, white, black};
    for (uint8_t& p : own.frames[0].pixels) p = static_cast<uint8_t>(p == 3 ? 0 : p == 0 ? 3 : p);
    const std::string ownTable = dir.File("own.gif");
    WriteFileBytes(ownTable, BuildGif(own));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<Rgb> globalTable;
    };
    const Case cases[] = {
        {"-u", Append({"-q", "-u"}, names), {red, grey, white, black}},
        {"-u -b 1", Append({"-q", "-u", "-b", "1"}, names), table},
        {"-u -trans 0", Append({"-q", "-u", "-trans", "0"}, names), table},
        // Black is shown by no frame; the last colour fills the table.
        {"a frame with a table of its own", Append(Append({"-q", "-u"}, names), {ownTable}), {red, grey, white, white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolResult run = RunTool(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const DecodedGif out = DecodeGif(run.out);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.globalTable, c.globalTable);
        const DecodedGif in = DecodeGif(BuildGif(frames[3]));
        const bool trans = c.args[2] == "-trans";
        for (size_t p = 0; p < in.frames[0].canvas.size(); ++p) {
            if (trans && frames[3].frames[0].pixels[p] == 0) continue;
            ASSERT_EQ(out.frames[3].canvas[p], in.frames[0].canvas[p]) << p;
        }
    }
}

// The lines of text that hold "Warning".
std::vector<std::string> WarningLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = err.find('\n'); end != std::string::npos; start = end + 1, end = err.find('\n', start)) {
        const std::string line = err.substr(start, end - start);
        if (line.find("Warning") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// Warnings of one kind are one line at the end, the same for any number of
// threads, also when a later input ends the run; -q hides them.
TEST(Warnings, OneLinePerKindForAnyThreads) {
    TempDir dir;
    // Input f > 0 shows 4 colours of its own, each f * 4 bluer than a grey
    // of the first file: remapped, the last input changes most.
    std::vector<FixtureGif> inputs = {Picture(std::vector<uint8_t>(kWidth * kHeight, 0))};
    for (int f = 1; f < 6; ++f) {
        FixtureGif gif = OneFrameGif(kWidth, kHeight, GreyTable(kColors), PatternPixels(kWidth, kHeight, 4, f));
        for (int i = 0; i < 4; ++i) {
            const auto grey = static_cast<uint8_t>(17 * i);
            gif.frames[0].localTable.push_back(Rgb{grey, grey, static_cast<uint8_t>(grey + 4 * f)});
        }
        inputs.push_back(gif);
    }
    const std::vector<std::string> names = WriteInputs(dir, inputs);
    const Bytes whole = BuildGif(inputs[1]);
    const std::string cut = dir.File("cut.gif");
    WriteFileBytes(cut, Bytes(whole.begin(), whole.end() - 8));
    const std::string colours = "Warning: 5 of 6 frames were remapped onto the first file's colours with some colours "
                                "changed; the largest error, 20.0, is in " + names[5] + " (input 6)" + kHintKeepColors;

    std::string oneThreadErr;
    Bytes oneThreadOut;
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        ToolResult r = RunTool(Append({"-j", threads, "-g"}, names));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(WarningLines(r.err), std::vector<std::string>{colours});
        EXPECT_EQ(r.err.substr(r.err.find("Warning")), colours + "\nProcessed 6 files.\n") << "said at the end";
        if (oneThreadOut.empty()) oneThreadOut = r.out;
        EXPECT_EQ(r.out, oneThreadOut);

        // Frames moved beyond the screen, and a last input cut short.
        ToolResult moved = RunTool(Append(Append({"-j", threads, "-g", "-off", "1,0", names[0], "-off", "3,2"}, names), {cut}));
        EXPECT_EQ(moved.status, 1);
        const std::vector<std::string> lines = WarningLines(moved.err);
        ASSERT_EQ(lines.size(), 2u) << moved.err;
        EXPECT_EQ(lines[0], "Warning: 2 frames reach beyond the 10x8 logical screen, the farthest " + names[0] +
                                " (10x8 at 3,2); viewers clip them");
        EXPECT_THAT(lines[1], testing::StartsWith("Warning: 5 of 7 frames were remapped"));
        EXPECT_THAT(moved.err, testing::EndsWith(lines[1] + "\n" + cut + ": " + kMsgDataEof)) << "the error comes last";
        if (oneThreadErr.empty()) oneThreadErr = moved.err;
        EXPECT_EQ(moved.err, oneThreadErr);
    }
    ToolResult quiet = RunTool(Append({"-q", "-g"}, names));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// Under -p the warning names the shared palette, and says nothing of -u or
// -p keeping colours.
TEST(Warnings, NameTheSharedPalette) {
    TempDir dir;
    std::vector<FixtureGif> inputs;
    for (int f = 0; f < 6; ++f) {
        std::vector<Rgb> table;
        for (int i = 0; i < 64; ++i) {
            table.push_back(Rgb{static_cast<uint8_t>(f * 40 + i * 3), static_cast<uint8_t>(i * 4),
                                static_cast<uint8_t>(f * 50)});
        }
        inputs.push_back(OneFrameGif(kWidth, kHeight, table, PatternPixels(kWidth, kHeight, 64, f)));
    }
    ToolResult r = RunTool(Append({"-p"}, WriteInputs(dir, inputs)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = WarningLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_THAT(lines[0], testing::HasSubstr("frames were remapped onto the shared palette with some colours changed"));
    EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr(kHintKeepColors)));
}

// Only -u and -p keep the encoder's string table once it is full; -g and
// -m clear it at once, as they always have. One frame of a dithered ramp
// over 255 greys, re-encoded whole by each mode: -g's and -m's image data is
// that of the encoder with the table cleared at once, byte for byte, for the
// indices the frame holds; -u's and -p's is more than 10 % smaller. Every
// one shows the input's picture.
TEST(ReencodeE2E, OnlyOurOwnModesKeepTheFullTable) {
    constexpr int kSide = 480, kRows = 100;
    std::mt19937 random(21);
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kRows);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double level = 254.0 * static_cast<double>(i % kSide) / kSide;
        const bool up = static_cast<double>(random() % 1000) < (level - static_cast<int>(level)) * 1000;
        pixels[i] = static_cast<uint8_t>(static_cast<int>(level) + (up ? 1 : 0));
    }
    // The frame's own table of greys differs from the global one in an
    // entry it does not use, so that -g re-encodes it too.
    FixtureGif input = OneFrameGif(kSide, kRows, GreyTable(256), pixels);
    input.globalTable.back() = Rgb{255, 0, 0};
    input.frames[0].localTable = GreyTable(256);
    TempDir dir;
    const std::string name = dir.File("ramp.gif");
    WriteFileBytes(name, BuildGif(input));
    const DecodedGif in = DecodeGif(BuildGif(input));
    ASSERT_TRUE(in.ok) << in.error;

    for (const char* mode : {"-g", "-m", "-u", "-p"}) {
        SCOPED_TRACE(mode);
        const ToolResult run = RunTool({"-q", mode, name});
        ASSERT_EQ(run.status, 0) << run.err;
        const DecodedGif out = DecodeGif(run.out);
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(out.frames.size(), 1u);
        EXPECT_TRUE(out.frames[0].canvas == in.frames[0].canvas);
        const std::vector<uint8_t>& indices = out.frames[0].indices;
        MemorySink sink;
        ASSERT_TRUE(LzwEncodeImage(sink.out, indices.data(), 1, static_cast<int64_t>(indices.size()), Log{}).ok());
        const std::vector<uint8_t> cleared = sink.Written();
        const bool holdsCleared = std::search(run.out.begin(), run.out.end(), cleared.begin(), cleared.end()) !=
                                  run.out.end();
        if (mode == std::string("-g") || mode == std::string("-m")) {
            EXPECT_TRUE(holdsCleared);
        } else {
            EXPECT_LT(static_cast<double>(run.out.size()), 0.9 * static_cast<double>(cleared.size()));
        }
    }
}

}  // namespace

namespace {

// Frames that each bring a palette of their own, as video exported one GIF
// per frame does: kCommon greys that every frame shows, in an order of its
// own, and colours of its own (up to 6) in a 3x2 block that moves one pixel
// a frame.
// The picture is otherwise the same, so a patch need only cover the block.
constexpr int kCommon = 12;

FixtureGif OwnPaletteFrame(int k, int ownColors, bool transparent) {
    const std::vector<Rgb> greys = GreyTable(kCommon);
    std::vector<Rgb> table;
    for (int i = 0; i < kCommon; ++i) table.push_back(greys[(i + k) % kCommon]);
    for (int u = 0; u < ownColors; ++u) {
        const int n = k * ownColors + u;  // no two frames share one, and none is grey
        table.push_back(Rgb{static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 77});
    }
    std::vector<uint8_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int grey = (x + 2 * y) % kCommon;
            pixels[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>((grey + kCommon - k % kCommon) % kCommon);
        }
    }
    // To the right edge and back, one pixel a frame.
    const int turn = kWidth - 3, step = k % (2 * turn);
    const int left = step <= turn ? step : 2 * turn - step;
    for (int i = 0; i < 6; ++i) {
        pixels[static_cast<size_t>((2 + i / 3) * kWidth + left + i % 3)] = static_cast<uint8_t>(kCommon + i % ownColors);
    }
    FixtureGif gif = OneFrameGif(kWidth, kHeight, table, pixels);
    if (transparent) {
        // Its last colour of its own is transparent: the block shows a hole.
        gif.frames[0].blocksBefore = {GraphicControl(0, 0, kCommon + ownColors - 1)};
    }
    return gif;
}

// -u never changes a colour: on frames that each bring a palette of their
// own, every picture it shows is the one the plain run shows (the frames
// passed through with their own tables). When all the frames' colours fit
// in one table, that table is the global one and no frame needs a local
// table; when they do not, it holds the colours the most frames change to,
// and only patches with other colours carry tables of their own. Either way the
// crop compares colours, so a frame whose indices all changed is still
// written as the patch of its moved block. -m and -g still remap onto the
// first file's table, which changes colours; the threads change no byte.
TEST(ReencodeE2E, TransparentPatchesKeepEveryColour) {
    struct Case {
        const char* what;
        int frames, ownColors;
        bool transparent;
        bool localTables;  // whether -u writes some frame with a local table
    };
    const Case cases[] = {
        {"all colours fit one table", 12, 4, false, false},
        {"too many colours for one table", 52, 6, false, true},
        {"too many colours, with transparent pixels of their own", 52, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureGif> inputs;
        for (int k = 0; k < c.frames; ++k) inputs.push_back(OwnPaletteFrame(k, c.ownColors, c.transparent));
        TempDir dir;
        const std::vector<std::string> names = WriteInputs(dir, inputs);
        const ToolResult plain = RunTool(Append({"-q"}, names));
        ASSERT_EQ(plain.status, 0) << plain.err;
        const DecodedGif expected = DecodeGif(plain.out);
        ASSERT_TRUE(expected.ok) << expected.error;

        const ToolResult u = RunTool(Append({"-q", "-u"}, names));
        ASSERT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(u.err, "");
        EXPECT_EQ(RunTool(Append({"-q", "-j", "1", "-u"}, names)).out, u.out);
        const DecodedGif out = DecodeGif(u.out);
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(out.frames.size(), expected.frames.size());
        size_t localTables = 0;
        for (size_t k = 0; k < out.frames.size(); ++k) {
            ASSERT_EQ(out.frames[k].canvas, expected.frames[k].canvas) << "frame " << k;
            localTables += out.frames[k].localTable.empty() ? 0 : 1;
            if (k > 0) {
                EXPECT_LE(out.frames[k].width * out.frames[k].height, 4 * 2) << "frame " << k;
            }
        }
        if (c.localTables) {
            // The global table holds the colours the most frames change to:
            // the patches of the others carry tables of their own.
            EXPECT_GT(localTables, 0u);
            EXPECT_LT(localTables, out.frames.size() / 2);
        } else {
            EXPECT_EQ(localTables, 0u);
        }

        for (const char* option : {"-m", "-g"}) {
            SCOPED_TRACE(option);
            const ToolResult remapped = RunTool(Append({"-q", option}, names));
            ASSERT_EQ(remapped.status, 0) << remapped.err;
            const DecodedGif gif = DecodeGif(remapped.out);
            ASSERT_TRUE(gif.ok) << gif.error;
            EXPECT_EQ(gif.globalTable, DecodeGif(BuildGif(inputs[0])).globalTable);
            bool changed = false;
            for (size_t k = 0; k < gif.frames.size(); ++k) {
                EXPECT_TRUE(gif.frames[k].localTable.empty()) << "frame " << k;
                changed = changed || gif.frames[k].canvas != expected.frames[k].canvas;
            }
            EXPECT_TRUE(changed) << "the frames' own colours are not in the first file's table";
        }
    }
}

// A frame whose own table holds fewer colours than the first file's (an
// encoder that drops the colours a frame does not show) is remapped onto the
// first table exactly, and its transparent pixels take the lowest entry its
// visible colours leave free: with 3 colours shown, indices below 8 and
// 3-bit codes, where the highest free entry of 16 would need 4-bit ones.
TEST(ReencodeE2E, TransparentPatchesGiveTransparencyTheLowestFreeEntry) {
    static constexpr uint8_t kClear = 0;
    std::vector<Rgb> table = GreyTable(kColors);
    table[kClear] = Rgb{255, 0, 255};
    auto frame = [&](int shift, int entries, int shown) {
        std::vector<uint8_t> pixels(kWidth * kHeight, kClear);
        for (int y = 2; y < 6; ++y) {
            for (int x = 2 + shift; x < 6 + shift; ++x) {
                pixels[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(1 + (x + 4 * y) % shown);
            }
        }
        FixtureGif gif = OneFrameGif(kWidth, kHeight, std::vector<Rgb>(table.begin(), table.begin() + entries), pixels);
        gif.frames[0].blocksBefore = {GraphicControl(1, 10, kClear)};
        return gif;
    };
    // The first file shows 10 colours of its 16; each later one moves the
    // figure, which uncovers transparent pixels, shows 3 colours and keeps
    // only the first 8 entries of the table.
    const std::vector<FixtureGif> inputs = {frame(0, kColors, 10), frame(1, 8, 3), frame(2, 8, 3), frame(3, 8, 3)};
    TempDir dir;
    const std::vector<std::string> names = WriteInputs(dir, inputs);
    const ToolResult plain = RunTool(Append({"-q"}, names));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const DecodedGif expected = DecodeGif(plain.out);
    ASSERT_TRUE(expected.ok) << expected.error;
    const ToolResult u = RunTool(Append({"-q", "-u"}, names));
    ASSERT_EQ(u.status, 0) << u.err;
    const DecodedGif out = DecodeGif(u.out);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), inputs.size());
    for (size_t k = 0; k < out.frames.size(); ++k) {
        ASSERT_EQ(out.frames[k].canvas, expected.frames[k].canvas) << "frame " << k;
        if (k == 0) continue;
        const DecodedFrame& f = out.frames[k];
        EXPECT_TRUE(f.localTable.empty()) << "frame " << k;
        EXPECT_NE(f.transparent, -1) << "frame " << k;
        EXPECT_LT(int{*std::max_element(f.indices.begin(), f.indices.end())}, 8) << "frame " << k;
    }
}

}  // namespace

namespace {

// Sprites: frames disposed with "back", each a figure on a transparent
// background, shown on a cleared screen. -u writes each frame as the
// rectangle of the pixels it shows, and where no pixel the frame before
// shows becomes transparent, as a patch over that frame, which is then left
// in place (disposal "none") instead of being cleared. The pictures stay
// the plain run's.
TEST(ReencodeE2E, TransparentPatchesChooseTheDisposalOfSprites) {
    static constexpr uint8_t kClear = 0, kBody = 5, kEye = 9;
    auto sprite = [](std::vector<std::pair<int, int>> body, uint8_t color) {
        std::vector<uint8_t> pixels(kWidth * kHeight, kClear);
        for (auto [x, y] : body) pixels[static_cast<size_t>(y * kWidth + x)] = color;
        FixtureGif gif = OneFrameGif(kWidth, kHeight, GreyTable(kColors), pixels);
        gif.frames[0].blocksBefore = {GraphicControl(2, 10, kClear)};
        return gif;
    };
    const std::vector<FixtureGif> inputs = {
        sprite({{1, 1}, {2, 1}, {1, 2}, {2, 2}}, kBody),
        sprite({{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}}, kBody),  // grows: the frame before stays
        sprite({{5, 4}, {6, 4}, {5, 5}, {6, 5}}, kBody),          // moves: the frame before is cleared
        sprite({{5, 4}, {6, 4}, {5, 5}, {6, 5}}, kBody),          // the same: merged
        sprite({{5, 4}, {6, 4}, {5, 5}, {6, 5}}, kEye),           // another colour: the frame before stays
    };
    TempDir dir;
    const std::vector<std::string> names = WriteInputs(dir, inputs);
    const ToolResult plain = RunTool(Append({"-q", "-disp", "back"}, names));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const DecodedGif expected = DecodeGif(plain.out);
    ASSERT_TRUE(expected.ok) << expected.error;
    const ToolResult u = RunTool(Append({"-q", "-u", "-disp", "back"}, names));
    ASSERT_EQ(u.status, 0) << u.err;
    const DecodedGif out = DecodeGif(u.out);
    ASSERT_TRUE(out.ok) << out.error;

    struct Want {
        Rect rect;
        int disposal, delay;
    };
    const Want want[] = {
        {{1, 1, 2, 2}, 0, 10}, {{1, 1, 3, 2}, 2, 10}, {{5, 4, 2, 2}, 0, 20}, {{5, 4, 2, 2}, 2, 10}};
    ASSERT_EQ(out.frames.size(), std::size(want));
    size_t input = 0;
    for (size_t k = 0; k < out.frames.size(); ++k) {
        ExpectRect(out.frames[k], want[k].rect, k);
        EXPECT_EQ(out.frames[k].disposal, want[k].disposal) << "frame " << k;
        EXPECT_EQ(out.frames[k].delay, want[k].delay) << "frame " << k;
        for (int shown = 0; shown < out.frames[k].delay / 10; ++shown, ++input) {
            ASSERT_EQ(out.frames[k].canvas, expected.frames.at(input).canvas) << "input " << input;
        }
    }
}

}  // namespace
