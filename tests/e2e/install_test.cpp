// The finished tool: `cmake --install` puts the program, its manual page and
// the library with its CMake package in place, the page renders cleanly, and
// a program built on the installed library alone works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "examples/library/drawing.h"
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

// What pixels_example's frame shows: its RGBA pixels composited over its
// white matte, and transparent where alpha is 0. Its colours fit a table,
// so a decoder must show exactly these.
std::vector<Rgba> PixelsExampleFrame(int frame) {
    const std::vector<uint8_t> rgba = drawing::DrawFrame(frame);
    std::vector<Rgba> shown(rgba.size() / 4);
    for (size_t p = 0; p < shown.size(); ++p) {
        const int alpha = rgba[4 * p + 3];
        auto over = [&](int c) { return static_cast<uint8_t>((c * alpha + 255 * (255 - alpha) + 127) / 255); };
        if (alpha != 0) shown[p] = Rgba{over(rgba[4 * p]), over(rgba[4 * p + 1]), over(rgba[4 * p + 2]), 255};
    }
    return shown;
}

// Frames of RGBA bytes as a peer decoded them, one after another, against
// what pixels_example drew: the same alpha, and where opaque the same colour.
void ExpectDrawnFrames(const std::string& peer, const std::vector<uint8_t>& decoded) {
    const size_t frameBytes = 4 * static_cast<size_t>(drawing::kWidth) * drawing::kHeight;
    ASSERT_EQ(decoded.size(), frameBytes * drawing::kFrames) << peer;
    for (int i = 0; i < drawing::kFrames; ++i) {
        const std::vector<Rgba> expected = PixelsExampleFrame(i);
        int wrong = 0;
        for (size_t p = 0; p < expected.size(); ++p) {
            const uint8_t* got = &decoded[frameBytes * static_cast<size_t>(i) + 4 * p];
            const Rgba& want = expected[p];
            const bool same = got[3] == want.alpha &&
                              (want.alpha == 0 || (got[0] == want.red && got[1] == want.green && got[2] == want.blue));
            wrong += same ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << peer << ", frame " << i;
    }
}

// A peer tool at path, when it runs the probe (a shell-quoted argument list)
// with success; else "".
std::string FindPeer(const std::string& path, const std::string& probe) {
    return Shell(Quoted(path) + " " + probe + " >/dev/null 2>&1") == 0 ? path : "";
}

// pixels_example draws its frames and writes OUTPUT: giflib, Pillow and
// ImageMagick show each frame exactly as drawn over its matte.
void CheckPixelsExample(const std::string& example, const TempDir& dir) {
    std::string out = dir.File("balls.gif");
    ToolResult made = RunProgram(example, {out});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");

    DecodedGif gif = DecodeGifFile(out);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, drawing::kWidth);
    EXPECT_EQ(gif.height, drawing::kHeight);
    EXPECT_EQ(gif.loopCount, 0);
    ASSERT_EQ(gif.frames.size(), static_cast<size_t>(drawing::kFrames));
    std::vector<uint8_t> giflib;
    for (const DecodedFrame& frame : gif.frames) {
        for (const Rgba& p : frame.canvas) giflib.insert(giflib.end(), {p.red, p.green, p.blue, p.alpha});
    }
    ExpectDrawnFrames("giflib", giflib);

    const std::string python = FindPeer("/usr/bin/python3", "-c 'import PIL.Image'");
    ASSERT_FALSE(python.empty()) << "Pillow is not installed (apt-get install python3-pil)";
    const std::string script =
        "import sys\nfrom PIL import Image, ImageSequence\n"
        "for frame in ImageSequence.Iterator(Image.open(sys.argv[1])):\n"
        "    sys.stdout.buffer.write(frame.convert('RGBA').tobytes())\n";
    ToolResult pillow = RunProgram(python, {"-c", script, out});
    ASSERT_EQ(pillow.status, 0) << pillow.err;
    ExpectDrawnFrames("Pillow", pillow.out);

    const std::string convert = FindPeer("/usr/bin/convert", "-version");
    ASSERT_FALSE(convert.empty()) << "ImageMagick is not installed (apt-get install imagemagick)";
    ToolResult magick = RunProgram(convert, {out, "-coalesce", "-depth", "8", "rgba:-"});
    ASSERT_EQ(magick.status, 0) << magick.err;
    ExpectDrawnFrames("ImageMagick", magick.out);
}

// examples/library, built with find_package(flipreel) against the installed
// copy only: library_example assembles the bundled frames as the command
// line does, and pixels_example makes an animation of what it draws.
TEST(Install, LibraryBuildsTheExamplePrograms) {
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
    args = {"-q", "-o", cli, "-loop", "-time", "20", "-m"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ToolResult ran = RunTool(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(cli));

    // A missing input comes back as an error: the program reports it and
    // ends with status 1 (its code, kCannotOpen, is an input's), writing
    // nothing.
    std::string missing = prefix.File("missing.gif"), notMade = prefix.File("not-made.gif");
    ToolResult failed = RunProgram(example, {notMade, inputs[0], missing});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("missing.gif"), std::string::npos) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(notMade));

    std::string pixels = build + "/pixels_example";
    ASSERT_TRUE(IsExecutableFile(pixels));
    CheckPixelsExample(pixels, prefix);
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
