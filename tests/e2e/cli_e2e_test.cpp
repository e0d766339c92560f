// The built program end to end: options, list files, output files, exit
// statuses and messages, and the pass-through animation checked byte for byte
// and through giflib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "gif/messages.h"
#include "cli/command_line.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

using namespace flipreel;

namespace {

using testing::HasSubstr;

const std::string kUsage =
    "\nUsage: flipreel [-o outfile] [-loop [count]] [-time #delay]\n"
    " \t-disp [ none | back | prev | not ]\n"
    " \t[ -i listfile] file1 [ -time #delay] file2 ...\n";

// A 2x2 GIF with a 4-entry global table and one frame; tableSeed varies the
// table so that files can share it or not.
FixtureGif SmallGif(const std::string& version, int tableSeed, int pixelSeed) {
    FixtureGif gif = OneFrameGif(2, 2, tableSeed == 0 ? GreyTable(4) : RampTable(4), PatternPixels(2, 2, 4, pixelSeed));
    gif.version = version;
    // The input's own graphic control extension and a comment are skipped.
    gif.frames[0].blocksBefore = {GraphicControl(2, 99, 1), CommentExt("input comment")};
    return gif;
}

Bytes TableBytes(const std::vector<Rgb>& table) {
    Bytes b;
    for (const Rgb& c : table) b.insert(b.end(), {c.red, c.green, c.blue});
    return b;
}

class Cli : public testing::Test {
protected:
    TempDir dir;
    std::string a = dir.File("a.gif");
    std::string b = dir.File("b.gif");
    void SetUp() override {
        WriteFileBytes(a, BuildGif(SmallGif("87a", 0, 0)));
        WriteFileBytes(b, BuildGif(SmallGif("89a", 1, 1)));
    }
};

TEST_F(Cli, PassThroughAnimationIsExactBytes) {
    ToolResult r = RunTool({"-loop", "-time", "20", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes data0 = EncodeUncompressed(PatternPixels(2, 2, 4, 0), 2);
    Bytes data1 = EncodeUncompressed(PatternPixels(2, 2, 4, 1), 2);
    const std::string comment = "flipreel 3.00 by the flipreel developers\r\n2 images";
    Bytes expected = Concat({
        {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0xF1, 0, 0},  // 87a became 89a
        TableBytes(GreyTable(4)),
        LoopExt(0),
        {0x21, 0xF9, 0x04, 0x81, 20, 0, 1, 0},  // delay 20; the input's transparent index 1
        {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x01},   // no local table: same colours as the screen's
        data0,
        {0x21, 0xF9, 0x04, 0x81, 20, 0, 1, 0},
        {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x81},   // its own colours: a local table
        TableBytes(RampTable(4)),
        data1,
        {0x21, 0xFE, static_cast<uint8_t>(comment.size())},
        Bytes(comment.begin(), comment.end()),
        {0x00, 0x3B},
    });
    EXPECT_EQ(r.out, expected);
    EXPECT_THAT(r.err, testing::StartsWith("flipreel Rev 3.00"));
    EXPECT_THAT(r.err, testing::EndsWith("Processed 2 files.\n"));
}

TEST_F(Cli, SettingsApplyToTheFilesAfterThemAsGiflibSees) {
    std::string out = dir.File("out.gif");
    ToolResult r = RunTool({"-o", out, "-loop", "+3", "-off", "5:3", "-tran", "44", "-disp", "back", a, "-time",
                            "0", "-disp", "prev", "+time", "7", "-trans", "1", b, "-c", "hello"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    DecodedGif gif = DecodeGifFile(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.version, "89a");
    EXPECT_EQ(gif.loopCount, 3);
    EXPECT_EQ(gif.comments, std::vector<std::string>{"hello"});
    ASSERT_EQ(gif.frames.size(), 2u);
    const DecodedFrame& f0 = gif.frames[0];
    EXPECT_EQ(f0.left, 5);
    EXPECT_EQ(f0.top, 3);
    EXPECT_EQ(f0.delay, 10);
    EXPECT_EQ(f0.disposal, 2);
    EXPECT_EQ(f0.transparent, 44);
    EXPECT_EQ(f0.indices, PatternPixels(2, 2, 4, 0));
    const DecodedFrame& f1 = gif.frames[1];
    EXPECT_EQ(f1.left, 0);  // an offset applies to the next file only
    EXPECT_EQ(f1.delay, 7);
    EXPECT_EQ(f1.disposal, 3);
    EXPECT_EQ(f1.transparent, 1);
    EXPECT_EQ(f1.localTable, RampTable(4));
}

TEST_F(Cli, RgbTransparencyAndBackgroundOverride) {
    // #404040 is not in the first file's greys but is entry 1 of... neither:
    // GreyTable(4) holds 0, 85, 170, 255. #555555 is its entry 1.
    ToolResult r = RunTool({"-b", "0", "-trans", "#555555", a});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif gif = DecodeGif(r.out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.background, 0);
    EXPECT_EQ(gif.frames[0].transparent, 1);
    EXPECT_EQ(gif.comments, std::vector<std::string>{"flipreel 3.00 by the flipreel developers\r\n1 image"});
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string errContains;
    std::string out;  // expected standard output, when checked
    bool checkOut;
};

TEST_F(Cli, CommandLineOutcomes) {
    const ArgsCase cases[] = {
        {"no arguments", {}, 0, kUsage, "", true},
        {"unknown letter", {"-x"}, 1, kUsage, "", true},
        // A dash alone is standard input, a stream of PNG frames: here empty.
        {"sign alone", {"-"}, 1, "standard input: The stream holds no PNG image\n", "", true},
        {"plus alone", {"+"}, 1, kUsage, "", true},
        {"upper case", {"-T"}, 1, kUsage, "", true},
        {"digit", {"-5"}, 1, kUsage, "", true},
        {"help", {"--help"}, 0, "", HelpText(), true},
        {"version", {"--version"}, 0, "", "flipreel 3.00\n", true},
        {"options, no file", {"-v", "-c", "text", "-loop"}, 1, kMsgNoFrames, "", true},
        {"value missing", {"-time"}, 1, "Option -time needs a value\n" + kUsage, "", true},
        {"offset one field", {"-off", "10", "x.gif"}, 1, "Offset string: '10'; fields = 1\nCouldn't parse offset values.\n", "", true},
        {"offset two fields", {"-off", "10,,20"}, 1, "Offset string: '10,,20'; fields = 2\n", "", true},
        {"offset with more after it", {"-off", "10,20abc"}, 1, "Offset string: '10,20abc'; fields = 3\n", "", true},
        {"t and another word", {"-t", "5"}, 1, "Unknown option -t\n" + kUsage, "", true},
        {"timer is no option", {"-timer", "-v"}, 1, "Unknown option -timer\n" + kUsage, "", true},
        {"dis is debug", {"-dis"}, 1, "DEBUG: Debug Level 1\n", "", true},
        {"disposal word in any case", {"-v", "-dispose", "Back"}, 1, "Disposal method set to Back = 2\n", "", true},
        {"disposal number", {"-v", "-disp", "3"}, 1, "Disposal method set to 3 = 3\n", "", true},
        {"disposal back", {"-v", "-disp", "back"}, 1, "Disposal method set to back = 2\n", "", true},
        {"colour with digits", {"-d", "-trans", "#12345a"}, 1,
         "Transparent RGB=(12,34,5a) = (18,52,90)\nDEBUG:CalcTrans is 2\n", "", true},
        {"loop count verbose", {"-v", "-loop", "+3"}, 1, "Loop 3 times\n", "", true},
        {"loop count zero", {"-v", "-loop", "0"}, 1, "Looping enabled, count = 0\n", "", true},
        {"loop before option", {"-v", "-loop", "-g"}, 1, "Looping enabled\nglobmap\n", "", true},
        {"minimize verbose", {"-v", "-m"}, 1, "minimize \n", "", true},
        {"memory of 0", {"--memory", "0", a}, 1, "Option --memory takes a whole number from 1 to 1048576, not '0'\n",
         "", true},
        {"memory missing", {"--memory"}, 1, "Option --memory needs a value\n", "", true},
        {"memory is not -minimize", {"--memory", "64", "-o", "-", a}, 0, "", "", false},
        {"unreadable list", {"-i", "/nonexistent/list"}, 1,
         "Cannot read list file /nonexistent/list: No such file or directory\n", "", true},
        {"unwritable output", {"-o", "/nonexistent/dir/out.gif", a}, 1,
         "Cannot open /nonexistent/dir/out.gif for output: No such file or directory\n", "", true},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.errContains));
        if (c.checkOut) {
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        }
    }
}

TEST_F(Cli, DebugEchoesFileNamesAndOptionWordsButNotValues) {
    ToolResult r = RunTool({"-d", "-time", "5", a, "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("DEBUG: Debug Level 1\nOption: -time\nOption: " + a + "\n"));
    EXPECT_THAT(r.err, HasSubstr("Option: -v\nVerbose output; debug level: 1\n"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Option: 5\n")));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Option: -d\n")));
}

TEST_F(Cli, VerboseTraceOfOneFile) {
    ToolResult r = RunTool({"-v", "-loop", "-time", "10", a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Verbose output; debug level: 0\n"
                                 "Looping enabled\n"
                                 "First Time ... Screen #0: 2x2x4 m=128 cres=7 bkgnd=0 pix=1\n"
                                 "Wrote loop extension\n"
                                 "Image: 2x2x2 (0,0) m=0 i=0 pix=0 \n"
                                 "Processed 1 files.\n"));
}

TEST_F(Cli, CommentLimits) {
    ToolResult tooLong = RunTool({"-c", std::string(255, 'x'), a});
    ASSERT_EQ(tooLong.status, 0);
    EXPECT_THAT(tooLong.err, HasSubstr(kMsgCommentTooLong));
    EXPECT_TRUE(DecodeGif(tooLong.out).comments.empty());
    ToolResult empty = RunTool({"-c", "", a});
    EXPECT_TRUE(DecodeGif(empty.out).comments.empty());
    ToolResult longest = RunTool({"-c", std::string(254, 'y'), a});
    EXPECT_EQ(DecodeGif(longest.out).comments, std::vector<std::string>{std::string(254, 'y')});
}

TEST_F(Cli, OnlyTheFirstImageOfAFileIsUsed) {
    FixtureGif two = SmallGif("89a", 0, 2);
    two.frames.push_back(two.frames[0]);
    two.frames[1].pixels = PatternPixels(2, 2, 4, 3);
    WriteFileBytes(b, BuildGif(two));
    ToolResult r = RunTool({a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif gif = DecodeGif(r.out);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[1].indices, PatternPixels(2, 2, 4, 2));
    EXPECT_TRUE(gif.frames[1].localTable.empty());  // same table as the first file
}

TEST_F(Cli, ListFilesTakeWholeLinesAndSkipEmptyOnes) {
    // A name longer than 255 characters, CR LF line ends, an empty line, and
    // a last line without a line end.
    std::string deep = dir.File(std::string(200, 'd'));
    std::filesystem::create_directory(deep);
    std::string longName = deep + "/" + std::string(200, 'n') + ".gif";
    WriteFileBytes(longName, BuildGif(SmallGif("89a", 0, 2)));
    std::string list = dir.File("frames.txt");
    WriteFileText(list, a + "\r\n\r\n\n" + longName + "\n" + b);
    std::string out = dir.File("out.gif");
    ToolResult r = RunTool({"-o", out, "-off", "3,4", "-i", list, a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Processed 4 files.\n"));
    EXPECT_TRUE(r.out.empty());
    DecodedGif gif = DecodeGifFile(out);
    ASSERT_EQ(gif.frames.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gif.frames[i].left, 3) << i;  // the offset moves every listed file
    EXPECT_EQ(gif.frames[1].indices, PatternPixels(2, 2, 4, 2));
    EXPECT_EQ(gif.frames[3].left, 0) << "the offsets end with the list";
}

TEST_F(Cli, AnUnreadableListEndsTheRun) {
    std::string out = dir.File("out.gif");
    ToolResult r = RunTool({"-o", out, "-off", "7,8", a, "-i", dir.File("missing.txt"), b});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Cannot read list file " + dir.File("missing.txt")));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif"}));
}

TEST_F(Cli, OutputMayReplaceOneOfItsInputs) {
    Bytes before = ReadFileBytes(a);
    ToolResult r = RunTool({"-o", a, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedGif gif = DecodeGifFile(a);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 2u);
    EXPECT_NE(ReadFileBytes(a), before);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif"}));
}

TEST_F(Cli, FailedRunLeavesTheOutputUntouched) {
    std::string out = dir.File("out.gif");
    WriteFileText(out, "precious");
    std::string truncated = dir.File("cut.gif");
    Bytes whole = BuildGif(SmallGif("89a", 0, 0));
    WriteFileBytes(truncated, Bytes(whole.begin(), whole.end() - 6));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-o", out, a, truncated}, kMsgPassingEof},
        {{"-o", out, a, dir.File("missing.gif")},
         "Can't open " + dir.File("missing.gif") + " for reading: No such file or directory\n"},
        {{"-o", out, a, "-x"}, kUsage},
        {{"-o", out, a, "-off", "1"}, kMsgBadOffsets},
    };
    for (const Case& c : cases) {
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(ReadFileBytes(out), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif", "cut.gif", "out.gif"}));
    }
}

// Standard output keeps what a failed run made, as far as it went: the
// frames before the failure and then the failed input's beginning (the first
// input's screen), the bytes the run would have written had the input been
// whole. A frame copied through has its data checked before any of it is
// written, on a worker or not, so nothing of it is kept.
TEST_F(Cli, AFailedRunToStandardOutputEndsWhereItFailed) {
    const FixtureGif fixture = SmallGif("89a", 0, 0);
    const Bytes whole = BuildGif(fixture);
    const std::string intact = dir.File("whole.gif");
    WriteFileBytes(intact, whole);
    const std::string cutData = dir.File("cut-data.gif");
    WriteFileBytes(cutData, Bytes(whole.begin(), whole.end() - 6));
    // Cut inside the comment before the image: after the screen and table.
    const std::string cutHeader = dir.File("cut-header.gif");
    WriteFileBytes(cutHeader, Bytes(whole.begin(), whole.begin() + static_cast<long>(FrameOffset(fixture, 0)) - 4));
    const size_t screen = 6 + 7 + 3 * 4;
    struct Case {
        std::vector<std::string> failing;  // fails at its last input
        std::vector<std::string> intact;   // the same with that input whole
        size_t least, most;                // the bytes standard output keeps
    };
    const size_t oneFrame = RunTool({"-c", "", a}).out.size() - 1;  // no comment, no trailer
    const Case cases[] = {
        // Nothing of the frame whose data is cut.
        {{a, cutData}, {a, intact}, oneFrame, oneFrame},
        // The screen; the loop extension would follow the blocks cut.
        {{cutHeader}, {intact}, screen, screen},
        {{"-loop", "2", cutHeader}, {"-loop", "2", intact}, screen, screen},
        // Nothing of an input that fails before its image.
        {{"-m", a, cutHeader}, {"-m", a, intact}, oneFrame, oneFrame},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"1", "4"}) {
            std::vector<std::string> failing = {"-j", threads};
            failing.insert(failing.end(), c.failing.begin(), c.failing.end());
            SCOPED_TRACE(testing::PrintToString(failing));
            const ToolResult failed = RunTool(failing);
            ASSERT_EQ(failed.status, 1) << failed.err;
            const ToolResult good = RunTool(c.intact);
            ASSERT_EQ(good.status, 0) << good.err;
            EXPECT_GE(failed.out.size(), c.least);
            EXPECT_LE(failed.out.size(), c.most);
            ASSERT_LT(failed.out.size(), good.out.size());
            EXPECT_TRUE(std::equal(failed.out.begin(), failed.out.end(), good.out.begin()));
        }
    }
}

TEST_F(Cli, OutputOptionsAfterAnInputOrTwiceAreRefused) {
    std::string first = dir.File("first.gif");
    std::string second = dir.File("second.gif");
    const std::vector<std::string> cases[] = {
        {"-o", first, a, "-o", second, b},
        {"-o", first, "-o", second, a},
        {a, b, "-o", first},
    };
    for (const auto& args : cases) {
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(kUsage));
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif"}));
    }
}

TEST_F(Cli, WriteErrorsAreReported) {
    ToolOptions full;
    full.stdoutFile = "/dev/full";
    ToolResult r = RunTool({a}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(Format(kMsgWriteErrorNamed, kStandardOutputName, std::strerror(ENOSPC))));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Processed")));
}

TEST_F(Cli, SignalRemovesTheTemporaryOutput) {
    // The second input is a FIFO without a writer: flipreel has written the
    // first frame to its temporary file and waits in the FIFO's open.
    pid_t pid = StartBlockedOnFifo(dir, a);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitForTemporaryOutput(dir));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif", "slow.gif"}));
}

}  // namespace
