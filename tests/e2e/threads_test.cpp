// End to end: worker threads change nothing a user sees. Runs that fail
// after frames were handed to workers (a damaged input, re-encoded or copied
// through, a list of names that turns out unreadable when the run reaches
// it) give the bytes, the messages and the error of one thread, every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/run_tool.h"

namespace {

// Runs of four threads, repeated, since a race shows only now and then.
constexpr int kRepeats = 8;

struct Ending {
    int status = -1;
    Bytes out;
    std::string err;
};

// flipreel with args in dir, its standard input the bytes of dir/list.txt
// through a pipe: a list named /dev/stdin is then read only when the run
// reaches it, not checked before the work.
Ending RunPiped(const TempDir& dir, const std::string& args) {
    Ending ending;
    ending.status = Shell("cd " + Quoted(dir.path) + " && cat list.txt | " + Quoted(FLIPREEL_BINARY) + " " + args +
                          " > out.gif 2> err.txt");
    ending.out = ReadFileBytes(dir.File("out.gif"));
    ending.err = ReadFileText(dir.File("err.txt"));
    return ending;
}

TEST(ThreadsE2E, FailedRunsEndAsWithOneThread) {
    TempDir dir;
    // A frame large enough that its worker is still busy when the run
    // reaches the list.
    constexpr int kSide = 300;
    FixtureGif large = OneFrameGif(kSide, kSide, GreyTable(16), PatternPixels(kSide, kSide, 16));
    WriteFileBytes(dir.File("a.gif"), BuildGif(large));
    // Image data that announces 12-bit colour indices: refused as it is decoded.
    FixtureGif damaged = OneFrameGif(2, 2, GreyTable(4), {});
    damaged.frames[0].rawData = ImageData(12, {0x00, 0x00});
    WriteFileBytes(dir.File("bad.gif"), BuildGif(damaged));
    // 3-bit codes 4 (clear), 1, then 7, beyond the table: refused as its
    // codes are checked, on a worker when the frame is copied through.
    FixtureGif codes = OneFrameGif(2, 2, GreyTable(4), {});
    codes.frames[0].rawData = ImageData(2, {0xCC, 0x0B});
    WriteFileBytes(dir.File("codes.gif"), BuildGif(codes));
    // A list whose second line holds a NUL byte: no name.
    WriteFileBytes(dir.File("list.txt"), {'a', '.', 'g', 'i', 'f', '\n', 'x', '\0', 'y', '\n'});
    const std::vector<std::string> cases = {
        "-m a.gif -i /dev/stdin",
        "-m a.gif bad.gif -i /dev/stdin",
        "-u a.gif bad.gif -i /dev/stdin",
        "-m a.gif bad.gif a.gif",
        "a.gif codes.gif -i /dev/stdin",
        "a.gif a.gif codes.gif a.gif",
        "a.gif bad.gif a.gif",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const Ending want = RunPiped(dir, "-j 1 " + args);
        ASSERT_EQ(want.status, 1) << want.err;
        for (int i = 0; i < kRepeats; ++i) {
            const Ending got = RunPiped(dir, "-j 4 " + args);
            ASSERT_EQ(got.status, want.status) << got.err;
            ASSERT_EQ(got.err, want.err);
            ASSERT_TRUE(got.out == want.out) << "run " << i << ": other bytes on standard output";
        }
    }
}

}  // namespace
