// The exit status tells the truth about the output: 0 when the animation
// stands whole where it was asked for, and only then; any other status
// leaves a named output as it was and no temporary file. Runs through bash,
// as users run the program: pipes closed early, descriptors named as files,
// list files that never end, full devices, signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cli/messages.h"
#include "gif/messages.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

using namespace flipreel;

namespace {

const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};

Bytes SmallGif(int seed) { return BuildGif(OneFrameGif(2, 2, GreyTable(4), PatternPixels(2, 2, 4, seed))); }

// A small GIF whose image data is raw: minimum code size 2 (3-bit codes),
// then the sub-blocks given.
Bytes SmallGifWithData(const Bytes& data) {
    FixtureGif gif = OneFrameGif(2, 2, GreyTable(4), PatternPixels(2, 2, 4, 0));
    gif.frames[0].rawData = data;
    return BuildGif(gif);
}

// A frame larger than the program's 64 KiB output buffer: written as it is
// made, while its list line is being read.
Bytes LargeGif(int seed) {
    constexpr int kSide = 256;
    return BuildGif(OneFrameGif(kSide, kSide, GreyTable(256), PatternPixels(kSide, kSide, 256, seed)));
}

// Whether no temporary output stands in the folder.
bool NoTemporaryFile(const TempDir& dir) {
    const std::vector<std::string> names = dir.List();
    return std::none_of(names.begin(), names.end(),
                        [](const std::string& name) { return name.rfind(".flipreel-", 0) == 0; });
}

// What a run leaves in the file it was to write.
enum class Left {
    kUntouched,  // the bytes it held before
    kNew,        // an animation of a.gif and b.gif
    kAppended,   // the bytes it held before, then that animation
};

struct OutcomeCase {
    const char* what;
    std::string command;  // bash, in a folder holding a.gif, b.gif, large.gif, large-list.txt,
                          // codes.gif (a code beyond the table) and short.gif (data for 1 pixel of 4);
                          // $F runs the program
    int status;
    std::string target;  // the file whose state is checked; every named one holds kPrecious before
    Left left;
    std::string errLine;  // a whole line of standard error; empty: not checked
};

// Whether text holds line (its line end optional) as a whole line.
bool HasLine(const std::string& text, std::string line) {
    if (line.empty() || line.back() != '\n') line += '\n';
    return ("\n" + text).find("\n" + line) != std::string::npos;
}

// The number of lines the banner takes, which a reader that stops after it
// must read.
int BannerLines() {
    const std::string banner = Format(kBannerFormat, kVersion);
    return static_cast<int>(std::count(banner.begin(), banner.end(), '\n'));
}

