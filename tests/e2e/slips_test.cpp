// The command line in the hands of users with other tools' habits: every slip
// ends with status 1, a line that says what was wrong, and no file lost or
// half written; and what such users expect of a command-line tool works.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cli/messages.h"
#include "gif/messages.h"
#include "cli/command_line.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

using namespace flipreel;
using testing::HasSubstr;

namespace {

// Marker bytes that are not a GIF. Each case rewrites them into out.gif, and any run that touched
// out.gif changes them, so comparing with them shows whether the output was left alone.
const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};

// Each frame gets the 4-entry grey table and a pattern offset by seed + i, so different seeds give
// different bytes. For example, 2x2 with seed 0 gives pixels 0,1,2,3 and seed 1 gives 1,2,3,0.
// Later frames copy frame 0 and replace only its pixels, so they keep its size and position. The
// same arguments always build the same bytes, which the tests rely on when comparing inputs.
Bytes SmallGif(int seed, int frames = 1, int width = 2, int height = 2) {
    FixtureGif gif = OneFrameGif(width, height, GreyTable(4), PatternPixels(width, height, 4, seed));
    for (int i = 1; i < frames; ++i) {
        gif.frames.push_back(gif.frames[0]);
        gif.frames.back().pixels = PatternPixels(width, height, 4, seed + i);
    }
    return BuildGif(gif);
}

// Each test gets a fresh folder holding two different one-frame inputs and an out.gif that holds
// kPrecious. Members are initialised in declaration order, so dir must stay above a, b and out,
// which call dir.File.
class Slips : public testing::Test {
protected:
    TempDir dir;
    std::string a = dir.File("a.gif");
    std::string b = dir.File("b.gif");
    std::string out = dir.File("out.gif");
    void SetUp() override {
        WriteFileBytes(a, SmallGif(0));
        WriteFileBytes(b, SmallGif(1));
        WriteFileBytes(out, kPrecious);
    }
    // Standard output on a pipe, in the test's folder (names given relative).
    ToolResult Run(const std::vector<std::string>& args) {
        ToolOptions options;
        // Relative names in args, such as out.gif, resolve against this folder.
        options.workDir = dir.path;
        return RunTool(args, options);
    }
};

// What a case leaves in out.gif. It is checked against kPrecious or by decoding.
enum class Outcome {
    kUntouched,  // out.gif still holds its old bytes
    kAnimation,  // out.gif is a new animation
};

// err is matched as a substring, so an empty err accepts any standard error and only the status
// and out.gif are then checked.
struct SlipCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // a line standard error must hold
    Outcome outcome;
};

