// How a whole-program fuzz input becomes a flipreel command line and its
// input files, shared by the fuzz harness and the test that replays the
// kept corpus.
//
//   byte 0     option bits: 0x03 selects plain, -globmap, -minimize or
//              -trans; 0x0C the transparent colour; 0x10 adds -trans to any
//              set; 0x20 adds -loop; 0x40 names file A again after B (so
//              minimize compares a frame with one decoded before); 0x80 moves
//              file B by -off 1,1 (minimize then refuses the geometry)
//   bytes 1-2  where file A ends, low byte first, modulo the rest's length+1
//   rest       file A, then file B
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzProgramRun {
    std::vector<std::string> args;  // after argument 0; "A" and "B" stand for the files' paths
    std::vector<uint8_t> fileA;
    std::vector<uint8_t> fileB;
};

// The pixel count (width x height) that a file's first image declares,
// found by the same walk as the program's block scan: signature and screen,
// the global table, extensions and stray zeros, then the image separator.
// 0 when the walk finds no image descriptor.
// For a PNG, the size its IHDR declares.
inline int64_t FuzzFirstImagePixels(const std::vector<uint8_t>& file) {
    constexpr size_t kScreenEnd = 13;
    constexpr size_t kPngHeaderEnd = 24;  // signature, IHDR's length and type, width, height
    if (file.size() >= kPngHeaderEnd && file[0] == 0x89 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G') {
        auto be32 = [&file](size_t at) {
            return int64_t{file[at]} << 24 | int64_t{file[at + 1]} << 16 | int64_t{file[at + 2]} << 8 | file[at + 3];
        };
        return be32(16) * be32(20);
    }
    if (file.size() < kScreenEnd) return 0;
    size_t at = kScreenEnd;
    if ((file[10] & 0x80) != 0) at += 3 * (size_t{2} << (file[10] & 0x07));
    while (at < file.size()) {
        uint8_t c = file[at++];
        if (c == 0x2C) {
            if (at + 8 > file.size()) return 0;
            int64_t width = file[at + 4] | file[at + 5] << 8;
            int64_t height = file[at + 6] | file[at + 7] << 8;
            return width * height;
        }
        if (c == 0x00) continue;
        if (c != 0x21) return 0;
        ++at;  // the extension's label
        while (at < file.size() && file[at] != 0) at += 1 + file[at];
        ++at;
    }
    return 0;
}

// Re-encoding allocates and walks a raster of the declared size however
// little data the image holds, so a few bytes can ask for a 4 GiB frame that
// takes far longer than the fuzzer's hang limit. That cost is known and
// tested apart; the harness skips re-encoding runs whose frames declare more
// pixels than this, so that it does not drown every other finding.
constexpr int64_t kFuzzMaxReencodePixels = int64_t{1} << 22;

// Whether the harness runs this input: not when it would re-encode a frame
// above kFuzzMaxReencodePixels (a PNG is always decoded and encoded again).
inline bool FuzzProgramWorthRunning(const FuzzProgramRun& run) {
    bool reencodes = false;
    for (const std::string& arg : run.args) reencodes = reencodes || arg == "-globmap" || arg == "-minimize";
    auto worth = [reencodes](const std::vector<uint8_t>& file) {
        const bool png = !file.empty() && file[0] == 0x89;
        return !(reencodes || png) || FuzzFirstImagePixels(file) <= kFuzzMaxReencodePixels;
    };
    return worth(run.fileA) && worth(run.fileB);
}

inline FuzzProgramRun FuzzProgramFromBytes(const uint8_t* data, size_t size) {
    static const char* const kColours[] = {"#000000", "#ffffff", "#204060", "#ff0000"};
    FuzzProgramRun run;
    uint8_t bits = size > 0 ? data[0] : 0;
    size_t split = size > 2 ? static_cast<size_t>(data[1] | data[2] << 8) : 0;
    const uint8_t* rest = size > 3 ? data + 3 : data;
    size_t restSize = size > 3 ? size - 3 : 0;
    split %= restSize + 1;
    run.fileA.assign(rest, rest + split);
    run.fileB.assign(rest + split, rest + restSize);

    const char* colour = kColours[(bits >> 2) & 0x03];
    switch (bits & 0x03) {
    case 1: run.args.push_back("-globmap"); break;
    case 2: run.args.push_back("-minimize"); break;
    case 3: run.args.insert(run.args.end(), {"-trans", colour}); break;
    default: break;
    }
    if ((bits & 0x10) != 0 && (bits & 0x03) != 3) run.args.insert(run.args.end(), {"-trans", colour});
    if ((bits & 0x20) != 0) run.args.push_back("-loop");
    run.args.insert(run.args.end(), {"-o", "OUT", "A"});
    if ((bits & 0x80) != 0) run.args.insert(run.args.end(), {"-off", "1,1"});
    run.args.push_back("B");
    if ((bits & 0x40) != 0) run.args.push_back("A");
    return run;
}

// The run's arguments (after argument 0) with the files in folder dir: A and
// B become dir/a.gif and dir/b.gif, OUT becomes dir/out.gif.
inline std::vector<std::string> FuzzProgramArgs(const FuzzProgramRun& run, const std::string& dir) {
    std::vector<std::string> args;
    for (const std::string& arg : run.args) {
        if (arg == "A") args.push_back(dir + "/a.gif");
        else if (arg == "B") args.push_back(dir + "/b.gif");
        else if (arg == "OUT") args.push_back(dir + "/out.gif");
        else args.push_back(arg);
    }
    return args;
}
