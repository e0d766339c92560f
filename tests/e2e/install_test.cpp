// The finished tool: `cmake --install` puts the program and its manual page
// in place, and the page renders cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_tool.h"

namespace {

bool OnPath(const std::string& tool) { return Shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// The build tree is the folder that holds the program.
std::string BuildDir() {
    std::string binary = FLIPREEL_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

struct Prefix {
    std::string path;
    Prefix() {
        char pattern[] = "/tmp/flipreel-install-XXXXXX";
        path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~Prefix() {
        if (!path.empty()) Shell("rm -rf " + Quoted(path));
    }
};

TEST(Install, PutsProgramAndManualPageUnderThePrefix) {
    ASSERT_TRUE(OnPath("cmake")) << "cmake is not on PATH";
    Prefix prefix;
    ASSERT_FALSE(prefix.path.empty());
    std::string log = prefix.path + "/install.log";
    ASSERT_EQ(Shell("cmake --install " + Quoted(BuildDir()) + " --prefix " + Quoted(prefix.path) + " >" +
                    Quoted(log) + " 2>&1"),
              0)
        << ReadText(log);

    std::string program = prefix.path + "/bin/flipreel";
    std::string page = prefix.path + "/share/man/man1/flipreel.1";
    EXPECT_TRUE(IsExecutableFile(program)) << ReadText(log);
    EXPECT_EQ(ReadText(page), ReadText(std::string(FLIPREEL_SOURCE_DIR) + "/docs/flipreel.1"));

    // The installed program runs on its own.
    std::string out = prefix.path + "/version.txt";
    EXPECT_EQ(Shell(Quoted(program) + " --version >" + Quoted(out) + " 2>/dev/null"), 0);
    EXPECT_EQ(ReadText(out), "flipreel 3.00\n");
}

TEST(ManualPage, RendersWithoutWarnings) {
    ASSERT_TRUE(OnPath("man")) << "man is not installed (package man-db; scripts/test.sh installs it)";
    std::string page = std::string(FLIPREEL_SOURCE_DIR) + "/docs/flipreel.1";
    Prefix dir;
    std::string text = dir.path + "/page.txt", warnings = dir.path + "/warnings.txt";
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + Quoted(page) + " >" + Quoted(text) + " 2>" +
                    Quoted(warnings)),
              0)
        << ReadText(warnings);
    EXPECT_EQ(ReadText(warnings), "");
    std::string rendered = ReadText(text);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "LIST FILES", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"}) {
        EXPECT_NE(rendered.find(section), std::string::npos) << section;
    }
}

}  // namespace