// All cases run in the same folder one after another. After each case the loop checks the status,
// the message and out.gif. It also checks that no temporary file starting with .flipreel- or stray
// y.gif is left, and that -old.gif is intact.
TEST_F(Slips, EachSlipFailsCleanlyAndEachHabitWorks) {
    WriteFileText(dir.File("list.txt"), "a.gif\nb.gif\n");
    // These bytes begin with neither the GIF nor the PNG signature, so the file is refused by its
    // signature.
    WriteFileBytes(dir.File("bad.gif"), Bytes{'X', 'Y', 'Z', '1', '2', 'q', 0, 0, 0, 0, 0, 0, 0, 0});
    // The PNG signature comes first and text follows. The file is therefore taken as a PNG and
    // refused only as a damaged one.
    WriteFileText(dir.File("pic.png"), "\x89PNG\r\n\x1a\n not a gif at all");
    WriteFileText(dir.File("bad-list.txt"), "a.gif\nb.gif\npic.png\n");
    // A real input whose name begins with '-'. After every case it must still hold SmallGif(2), so
    // no case may treat it as an output.
    WriteFileBytes(dir.File("-old.gif"), SmallGif(2));
    std::filesystem::create_directory(dir.File("folder"));
    // The name is longer than PATH_MAX, so the second line of long-list.txt is longer than any
    // path can be.
    std::string longName(PATH_MAX + 10, 'n');
    WriteFileText(dir.File("long-list.txt"), "a.gif\n" + longName + "\n");
    // The explicit length of 13 keeps the NUL and the text after it. Built from a plain char
    // pointer, the string would stop at the NUL as "a.gif\nb.g".
    WriteFileText(dir.File("nul-list.txt"), std::string("a.gif\nb.g\0if\n", 13));

    // An unknown option is expected to print this whole usage text after its own line.
    const std::string usage = UsageText();
    // The --help, --version and quiet cases expect an empty err, which HasSubstr always accepts.
    // For them the table checks only the status and what happens to out.gif. Help and version
    // after a file must still leave out.gif untouched.
    const SlipCase cases[] = {
        // No frame at all.
        {"mistyped list name", {"-o", "out.gif", "-i", "lsit.txt"}, 1,
         "Cannot read list file lsit.txt: No such file or directory\n", Outcome::kUntouched},
        {"list option on a folder", {"-o", "out.gif", "-i", "folder"}, 1, "Error reading folder: Is a directory\n",
         Outcome::kUntouched},
        {"options but no input file", {"-o", "out.gif", "-loop", "-time", "5"}, 1, kMsgNoFrames, Outcome::kUntouched},
        // The output option after the first input file, or twice.
        {"gifsicle's order", {"a.gif", "b.gif", "-o", "out.gif"}, 1,
         "Option -o must come before the first input file (a.gif)\n", Outcome::kUntouched},
        {"a second output between files", {"-o", "out.gif", "a.gif", "-o", "y.gif", "b.gif"}, 1,
         "Option -o must come before the first input file (a.gif)\n", Outcome::kUntouched},
        {"two output options", {"-o", "out.gif", "-o", "y.gif", "a.gif"}, 1,
         "Only one output option may be given (out.gif, then y.gif)\n", Outcome::kUntouched},
        // Signatures.
        {"first file not a GIF", {"-o", "out.gif", "bad.gif", "a.gif"}, 1, "bad.gif is not a GIF or PNG file\n",
         Outcome::kUntouched},
        {"later file a damaged PNG", {"-o", "out.gif", "a.gif", "pic.png"}, 1,
         "pic.png: Damaged PNG: it does not begin with an IHDR chunk of 13 bytes\n",
         Outcome::kUntouched},
        // --help and --version anywhere.
        {"help after a file", {"-o", "out.gif", "a.gif", "--help"}, 0, "", Outcome::kUntouched},
        {"version after a file", {"-o", "out.gif", "a.gif", "--version"}, 0, "", Outcome::kUntouched},
        // Values that used to wrap or turn into 0.
        {"offset above the top", {"-o", "out.gif", "-off", "5:-3", "a.gif"}, 1,
         "a.gif: " + Format(kMsgPositionOutOfRange, 5LL, -3LL, 0, 0, 5, -3), Outcome::kUntouched},
        {"offset near the int limit, minimized", {"-o", "out.gif", "-m", "-off", "2147483647,0", "a.gif"}, 1,
         "a.gif: The frame's position 2147483647,0 is outside 0..65535", Outcome::kUntouched},
        {"negative delay", {"-o", "out.gif", "-time", "-5", "a.gif"}, 1,
         "Option -time takes a whole number from 0 to 65535, not '-5'\n", Outcome::kUntouched},
        {"delay too large", {"-o", "out.gif", "-time", "70000", "a.gif"}, 1,
         "Option -time takes a whole number from 0 to 65535, not '70000'\n", Outcome::kUntouched},
        {"delay not a number", {"-o", "out.gif", "-time", "abc", "a.gif"}, 1,
         "Option -time takes a whole number from 0 to 65535, not 'abc'\n", Outcome::kUntouched},
        {"no threads", {"-o", "out.gif", "-j", "0", "-u", "a.gif"}, 1,
         "Option -j takes a whole number from 1 to 64, not '0'\n", Outcome::kUntouched},
        {"threads joined to the letter, too many", {"-o", "out.gif", "-j65", "a.gif"}, 1,
         "Option -j takes a whole number from 1 to 64, not '65'\n", Outcome::kUntouched},
        {"threads joined to the letter", {"-o", "out.gif", "-j3", "-u", "a.gif", "b.gif"}, 0, "Processed 2 files.\n",
         Outcome::kAnimation},
        {"threads joined to the letter, not a number", {"-o", "out.gif", "-j2x", "a.gif"}, 1,
         "Option -j takes a whole number from 1 to 64, not '2x'\n", Outcome::kUntouched},
        {"threads joined to the letter, negative", {"-o", "out.gif", "-j-3", "a.gif"}, 1,
         "Option -j takes a whole number from 1 to 64, not '-3'\n", Outcome::kUntouched},
        {"loop count too large", {"-o", "out.gif", "-loop", "70000", "a.gif"}, 1,
         "Option -loop takes a whole number from 0 to 65535, not '70000'\n", Outcome::kUntouched},
        {"background too large", {"-o", "out.gif", "-b", "999", "a.gif"}, 1,
         "Option -b takes a whole number from 0 to 255, not '999'\n", Outcome::kUntouched},
        {"transparent index too large", {"-o", "out.gif", "-trans", "300", "a.gif"}, 1,
         "Option -trans takes a colour index from 0 to 255 or #RRGGBB, not '300'\n", Outcome::kUntouched},
        {"colour without #", {"-o", "out.gif", "-trans", "ff00ff", "a.gif"}, 1,
         "Option -trans takes a colour index from 0 to 255 or #RRGGBB, not 'ff00ff'\n", Outcome::kUntouched},
        {"colour by name", {"-o", "out.gif", "-trans", "magenta", "a.gif"}, 1,
         "Option -trans takes a colour index from 0 to 255 or #RRGGBB, not 'magenta'\n", Outcome::kUntouched},
        {"loop before a file takes no count", {"-o", "out.gif", "-loop", "a.gif", "b.gif"}, 0, "Processed 2 files.\n",
         Outcome::kAnimation},
        {"a disposal word misspelt", {"-o", "out.gif", "-disp", "bakc", "a.gif"}, 1,
         "Option -disp takes none, not, back or prev (or 0 to 3), not 'bakc'\n", Outcome::kUntouched},
        {"a dithering method misspelt", {"-o", "out.gif", "--dither", "bayer", "a.gif"}, 1,
         "Option --dither takes none, ordered or noise, not 'bayer'\n", Outcome::kUntouched},
        {"an empty output name", {"-o", "", "a.gif"}, 1, kMsgEmptyOutputName, Outcome::kUntouched},
        // Unknown options say so.
        {"unknown option", {"-o", "out.gif", "-x", "a.gif"}, 1, "Unknown option -x\n" + usage, Outcome::kUntouched},
        {"unknown long option", {"-o", "out.gif", "--frobnicate", "a.gif"}, 1, "Unknown option --frobnicate\n",
         Outcome::kUntouched},
        // Errors say where.
        {"a bad frame in a list", {"-o", "out.gif", "-i", "bad-list.txt"}, 1, "bad-list.txt:3: pic.png: Damaged PNG: it does not begin with an IHDR chunk of 13 bytes\n",
         Outcome::kUntouched},
        {"a missing file, with the reason", {"-o", "out.gif", "a.gif", "nothere.gif"}, 1,
         "Can't open nothere.gif for reading: No such file or directory\n", Outcome::kUntouched},
        {"a list line longer than a path", {"-o", "out.gif", "-i", "long-list.txt"}, 1,
         Format(kMsgListLineTooLong, "long-list.txt", 2, PATH_MAX), Outcome::kUntouched},
        {"a list line holding a NUL", {"-o", "out.gif", "-i", "nul-list.txt"}, 1,
         Format(kMsgListLineNul, "nul-list.txt", 2), Outcome::kUntouched},
        {"a folder as an input", {"-o", "out.gif", "a.gif", "folder"}, 1, "folder is a directory, not a GIF file\n",
         Outcome::kUntouched},
        // Names that look like options.
        {"-- ends the options", {"-o", "out.gif", "a.gif", "--", "-old.gif"}, 0, "Processed 2 files.\n",
         Outcome::kAnimation},
        {"an output name like an option", {"-o", "-old.gif", "a.gif"}, 1,
         "Output name -old.gif begins with '-'; to write a file of that name, give it as ./-old.gif\n",
         Outcome::kUntouched},
        // Quiet.
        {"quiet", {"-q", "-o", "out.gif", "a.gif"}, 0, "", Outcome::kAnimation},
    };
    for (const SlipCase& c : cases) {
        SCOPED_TRACE(c.what);
        // kAnimation cases replace out.gif. Without this rewrite, a later kUntouched case would
        // compare against the previous case's animation instead of kPrecious.
        WriteFileBytes(out, kPrecious);
        ToolResult r = Run(c.args);
        // Standard error is streamed on failure, so a wrong status shows the tool's own message.
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only a substring is required, so warnings or usage text around the expected line do not
        // fail the case.
        EXPECT_THAT(r.err, HasSubstr(c.err));
        if (c.outcome == Outcome::kUntouched) {
            EXPECT_EQ(ReadFileBytes(out), kPrecious);
        } else {
            // A new animation must decode in full with the test's reader. Merely differing from
            // kPrecious is not enough.
            DecodedGif gif = DecodeGifFile(out);
            EXPECT_TRUE(gif.ok) << gif.error;
        }
        for (const std::string& name : dir.List()) {
            // rfind with position 0 returns 0 only when the name begins with the prefix. Any other
            // result means no temporary output file is left in the folder.
            EXPECT_EQ(name.rfind(".flipreel-", 0), std::string::npos) << "left behind: " << name;
            // y.gif is named by the second -o in rejected cases, and it must never be created.
            EXPECT_NE(name, "y.gif");
        }
        // SmallGif(2) rebuilds the same bytes each time, so this detects any case that wrote over
        // the input whose name looks like an option.
        EXPECT_EQ(ReadFileBytes(dir.File("-old.gif")), SmallGif(2)) << "an input was overwritten";
    }
}

