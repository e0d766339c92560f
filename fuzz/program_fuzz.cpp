// Whole-program fuzz target for AFL++: one input file becomes two GIF files
// and a command line (fuzz/program_input.h), and the command line runs on
// them in this process, as the program's main runs it. AFL's fork server
// starts each input in a fresh process, so nothing carries over.
//
//   program_fuzz INPUT     (AFL: program_fuzz @@)
//
// The exit status is the run's: 0 when the animation was written, 1 when the
// run refused its input with a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "base/messages.h"
#include "cli/run.h"
#include "fuzz/program_input.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// The run's files, in a folder of their own that goes when the run ends.
struct WorkDir {
    std::string path;
    ~WorkDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The command line as main hands it over: main reports a lack of memory
// that escapes the run (only the command line's own walk lets one through).
int RunAsMain(const std::vector<std::string>& args) {
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    pointers.push_back(nullptr);
    try {
        return flipreel::RunCommandLine(static_cast<int>(args.size()), pointers.data());
    } catch (const std::bad_alloc&) {
        std::fputs(flipreel::kMsgNoMemory, stderr);
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> input;
    if (std::FILE* file = std::fopen(argv[1], "rb")) {
        int c;
        while ((c = std::getc(file)) != EOF) input.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
    } else {
        std::perror(argv[1]);
        return 2;
    }
    FuzzProgramRun run = FuzzProgramFromBytes(input.data(), input.size());
    if (!FuzzProgramWorthRunning(run)) return 0;

    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/flipreel-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    WorkDir work{pattern};
    if (!WriteFile(work.path + "/a.gif", run.fileA) || !WriteFile(work.path + "/b.gif", run.fileB)) {
        std::perror("write");
        return 2;
    }

    std::vector<std::string> args = {"flipreel"};
    for (const std::string& arg : FuzzProgramArgs(run, work.path)) args.push_back(arg);
    return RunAsMain(args);
}