TEST(ExitStatus, EachOutcomeIsWhatTheOutputShows) {
    const std::string closedPipe = "mkfifo late.gif; $F -o out.gif a.gif late.gif 2>&1 | { head -n " +
                                   std::to_string(BannerLines()) + " >/dev/null; exec 0<&-; cat b.gif > late.gif; }";
    const std::string noSpace = std::strerror(ENOSPC);
    const OutcomeCase cases[] = {
        // Nothing after the rename turns the run into a failure.
        {"the last message into a pipe closed after the banner", closedPipe, 0, "out.gif", Left::kNew, ""},
        // A descriptor named as a file is written as the shell set it up.
        {"/dev/stdout to a pipe", "$F -o /dev/stdout a.gif b.gif | cat > p.gif", 0, "p.gif", Left::kNew, ""},
        {"/proc/self/fd/1 to a pipe", "$F -o /proc/self/fd/1 a.gif b.gif | cat > p.gif", 0, "p.gif", Left::kNew,
         ""},
        {"a process substitution", "$F -o >(cat > p.gif) a.gif b.gif; s=$?; wait $!; exit $s", 0, "p.gif",
         Left::kNew, ""},
        {"/dev/stdout appending", "$F -o /dev/stdout a.gif b.gif >> log.gif", 0, "log.gif", Left::kAppended, ""},
        {"/dev/stdout into a file, after what went there before",
         "{ printf precious; $F -o /dev/stdout a.gif b.gif; } > log.gif", 0, "log.gif", Left::kAppended, ""},
        {"/dev/fd/3 appending", "$F -o /dev/fd/3 a.gif b.gif 3>> log.gif", 0, "log.gif", Left::kAppended, ""},
        {"a closed descriptor", "$F -o /dev/fd/3 a.gif b.gif 3>&-", 1, "out.gif", Left::kUntouched,
         "Cannot open /dev/fd/3 for output: Bad file descriptor"},
        {"a descriptor open for reading", "$F -o /dev/fd/3 a.gif b.gif 3< out.gif", 1, "out.gif",
         Left::kUntouched, "Cannot open /dev/fd/3 for output: Bad file descriptor"},
        {"a named FIFO", "mkfifo f; cat f > p.gif & $F -o f a.gif b.gif; s=$?; wait; exit $s", 0, "p.gif",
         Left::kNew, ""},
        // A list line is read no further than a name can be.
        {"a list of NUL bytes without end", "$F -o out.gif -i /dev/zero", 1, "out.gif", Left::kUntouched,
         Format(kMsgListLineNul, "/dev/zero", 1)},
        {"a list line without end", "mkfifo endless; yes a.gif | tr -d '\\n' > endless & $F -o out.gif -i endless",
         1, "out.gif", Left::kUntouched, Format(kMsgListLineTooLong, "endless", 1, PATH_MAX)},
        {"a sparse list of 64 GiB", "truncate -s 64G sparse.txt && $F -o out.gif -i sparse.txt", 1, "out.gif",
         Left::kUntouched, Format(kMsgListLineNul, "sparse.txt", 1)},
        // A write error names the output, not the input being read.
        {"a full device", "$F -o /dev/full a.gif b.gif", 1, "out.gif", Left::kUntouched,
         "Error writing /dev/full: " + noSpace},
        {"a full device while a list is read", "$F -o /dev/full -i large-list.txt", 1, "out.gif", Left::kUntouched,
         "Error writing /dev/full: " + noSpace},
        {"standard output on a full device", "$F -i large-list.txt > /dev/full", 1, "out.gif", Left::kUntouched,
         "Error writing standard output: " + noSpace},
        // Frames copied through have their codes checked as re-encoding reads
        // them: what it refuses fails the run, and data that ends early is
        // completed as it completes it, with a warning.
        {"a code beyond the table, copied through", "$F -o out.gif a.gif codes.gif", 1, "out.gif",
         Left::kUntouched, "codes.gif: " + Format(kMsgCodeBeyondTable, 7)},
        {"data that ends early, copied through", "$F -o out.gif a.gif short.gif", 0, "out.gif", Left::kNew,
         Format(kMsgShortData, "short.gif", 3LL, 2, 2)},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFileBytes(dir.File("a.gif"), SmallGif(0));
        WriteFileBytes(dir.File("b.gif"), SmallGif(1));
        WriteFileBytes(dir.File("large.gif"), LargeGif(2));
        WriteFileText(dir.File("large-list.txt"), "large.gif\nlarge.gif\n");
        // Codes 4 (clear), 1, 7: the only slot a code may name there is 6.
        WriteFileBytes(dir.File("codes.gif"), SmallGifWithData({2, 2, 0xCC, 0x0B, 0}));
        // Codes 4 (clear), 1, 5 (end): one pixel.
        WriteFileBytes(dir.File("short.gif"), SmallGifWithData({2, 2, 0x4C, 0x01, 0}));
        WriteFileBytes(dir.File(c.target), kPrecious);
        // Under timeout: a run that never ends fails its row with 124.
        const int status = Shell("cd " + Quoted(dir.path) + " && F=" + Quoted("timeout 20 " FLIPREEL_BINARY) +
                                 " bash -o pipefail -c " + Quoted(c.command) + " 2>err.txt");
        const std::string err = ReadFileText(dir.File("err.txt"));
        EXPECT_EQ(status, c.status) << err;
        if (!c.errLine.empty()) {
            EXPECT_TRUE(HasLine(err, c.errLine)) << err;
        }
        const Bytes left = ReadFileBytes(dir.File(c.target));
        switch (c.left) {
        case Left::kUntouched:
            EXPECT_EQ(left, kPrecious);
            break;
        case Left::kNew:
            EXPECT_EQ(DecodeGif(left).frames.size(), 2u);
            break;
        case Left::kAppended:
            ASSERT_GT(left.size(), kPrecious.size());
            EXPECT_TRUE(std::equal(kPrecious.begin(), kPrecious.end(), left.begin()));
            EXPECT_EQ(DecodeGif(Bytes(left.begin() + kPrecious.size(), left.end())).frames.size(), 2u);
            break;
        }
        EXPECT_TRUE(NoTemporaryFile(dir));
    }
}

