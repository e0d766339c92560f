// One palette for all frames (-p): built from every input before the first
// frame is written, exact when the inputs' colours fit in one table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "cli/messages.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

using namespace flipreel;
using testing::HasSubstr;

namespace {

constexpr int kWidth = 6;
constexpr int kHeight = 4;

// Frame f: a local table of 8 colours of its own (30 frames x 8 = 240
// colours in all), every pixel showing one of them.
FixtureGif DriftingFrame(int f) {
    std::vector<Rgb> table;
    // Each frame's red and blue step by 8 per frame and green by 30 per entry, so frame 29 spans
    // red 232 and blue 23 with green 0 to 210: all 240 colours differ and no channel overflows a
    // byte.
    for (int i = 0; i < 8; ++i) table.push_back(Rgb{uint8_t(8 * f), uint8_t(30 * i), uint8_t(255 - 8 * f)});
    // Frame 0 carries its colours as the global table; every later frame has no global table and
    // brings its own as a local one.
    FixtureGif gif = OneFrameGif(kWidth, kHeight, f == 0 ? table : std::vector<Rgb>{}, PatternPixels(kWidth, kHeight, 8, f));
    if (f != 0) gif.frames[0].localTable = table;
    return gif;
}

// The colour every pixel of a decoded frame shows.
std::vector<Rgb> ColoursOf(const DecodedGif& gif, const DecodedFrame& frame) {
    // A frame's local table takes the place of the global one whenever it has entries.
    const std::vector<Rgb>& table = frame.localTable.empty() ? gif.globalTable : frame.localTable;
    std::vector<Rgb> colours;
    // at() throws on an index past the table rather than reading outside it.
    for (uint8_t index : frame.indices) colours.push_back(table.at(index));
    return colours;
}

TEST(SharedPalette, ExactWhenTheColoursFit) {
    TempDir dir;
    std::vector<std::string> args = {"-p", "-o", dir.File("out.gif")};
    std::vector<DecodedGif> inputs;
    for (int f = 0; f < 30; ++f) {
        std::string name = dir.File("f" + std::to_string(f) + ".gif");
        Bytes bytes = BuildGif(DriftingFrame(f));
        WriteFileBytes(name, bytes);
        inputs.push_back(DecodeGif(bytes));
        args.push_back(name);
    }
    // The same inputs run twice, with -p alone and with -m put first; each run writes out.gif
    // again, so each pass checks its own output.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-m"}}) {
        std::vector<std::string> run = args;
        run.insert(run.begin(), extra.begin(), extra.end());
        ToolResult r = RunTool(run);
        ASSERT_EQ(r.status, 0) << r.err;
        // 240 colours fit in one table of 256, so any warning here would mean a colour had to
        // move.
        EXPECT_THAT(r.err, testing::Not(HasSubstr("Warning"))) << "no colour changed";
        DecodedGif out = DecodeGifFile(dir.File("out.gif"));
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(out.frames.size(), 30u);
        for (int f = 0; f < 30; ++f) {
            // An empty local table means the frame shows the one shared global table.
            EXPECT_TRUE(out.frames[f].localTable.empty()) << "frame " << f << " uses the shared table";
            // Composed, so that cropped frames count as what they show.
            std::vector<Rgb> shown;
            // The composed canvas is compared, not the frame's indices, so a frame that -m crops
            // still counts as the whole picture it leaves on screen.
            for (const Rgba& p : out.frames[f].canvas) shown.push_back(Rgb{p.red, p.green, p.blue});
            EXPECT_EQ(shown, ColoursOf(inputs[f], inputs[f].frames[0])) << "frame " << f;
        }
    }
}

TEST(SharedPalette, KeepsTransparency) {
    TempDir dir;
    FixtureGif first = DriftingFrame(0);
    FixtureGif second = DriftingFrame(1);
    // Index 3 of the second input becomes its transparent index.
    second.frames[0].blocksBefore = {GraphicControl(0, 0, 3)};
    WriteFileBytes(dir.File("a.gif"), BuildGif(first));
    WriteFileBytes(dir.File("b.gif"), BuildGif(second));
    ToolResult r = RunTool({"-p", "-o", dir.File("out.gif"), dir.File("a.gif"), dir.File("b.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif out = DecodeGifFile(dir.File("out.gif"));
    ASSERT_EQ(out.frames.size(), 2u);
    const DecodedFrame& frame = out.frames[1];
    ASSERT_GE(frame.transparent, 0);
    const std::vector<uint8_t>& in = second.frames[0].pixels;
    for (size_t i = 0; i < in.size(); ++i) {
        // A pixel must be transparent in the output exactly where the input used index 3, no more
        // and no fewer.
        EXPECT_EQ(frame.indices[i] == frame.transparent, in[i] == 3) << "pixel " << i;
    }
}

TEST(SharedPalette, NeedsRegularFiles) {
    TempDir dir;
    WriteFileBytes(dir.File("a.gif"), BuildGif(DriftingFrame(0)));
    // A named pipe is not a regular file, so -p must refuse it.
    ASSERT_EQ(mkfifo(dir.File("pipe.gif").c_str(), 0600), 0);
    WriteFileText(dir.File("list.txt"), dir.File("a.gif") + "\n" + dir.File("pipe.gif") + "\n");
    // The pipe is given once on the command line and once through a list file; both must be
    // refused the same way.
    for (const std::vector<std::string>& inputs : {std::vector<std::string>{dir.File("a.gif"), dir.File("pipe.gif")},
                                                   std::vector<std::string>{"-i", dir.File("list.txt")}}) {
        std::vector<std::string> args = {"-p", "-o", dir.File("out.gif")};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(Format(kMsgOptionPaletteNeedsFiles, dir.File("pipe.gif").c_str())));
        struct stat info;
        // stat failing means out.gif was never created.
        EXPECT_NE(stat(dir.File("out.gif").c_str(), &info), 0) << "nothing written";
    }
}

// A failure met in the first pass is told once, at its list line, with
// one thread and with several.
TEST(SharedPalette, TellsTheListLineOfAFailureOnce) {
    TempDir dir;
    WriteFileBytes(dir.File("a.gif"), BuildGif(DriftingFrame(0)));
    const Bytes whole = BuildGif(DriftingFrame(1));
    WriteFileBytes(dir.File("cut.gif"), Bytes(whole.begin(), whole.begin() + 20));  // its table cut short
    WriteFileText(dir.File("list.txt"), "a.gif\ncut.gif\na.gif\n");
    ToolOptions options;
    options.workDir = dir.path;
    // One thread and two threads must report the same single line.
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        ToolResult r = RunTool({"-p", "-j", threads, "-o", "out.gif", "-i", "list.txt"}, options);
        EXPECT_EQ(r.status, 1);
        // The leading newline ties the match to the start of a line of output.
        EXPECT_THAT(r.err, HasSubstr("\nlist.txt:2: cut.gif: "));
        // The first and last occurrences are equal only if the list line appears once.
        EXPECT_EQ(r.err.find("list.txt:2:"), r.err.rfind("list.txt:2:")) << r.err;
    }
}

}  // namespace
