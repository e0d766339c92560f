// The main of a fuzz target's plain build: runs the target on every file
// named, and every file in every folder named, so that the ordinary test run
// replays the kept corpus. Fails when nothing was replayed or a file cannot be
// read; a finding aborts through the target itself or a sanitizer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool Replay(const std::filesystem::path& path, int& count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) ok = Replay(entry.path(), count) && ok;
            }
        } else {
            ok = Replay(path, count) && ok;
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", count);
    return ok && count > 0 ? 0 : 1;
}