// An input of several images that is the file the output would replace,
// under any name, is refused before anything is written: the new animation
// would keep only its first image. (One of a single image may be replaced:
// Cli.OutputMayReplaceOneOfItsInputs.)
TEST(ExitStatus, AnInputThatIsTheOutputIsLeftAsItWas) {
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"the same name", "$F -o anim.gif anim.gif b.gif"},
        {"a hard link", "ln anim.gif link.gif && $F -o link.gif a.gif anim.gif"},
        {"a symbolic link as the input", "ln -s anim.gif sym.gif && $F -m -o anim.gif b.gif sym.gif"},
        {"a path through another folder", "mkdir sub && $F -o sub/../anim.gif a.gif ./anim.gif"},
        {"a list line", "printf 'a.gif\\nanim.gif\\n' > list.txt && $F -o anim.gif -i list.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFileBytes(dir.File("a.gif"), SmallGif(0));
        WriteFileBytes(dir.File("b.gif"), SmallGif(1));
        const std::string in = "cd " + Quoted(dir.path) + " && F=" + Quoted(FLIPREEL_BINARY) + " bash -c ";
        ASSERT_EQ(Shell(in + Quoted("$F -q -o anim.gif a.gif b.gif")), 0);
        const Bytes before = ReadFileBytes(dir.File("anim.gif"));
        EXPECT_EQ(Shell(in + Quoted(c.command) + " 2>err.txt"), 1);
        const std::string err = ReadFileText(dir.File("err.txt"));
        EXPECT_THAT(err, testing::HasSubstr(" holds more than one image and is also the output file")) << err;
        EXPECT_EQ(ReadFileBytes(dir.File("anim.gif")), before);
        EXPECT_TRUE(NoTemporaryFile(dir));
    }
}

// A filesystem that fills up: a small tmpfs in a mount namespace of its own,
// which goes with the shell. Skipped where mounting is not allowed.
TEST(ExitStatus, AFullFilesystemIsAWriteErrorOfTheOutput) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("small").c_str(), 0755), 0);
    std::string list;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "large" + std::to_string(i) + ".gif";
        WriteFileBytes(dir.File(name), LargeGif(i));
        list += name + "\n";
    }
    WriteFileText(dir.File("list.txt"), list);
    const std::string mount = "cd " + Quoted(dir.path) + " && unshare -m sh -c " +
                              Quoted("mount -t tmpfs -o size=64k tmpfs small || exit 77; printf precious > "
                                     "small/out.gif; " FLIPREEL_BINARY " -q -o small/out.gif -i list.txt 2>err.txt;"
                                     " s=$?; cp small/* .; ls -A small > left.txt; exit $s");
    const int status = Shell(mount + " 2>/dev/null");
    if (status == 77 || status == 127) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadFileText(dir.File("err.txt")), "Error writing small/out.gif: " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(ReadFileText(dir.File("left.txt")), "out.gif\n");
    EXPECT_EQ(ReadFileBytes(dir.File("out.gif")), kPrecious);
}

