// valgrind's memcheck over whole runs of the program: no invalid access, no
// use of uninitialised memory and no definitely lost block, on runs that end
// normally and on runs that fail. A failed run ends through exit(), so blocks
// still reachable then are expected and allowed.
//
// valgrind cannot run a program built with AddressSanitizer, so a sanitized
// build compiles none of this: there the sanitizers watch the same runs.
#if defined(__SANITIZE_ADDRESS__)
#define FLIPREEL_ASAN_BUILD
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLIPREEL_ASAN_BUILD
#endif
#endif

#ifndef FLIPREEL_ASAN_BUILD

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/run_tool.h"

namespace {

// valgrind's own status when it found an error or a definite leak, told apart
// from flipreel's 0 and 1.
constexpr int kValgrindErrorStatus = 99;

// A width x height GIF written by giflib: a 16-colour global table and one
// image whose pixels step through it, interlaced when asked.
void WriteGif(const std::string& path, int width, int height, bool interlaced, int colourShift) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ColorMapObject* map = GifMakeMapObject(16, nullptr);
    for (int i = 0; i < 16; ++i) {
        map->Colors[i] = GifColorType{static_cast<GifByteType>(i * 16), static_cast<GifByteType>(255 - i * 16),
                                      static_cast<GifByteType>((i * 16 + colourShift) & 0xFF)};
    }
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr), GIF_OK);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    // giflib takes interlaced lines in the order they are stored, which for
    // this test's pattern makes no difference to validity.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>((x / 3 + y) % 16);
        ASSERT_EQ(EGifPutLine(gif, line.data(), width), GIF_OK);
    }
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

class Memcheck : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Shell("command -v valgrind >/dev/null 2>&1"), 0)
            << "valgrind is not installed (scripts/test.sh installs it)";
        ASSERT_FALSE(dir.path.empty());
        WriteGif(dir.File("a.gif"), 40, 30, false, 0);
        WriteGif(dir.File("b.gif"), 40, 30, true, 7);  // other colours: b needs a local table or remapping
        WriteGif(dir.File("c.gif"), 40, 30, false, 0);
        WriteGif(dir.File("small.gif"), 20, 30, false, 0);  // another size: minimize refuses it
        // a.gif cut inside its image data.
        Bytes a = ReadFileBytes(dir.File("a.gif"));
        ASSERT_GT(a.size(), 20u);
        WriteFileBytes(dir.File("cut.gif"), Bytes(a.begin(), a.end() - 20));
    }

    // Runs flipreel under memcheck in the test folder; answers its status
    // (kValgrindErrorStatus on a finding) and leaves valgrind's report in log.
    int RunUnderValgrind(const std::string& args, std::string& log) {
        std::string logFile = dir.File("valgrind.log");
        int status = Shell("cd " + Quoted(dir.path) +
                           " && valgrind -q --error-exitcode=" + std::to_string(kValgrindErrorStatus) +
                           " --leak-check=full"
                           " --errors-for-leak-kinds=definite --log-file=" +
                           Quoted(logFile) + " " + Quoted(FLIPREEL_BINARY) + " " + args + " >out.bin 2>err.txt");
        log = ReadFileText(logFile) + ReadFileText(dir.File("err.txt"));
        return status;
    }

    TempDir dir;
};

struct MemcheckCase {
    const char* name;
    const char* args;
    int status;  // flipreel's own exit status
};

TEST_F(Memcheck, NoErrorOrDefiniteLeakOnAnyEnd) {
    const MemcheckCase cases[] = {
        {"pass-through to a named file", "-loop -time 20 -o out.gif a.gif b.gif c.gif", 0},
        {"pass-through to standard output", "-trans '#102030' a.gif b.gif", 0},
        {"globmap remaps b", "-globmap -o out.gif a.gif b.gif c.gif", 0},
        {"minimize crops every frame", "-loop -minimize -o out.gif a.gif b.gif c.gif a.gif", 0},
        {"minimize meets another frame size", "-minimize -o out.gif a.gif b.gif small.gif", 1},
        {"minimize meets damaged image data", "-minimize -o out.gif a.gif cut.gif", 1},
        {"missing second input, named output", "-o out.gif a.gif missing.gif", 1},
        {"input cut inside its image data", "-o out.gif a.gif cut.gif", 1},
        {"malformed offset value", "-off 10 a.gif", 1},
        {"unknown option after a file", "-o out.gif a.gif -Z", 1},
    };
    for (const MemcheckCase& c : cases) {
        std::string log;
        int status = RunUnderValgrind(c.args, log);
        EXPECT_NE(status, kValgrindErrorStatus) << c.name << ": memcheck found an error or a leak\n" << log;
        EXPECT_EQ(status, c.status) << c.name << "\n" << log;
    }
}

}  // namespace

#endif  // FLIPREEL_ASAN_BUILD
