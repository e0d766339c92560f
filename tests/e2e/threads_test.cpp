// End to end: worker threads change nothing a user sees. Runs that fail
// after frames were handed to workers (a damaged input, a list of names that
// cannot be read) give the bytes, the messages and the error of one thread,
// every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/run_tool.h"

namespace {

// Runs of four threads, repeated, since a race shows only now and then.
constexpr int kRepeats = 8;

TEST(ThreadsE2E, FailedRunsEndAsWithOneThread) {
    TempDir dir;
    // A frame large enough that its worker is still busy when the next
    // argument is reached.
    constexpr int kSide = 300;
    FixtureGif large = OneFrameGif(kSide, kSide, GreyTable(16), PatternPixels(kSide, kSide, 16));
    WriteFileBytes(dir.File("a.gif"), BuildGif(large));
    // Image data that announces 12-bit colour indices: refused as it is decoded.
    FixtureGif damaged = OneFrameGif(2, 2, GreyTable(4), {});
    damaged.frames[0].rawData = ImageData(12, {0x00, 0x00});
    WriteFileBytes(dir.File("bad.gif"), BuildGif(damaged));
    const std::vector<std::vector<std::string>> cases = {
        {"-m", "a.gif", "-i", "nolist.txt"},
        {"-m", "a.gif", "bad.gif", "-i", "nolist.txt"},
        {"-u", "a.gif", "bad.gif", "-i", "nolist.txt"},
        {"-p", "-m", "a.gif", "bad.gif", "-i", "nolist.txt"},
        {"-m", "a.gif", "bad.gif", "a.gif"},
    };
    ToolOptions options;
    options.workDir = dir.path;
    for (const std::vector<std::string>& args : cases) {
        std::string line;
        for (const std::string& arg : args) line += " " + arg;
        SCOPED_TRACE(line);
        std::vector<std::string> one = {"-j", "1"};
        one.insert(one.end(), args.begin(), args.end());
        const ToolResult want = RunTool(one, options);
        ASSERT_EQ(want.status, 1) << want.err;
        std::vector<std::string> four = {"-j", "4"};
        four.insert(four.end(), args.begin(), args.end());
        for (int i = 0; i < kRepeats; ++i) {
            const ToolResult got = RunTool(four, options);
            ASSERT_EQ(got.status, want.status) << got.err;
            ASSERT_EQ(got.err, want.err);
            ASSERT_TRUE(got.out == want.out) << "run " << i << ": other bytes on standard output";
        }
    }
}

}  // namespace