// Starts program (a path, or a name looked up in PATH) with args in dir, its
// standard streams on /dev/null; answers its pid, or -1.
pid_t Start(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> strings = {program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0 || chdir(dir.path.c_str()) != 0) _exit(127);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Whether a wait status is that of a process ended by signalNumber, itself
// or as a program that reports it (128 + the signal, as a shell does).
bool EndedBy(int status, int signalNumber) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 128 + signalNumber);
}

// Waits up to 10 seconds for done; answers whether it came.
template <typename Done>
bool WaitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ExitStatusSignals : public testing::Test {
protected:
    TempDir dir;
    std::string out = dir.File("out.gif");
    std::vector<std::string> args = {"-u", "-j", "2", "-o", "out.gif"};  // re-encoded on worker threads
    Bytes animation;  // what the run writes

    void SetUp() override {
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".gif";
            WriteFileBytes(dir.File(name), BuildGif(OneFrameGif(96, 96, GreyTable(16), PatternPixels(96, 96, 16, i))));
            args.push_back(name);
        }
        const pid_t pid = Start(FLIPREEL_BINARY, args, dir);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        animation = ReadFileBytes(out);
    }
};

// strace holds the program for a while just after the rename, so that a
// signal comes exactly then: the run has succeeded, and ends so. (A signal
// before it is the next test's, and the temporary output's tests'.)
TEST_F(ExitStatusSignals, ASignalAfterTheRenameCannotFailTheRun) {
    if (Shell("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        WriteFileBytes(out, kPrecious);
        // Only the rename stops the program: a signal then comes to it
        // as it would untraced.
        // A leak check at the exit of a program built with AddressSanitizer
        // needs to trace the program itself, which strace already does: it
        // is left out here (leaks are checked in every other test).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck =
            std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "detect_leaks=0";
        std::vector<std::string> traced = {"-o", "/dev/null", "-E", noLeakCheck, "-e", "trace=rename,renameat,renameat2",
                                           "-e", "inject=rename,renameat,renameat2:delay_exit=400000", FLIPREEL_BINARY};
        traced.insert(traced.end(), args.begin(), args.end());
        const pid_t tracer = Start("strace", traced, dir);
        ASSERT_GT(tracer, 0);
        // Renamed: the name holds the new file, and strace holds the
        // program, its one child by now (it starts others to probe the
        // system first).
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(out) != kPrecious; }));
        const std::string children = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
        const pid_t program = std::atoi(ReadFileText(children).c_str());
        ASSERT_GT(program, 0);
        ASSERT_EQ(ReadFileText("/proc/" + std::to_string(program) + "/comm"), "flipreel\n");
        kill(program, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ReadFileBytes(out), animation);
        EXPECT_TRUE(NoTemporaryFile(dir));
    }
}

// Signals at random moments of the run, for a few seconds: status 0 comes
// with the new file and only with it; otherwise the old file stays and no
// temporary file is left.
TEST_F(ExitStatusSignals, SignalsAtRandomMomentsNeverContradictTheStatus) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t reference = Start(FLIPREEL_BINARY, args, dir);
    ASSERT_EQ(waitpid(reference, nullptr, 0), reference);
    const auto run = std::chrono::steady_clock::now() - start;
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long long> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(run).count() * 3 / 2);
    const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    int succeeded = 0, ended = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        WriteFileBytes(out, kPrecious);
        const int signalNumber = kSignals[i % 4];
        const pid_t pid = Start(FLIPREEL_BINARY, args, dir);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        SCOPED_TRACE("run " + std::to_string(i) + ", signal " + std::to_string(signalNumber));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++succeeded;
            ASSERT_EQ(ReadFileBytes(out), animation);
        } else {
            ++ended;
            ASSERT_TRUE(EndedBy(status, signalNumber)) << status;
            ASSERT_EQ(ReadFileBytes(out), kPrecious);
        }
        ASSERT_TRUE(NoTemporaryFile(dir));
    }
    // Both ends were met: the delays reach past the whole run.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(ended, 0);
}

}  // namespace