// Words that other tools' users type. The original letters still select
// their options whatever follows them, but a word that is not the option's
// own says how it was read; the options added since take their own words
// only.
struct WordCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;   // what standard error holds; with exact, all it holds
    // false means err is matched as a substring. true means err must equal all of standard error.
    bool exact = false;
    // An empty out means standard output is not checked.
    std::string out{};   // standard output, when not empty
    // These cases give no -o, so the animation goes to standard output. It is decoded there only
    // when a count is given.
    int loopCount = -1;  // the animation's loop count, when not -1
};

TEST_F(Slips, OtherToolsWordsAreReadAsTheirLetterSaysAndSaySo) {
    // As an argument, this name looks like an option. The case "a file named like an option"
    // relies on it existing as a real file.
    WriteFileBytes(dir.File("-dash.gif"), SmallGif(2));
    // -h, -help and --help must print exactly this on standard output, with nothing on standard
    // error.
    const std::string help = HelpText();
    // Some cases expect a warning and still end with status 1, such as -delay, -optimize before
    // the inputs and -interlace. The warning must appear even when the run fails afterwards.
    const WordCase cases[] = {
        {"a colour count", {"-colors", "256", "a.gif"}, 0,
         "\nWarning: -colors was read as -comment (a comment of '256'); flipreel keeps at most 256 colours, see -p\n"},
        {"a crop", {"-crop", "10,10", "a.gif"}, 0,
         std::string("\nWarning: -crop was read as -comment (a comment of '10,10')") + kHintCrop + "\n"},
        {"lossy compression", {"-lossy=80", "a.gif"}, 0,
         "\nWarning: -lossy=80 was read as -loop (looping for ever); flipreel compresses without loss\n", false, "", 0},
        {"a loop count joined by =", {"-loop=3", "a.gif"}, 0, "\nWarning: -loop=3 was read as -loop (a loop count of 3)\n",
         false, "", 3},
        {"a loop count joined to the letter", {"-l7", "a.gif"}, 0, "\nWarning: -l7 was read as -loop (a loop count of 7)\n",
         false, "", 7},
        {"a joined loop count too large", {"-loop=70000", "a.gif"}, 1,
         "Option -loop takes a whole number from 0 to 65535, not '70000'\n"},
        {"the loop's own word says nothing", {"-loop", "2", "a.gif"}, 0, "Processed 1 files.\n", false, "", 2},
        {"a file named like an option", {"-dash.gif", "a.gif"}, 0,
         "\nWarning: -dash.gif was read as -debug (debug level 1); to name a file that begins with '-', write "
         "./-dash.gif or put -- before it\n"},
        {"-dis is debug", {"-dis", "a.gif"}, 0, "\nWarning: -dis was read as -debug (debug level 1)\n"},
        {"a delay", {"-delay", "5", "a.gif"}, 1, "\nWarning: -delay was read as -debug (debug level 1); the delay is set with -time\n"},
        {"the disposal's long word", {"-disposal", "back", "a.gif"}, 0,
         "\nWarning: -disposal was read as -dispose (disposal back)\n"},
        {"the version", {"-version", "a.gif"}, 0,
         "\nWarning: -version was read as -verbose; the version is printed by --version\n"},
        {"an optimizer", {"-optimize", "new.gif", "a.gif"}, 0,
         "\nWarning: -optimize was read as -output (output file 'new.gif'); -u makes the animation small\n"},
        {"an optimizer before the inputs", {"-optimize", "a.gif", "b.gif"}, 1,
         "\nWarning: -optimize was read as -output (output file 'a.gif'); -u makes the animation small\n"
         "-optimize was read as -output, and a.gif exists: it is left as it is; write -o a.gif to replace it\n"},
        {"an offset's plural", {"-offsets", "0,0", "a.gif"}, 0, "\nWarning: -offsets was read as -offset (an offset of 0,0)\n"},
        {"interlacing", {"-interlace", "list.txt"}, 1, "\nWarning: -interlace was read as -i (a list file 'list.txt')\n"},
        {"transparency", {"-transparency", "1", "a.gif"}, 0,
         "\nWarning: -transparency was read as -transparent (transparent colour '1')\n"},
        {"a background's short word", {"-bg", "1", "a.gif"}, 0, "\nWarning: -bg was read as -background (background index 1)\n"},
        {"own words say nothing", {"-background", "1", "-comment", "x", "-verb", "-globmap", "-mini", "a.gif"}, 0,
         "Processed 1 files.\n"},
        {"quiet hides the warnings", {"-q", "-colors", "256", "a.gif"}, 0, "", true},
        // The options added to the letters take their own words only.
        {"an unoptimizer", {"-unoptimize", "a.gif"}, 1, "Unknown option -unoptimize\n"},
        {"-u's word", {"-u", "a.gif", "b.gif"}, 0, "Processed 2 files.\n"},
        {"-p's words", {"-pal", "a.gif"}, 0, "Processed 1 files.\n"},
        {"another p word", {"-posterize", "4", "a.gif"}, 1, "Unknown option -posterize\n"},
        {"-j's words", {"-jobs", "2", "a.gif"}, 0, "Processed 1 files.\n"},
        {"another j word", {"-jpeg", "a.gif"}, 1, "Unknown option -jpeg\n"},
        {"-q's words", {"-quiet", "a.gif"}, 0, "", true},
        {"another q word", {"-quality", "90", "a.gif"}, 1, "Unknown option -quality\n"},
        // Help, and the way to it.
        {"-h is help", {"-h"}, 0, "", true, help},
        {"-help is help", {"-help"}, 0, "", true, help},
        {"another h word", {"-height", "5", "a.gif"}, 1, "Unknown option -height\n" + UsageText()},
        {"--help has no banner", {"--help"}, 0, "", true, help},
        {"--version has no banner", {"--version"}, 0, "", true, "flipreel 3.00\n"},
        {"a mistake's usage points to help", {"-x", "a.gif"}, 1, "Unknown option -x\n"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // With exact, nothing but the expected text may appear, which is how the quiet and help
        // cases prove that no banner or warning is printed.
        if (c.exact) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.err));
        }
        // err begins with "Unknown" only for rejected options. Those messages must end by pointing
        // to the help.
        if (c.err.rfind("Unknown", 0) == 0) {
            EXPECT_THAT(r.err, testing::EndsWith(kUsageSeeHelp));
        }
        if (!c.out.empty()) {
            // Standard output is raw bytes, so it is turned into a string to compare with the
            // expected text.
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        }
        if (c.loopCount != -1) {
            // ASSERT here stops the whole test, including the cases still left in the table.
            DecodedGif gif = DecodeGif(r.out);
            ASSERT_TRUE(gif.ok) << gif.error;
            EXPECT_EQ(gif.loopCount, c.loopCount);
        }
        // Checked on every case because -optimize reads the next argument as an output name, and
        // that argument may be a.gif.
        EXPECT_EQ(ReadFileBytes(a), SmallGif(0)) << "an input was overwritten";
        // One warning at most, and none for an option's own word.
        const size_t warnings = c.err.find("Warning") == std::string::npos ? 0 : 1;
        size_t count = 0;
        // Each search starts one past the last hit, so every occurrence of "Warning: -" is
        // counted. A repeated warning, or any warning in an own-word case, makes the count differ.
        for (size_t at = r.err.find("Warning: -"); at != std::string::npos; at = r.err.find("Warning: -", at + 1)) ++count;
        EXPECT_EQ(count, warnings);
    }
}

