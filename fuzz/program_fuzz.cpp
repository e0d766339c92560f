// Whole-program fuzz target for AFL++: one input file becomes two GIF files
// and a command line (fuzz/program_input.h), and the program runs on them in
// this process. A run ends, as always, through exit(); AFL's fork server
// starts each input in a fresh process, so nothing carries over.
//
//   program_fuzz INPUT     (AFL: program_fuzz @@)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz/program_input.h"

namespace {

std::string workDir;

// Removes the run's files when it ends, normally or by a fatal error.
void RemoveWorkDir() {
    std::error_code ignored;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ignored);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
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
    workDir = pattern;
    std::atexit(RemoveWorkDir);
    if (!WriteFile(workDir + "/a.gif", run.fileA) || !WriteFile(workDir + "/b.gif", run.fileB)) {
        std::perror("write");
        return 2;
    }

    std::vector<std::string> args = {"flipreel"};
    for (const std::string& arg : run.args) {
        if (arg == "A") args.push_back(workDir + "/a.gif");
        else if (arg == "B") args.push_back(workDir + "/b.gif");
        else if (arg == "OUT") args.push_back(workDir + "/out.gif");
        else args.push_back(arg);
    }
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    RunMain(static_cast<int>(args.size()), pointers.data());
}
