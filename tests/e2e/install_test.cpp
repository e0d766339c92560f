// The finished tool: `cmake --install` puts the program, its manual page and
// the library with its CMake package in place, the page renders cleanly, and
// a program built on the installed library alone works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/giflib_reader.h"
#include "support/run_tool.h"

namespace {

bool OnPath(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// Runs a command line with its output in log; answers its exit status.
int ShellLogged(const std::string& command, const std::string& log) {
    return Shell(command + " >" + Quoted(log) + " 2>&1");
}

// Installs the build tree under prefix.
void Install(const TempDir& prefix) {
    std::string log = prefix.File("install.log");
    ASSERT_EQ(ShellLogged("cmake --install " + Quoted(FLIPREEL_BUILD_DIR) + " --prefix " + Quoted(prefix.path), log),
              0)
        << ReadFileText(log);
}

TEST(Install, PutsProgramAndManualPageUnderThePrefix) {
    ASSERT_TRUE(OnPath("cmake")) << "cmake is not on PATH";
    TempDir prefix;
    ASSERT_NO_FATAL_FAILURE(Install(prefix));

    std::string program = prefix.File("bin/flipreel");
    EXPECT_TRUE(IsExecutableFile(program));
    EXPECT_EQ(ReadFileText(prefix.File("share/man/man1/flipreel.1")),
              ReadFileText(std::string(FLIPREEL_SOURCE_DIR) + "/docs/flipreel.1"));

    // The installed program runs on its own.
    std::string out = prefix.File("version.txt");
    EXPECT_EQ(Shell(Quoted(program) + " --version >" + Quoted(out) + " 2>/dev/null"), 0);
    EXPECT_EQ(ReadFileText(out), "flipreel 3.00\n");
}

// examples/library, built with find_package(flipreel) against the installed
// copy only, assembles the bundled frames as the command line does.
TEST(Install, LibraryBuildsTheExampleProgram) {
    ASSERT_TRUE(OnPath("cmake")) << "cmake is not on PATH";
    TempDir prefix;
    ASSERT_NO_FATAL_FAILURE(Install(prefix));

    std::string source = std::string(FLIPREEL_SOURCE_DIR) + "/examples/library";
    std::string build = prefix.File("example-build");
    std::string log = prefix.File("example.log");
    ASSERT_EQ(ShellLogged("cmake -S " + Quoted(source) + " -B " + Quoted(build) +
                              " -DCMAKE_PREFIX_PATH=" + Quoted(prefix.path) +
                              " -DCMAKE_CXX_COMPILER=" + Quoted(FLIPREEL_CXX_COMPILER) +
                              " -DCMAKE_CXX_FLAGS=" + Quoted(FLIPREEL_CXX_FLAGS),
                          log),
              0)
        << ReadFileText(log);
    ASSERT_EQ(ShellLogged("cmake --build " + Quoted(build), log), 0) << ReadFileText(log);
    std::string example = build + "/library_example";
    ASSERT_TRUE(IsExecutableFile(example));

    std::string frames = std::string(FLIPREEL_SOURCE_DIR) + "/examples/";
    std::vector<std::string> inputs = {frames + "frame01.gif", frames + "frame02.gif", frames + "frame03.gif"};
    std::string out = prefix.File("out.gif");
    std::vector<std::string> args = {out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ToolResult made = RunProgram(example, args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    DecodedGif gif = DecodeGifFile(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.loopCount, 0);
    for (const DecodedFrame& frame : gif.frames) EXPECT_EQ(frame.delay, 20);

    // The same settings on the command line make the same bytes.
    std::string cli = prefix.File("cli.gif");
    args = {"-q", "-o", cli, "-loop", "-time", "20"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ToolResult ran = RunTool(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(cli));

    // A missing input comes back as an error: the program reports it and
    // ends with status 1, writing nothing.
    std::string missing = prefix.File("missing.gif"), notMade = prefix.File("not-made.gif");
    ToolResult failed = RunProgram(example, {notMade, inputs[0], missing});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("missing.gif"), std::string::npos) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(notMade));
}

TEST(ManualPage, RendersWithoutWarnings) {
    ASSERT_TRUE(OnPath("man")) << "man is not installed (package man-db; scripts/test.sh installs it)";
    std::string page = std::string(FLIPREEL_SOURCE_DIR) + "/docs/flipreel.1";
    TempDir dir;
    std::string text = dir.File("page.txt"), warnings = dir.File("warnings.txt");
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + Quoted(page) + " >" + Quoted(text) + " 2>" +
                    Quoted(warnings)),
              0)
        << ReadFileText(warnings);
    EXPECT_EQ(ReadFileText(warnings), "");
    std::string rendered = ReadFileText(text);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "LIST FILES", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"}) {
        EXPECT_NE(rendered.find(section), std::string::npos) << section;
    }
}

}  // namespace