// Every input that cannot be used is found before the first frame is made,
// each at its place, in one run; pipes are left until the run reaches them.
TEST_F(Slips, EveryUnusableInputIsReportedBeforeTheWork) {
    WriteFileText(dir.File("pic.png"), "\x89PNG\r\n\x1a\n not a gif at all");
    WriteFileText(dir.File("list.txt"), "a.gif\nnothere.gif\npic.png\nb.gif \nb.gif\n");
    // Nothing ever writes to these FIFOs, so opening one for reading would block. The run can end
    // with status 1 only if its checks skip the pipes and the errors stop it before it reaches
    // them.
    ASSERT_EQ(mkfifo(dir.File("pipe.gif").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
    ToolOptions options;
    options.workDir = dir.path;
    options.timeoutSeconds = 10;  // a pipe opened up front would wait for ever
    ToolResult r = RunTool({"-o", "out.gif", "a.gif", "pipe.gif", "-i", "list.txt", "-i", "pipe.txt", "gone.gif"},
                           options);
    EXPECT_EQ(r.status, 1);
    // The four errors appear in argument order, and those from the list carry the list's name and
    // line. pipe.gif and pipe.txt produce no message.
    EXPECT_THAT(r.err, testing::EndsWith("list.txt:2: Can't open nothere.gif for reading: No such file or directory\n"
                                         "list.txt:3: pic.png: Damaged PNG: it does not begin with an IHDR chunk of 13 bytes\n"
                                         "list.txt:4: Can't open 'b.gif ' for reading: No such file or directory\n"
                                         "Can't open gone.gif for reading: No such file or directory\n"));
    EXPECT_EQ(ReadFileBytes(out), kPrecious);
    // The folder must hold exactly its starting files: no temporary file, and nothing else
    // created.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "b.gif", "list.txt", "out.gif", "pic.png",
                                                    "pipe.gif", "pipe.txt"}));
}

// A run of more than a second shows how far it is on a terminal, and
// clears that line at the end; not on a pipe, and not with -q. The second
// input is a FIFO that the test writes 1.5 s after the start.
TEST_F(Slips, ProgressOnlyOnATerminal) {
    const std::string pipe = dir.File("pipe.gif");
    const Bytes slow = SmallGif(3);
    // The returned thread waits 1.5 s and then opens the FIFO for writing. That open blocks until
    // the tool opens it for reading. The thread then writes the third GIF. pipe and slow are
    // captured by reference and outlive every thread, since each thread is joined inside the loop.
    auto feedLater = [&]() {
        return std::thread([&]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            int fd = open(pipe.c_str(), O_WRONLY);
            // If the open fails, nothing is written, and the assertions on the run report the
            // problem.
            if (fd < 0) return;
            EXPECT_EQ(write(fd, slow.data(), slow.size()), static_cast<ssize_t>(slow.size()));
            close(fd);
        });
    };
    // The FIFO is made once and stays in the folder. Each run and each writer open it anew.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const bool quiet : {false, true}) {
        // On a pipe.
        std::thread writer = feedLater();
        std::vector<std::string> args = {"-o", "out.gif", "a.gif", "pipe.gif", "b.gif"};
        // -q goes first so that the other arguments keep their order.
        if (quiet) args.insert(args.begin(), "-q");
        ToolResult piped = Run(args);
        // The writer is joined before the next run starts, so two writers never wait on the same
        // FIFO.
        writer.join();
        EXPECT_EQ(piped.status, 0) << piped.err;
        // On a pipe, neither the progress text nor a carriage return may appear, whether or not -q
        // is given.
        EXPECT_THAT(piped.err, testing::Not(HasSubstr("frame")));
        EXPECT_THAT(piped.err, testing::Not(HasSubstr("\r")));

        // On a terminal.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        // grantpt and unlockpt must succeed before the terminal's other end can be opened by its
        // name.
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // ptsname returns a static buffer, so its text is copied before fork and before any other
        // call could overwrite it.
        const std::string terminal = ptsname(master);
        writer = feedLater();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // In the child, standard error is the terminal and standard input is /dev/null.
            // Standard output stays as inherited, since the output goes to out.gif.
            int err = open(terminal.c_str(), O_RDWR);
            int in = open("/dev/null", O_RDONLY);
            // _exit, rather than exit, keeps the child copy of the test process from running the
            // framework's exit handlers or flushing buffers it shares with the parent.
            if (err < 0 || in < 0 || chdir(dir.path.c_str()) != 0) _exit(127);
            dup2(in, STDIN_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<const char*> argv = {FLIPREEL_BINARY};
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            argv.push_back(nullptr);
            // execv takes char* const*, and the strings are not changed, so the cast only
            // satisfies the type. If exec returns, it failed, and the child ends with 127.
            execv(FLIPREEL_BINARY, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        std::string shown;
        char buffer[512];
        // The parent never opens the terminal's other end. Once the child exits, read on the
        // master returns 0 or fails, which ends the loop. Reading before waitpid keeps the child
        // from blocking on a full terminal buffer.
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        writer.join();
        close(master);
        // status and everything shown on the terminal are printed if the run did not end normally
        // with 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown << status;
        if (quiet) {
            EXPECT_EQ(shown, "");
        } else {
            // ESC [K erases to the end of the line. The progress line is rewritten after a
            // carriage return, then erased before the final message, so the summary does not stand
            // beside leftover progress text.
            EXPECT_THAT(shown, HasSubstr("\rframe 3 of 3\x1b[K\r\x1b[KProcessed 3 files."));
        }
        // Three frames come from a.gif, the FIFO and b.gif, in both modes.
        EXPECT_EQ(DecodeGifFile(out).frames.size(), 3u);
    }
}

TEST_F(Slips, HelpAndVersionGoToStandardOutput) {
    // --help after an input file still prints the help and ends with 0 instead of processing the
    // file.
    ToolResult help = Run({"a.gif", "--help"});
    EXPECT_EQ(help.status, 0);
    std::string text(help.out.begin(), help.out.end());
    for (const char* option : {"-o FILE", "-loop", "-time", "-disp", "-trans", "-off", "-b INDEX", "-c TEXT",
                               "-i LISTFILE", "-g", "-m", "-q", "-v", "-d", "--help", "--version"}) {
        EXPECT_THAT(text, HasSubstr(option));
    }
    ToolResult version = Run({"--version"});
    EXPECT_EQ(std::string(version.out.begin(), version.out.end()), "flipreel 3.00\n");

    // Without -o, the animation goes to standard output, here a pipe, and -q leaves standard error
    // empty.
    ToolResult quiet = Run({"-q", "a.gif"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(DecodeGif(quiet.out).ok);
}

TEST_F(Slips, BinaryIsNotWrittenToATerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ToolOptions options;
    // Standard output of the run is opened on the terminal's name, so the animation would go to a
    // terminal.
    options.stdoutFile = ptsname(master);
    // a is an absolute path, so no working folder is needed.
    ToolResult r = RunTool({a}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(kMsgOutputIsTerminal));
    // "-o -" and "-o /dev/stdout" are standard output too.
    for (const char* name : {"-", "/dev/stdout"}) {
        r = RunTool({"-o", name, a}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(kMsgOutputIsTerminal));
    }
    // The master stays open until after all three runs, so the terminal exists while each run
    // writes to it.
    close(master);

    // The same -o - succeeds when standard output is a pipe.
    ToolResult piped = Run({"-o", "-", "a.gif"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(DecodeGif(piped.out).ok);
}

TEST_F(Slips, ReplacingKeepsPermissionBitsAndSymbolicLinks) {
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(Run({"-o", "out.gif", "a.gif"}).status, 0);
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The mask 07777 keeps the permission bits together with the set-user-ID, set-group-ID and
    // sticky bits, so the test compares only those and not the file type.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    std::filesystem::create_directory(dir.File("real"));
    std::string target = dir.File("real/anim.gif");
    WriteFileBytes(target, kPrecious);
    // The target is relative, so it resolves against the link's own folder.
    ASSERT_EQ(symlink("real/anim.gif", dir.File("link.gif").c_str()), 0);
    ASSERT_EQ(Run({"-o", "link.gif", "a.gif", "b.gif"}).status, 0);
    // lstat reports on the link itself, not on the file it points to.
    ASSERT_EQ(lstat(dir.File("link.gif").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
    EXPECT_EQ(DecodeGifFile(target).frames.size(), 2u) << "the file it points to is replaced";
}

TEST_F(Slips, LongestFileNamesWork) {
    // 255 bytes is the usual longest name for one path component. Replacing the last four
    // characters keeps the length at 255 and still ends the name in .gif.
    std::string name(255, 'x');
    name.replace(name.size() - 4, 4, ".gif");
    ToolResult r = Run({"-o", name, "a.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(DecodeGifFile(dir.File(name)).ok);

    // A missing file of a runaway name is echoed cut short.
    std::string runaway(5000, 'm');
    // A 5000-byte name cannot be opened. The message about it must still stay under 1000 bytes.
    r = Run({"-o", "out.gif", runaway});
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.err.size(), 1000u);
}

TEST_F(Slips, FileSizeLimitIsAReportedFailure) {
    std::string big = dir.File("big.gif");
    // A 200x200 frame, written twice, gives an animation larger than the 4 KiB limit below.
    WriteFileBytes(big, SmallGif(0, 1, 200, 200));
    // ulimit -f counts 1024-byte blocks: the animation does not fit in 4.
    int status = Shell("cd " + Quoted(dir.path) + " && ulimit -f 4 && " + Quoted(FLIPREEL_BINARY) +
                       " -o out.gif big.gif big.gif 2>err.txt");
    EXPECT_EQ(status, 1);
    std::string err = ReadFileText(dir.File("err.txt"));
    EXPECT_THAT(err, HasSubstr(Format(kMsgWriteErrorNamed, "out.gif", std::strerror(EFBIG))));
    // The failed replacement must leave the old out.gif in place and remove its temporary file.
    EXPECT_EQ(ReadFileBytes(out), kPrecious);
    for (const std::string& name : dir.List()) EXPECT_EQ(name.rfind(".flipreel-", 0), std::string::npos) << name;
}

TEST_F(Slips, ClosedStandardStreamsLoseNothing) {
    // 2>&- closes standard error, and -v gives the run messages to write. The animation must still
    // be written in full.
    int status = Shell("cd " + Quoted(dir.path) + " && " + Quoted(FLIPREEL_BINARY) + " -v -o out.gif a.gif b.gif 2>&-");
    EXPECT_EQ(status, 0);
    DecodedGif gif = DecodeGifFile(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 2u);

    // With standard output closed and no -o (or -o /dev/stdout), the
    // animation has nowhere to go.
    for (const char* output : {"", "-o /dev/stdout "}) {
        // Here >&- closes standard output, and err.txt captures the reason.
        status = Shell("cd " + Quoted(dir.path) + " && " + Quoted(FLIPREEL_BINARY) + " " + output + "a.gif >&- 2>err.txt");
        EXPECT_EQ(status, 1) << output;
        EXPECT_THAT(ReadFileText(dir.File("err.txt")), HasSubstr(kMsgOutputIsClosed));
    }
}

TEST_F(Slips, EveryEndingSignalRemovesTheTemporaryFileButIgnoredOnesStayIgnored) {
    for (int signalNumber : {SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(signalNumber);
        // The helper starts a run whose second input is a FIFO. It is expected to stay blocked
        // with a temporary output open until a signal arrives.
        pid_t pid = StartBlockedOnFifo(dir, a);
        ASSERT_GT(pid, 0);
        // The signal is sent only after the temporary output is seen, so there is a file for the
        // run to remove.
        ASSERT_TRUE(WaitForTemporaryOutput(dir));
        kill(pid, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The run must end by the same signal rather than exit normally, so its parent still sees
        // that it was killed.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        EXPECT_FALSE(TemporaryOutputExists(dir));
        EXPECT_EQ(ReadFileBytes(out), kPrecious);
        // This file is removed so the next round can create it anew.
        std::filesystem::remove(dir.File("slow.gif"));
    }
    // Started with SIGHUP ignored (nohup): a hangup does not end it.
    pid_t pid = StartBlockedOnFifo(dir, a, SIGHUP);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForTemporaryOutput(dir));
    kill(pid, SIGHUP);
    // This gives the hangup time to take effect before checking that the run is still alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    // WNOHANG returns 0 while the child has not ended.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running";
    // SIGTERM ends the run, and it must still remove its temporary output.
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(TemporaryOutputExists(dir));
}

}  // namespace
