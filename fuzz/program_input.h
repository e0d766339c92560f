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
#include <limits>
#include <string>
#include <vector>

struct FuzzProgramRun {
    std::vector<std::string> args;  // after argument 0; "A" and "B" stand for the files' paths
    std::vector<uint8_t> fileA;
    std::vector<uint8_t> fileB;
};

// What a file's first image declares: its pixel count (width x height) and,
// for a GIF, its minimum code size (-1 when the file ends before it). Found
// by the same walk as the program's block scan: signature and screen, the
// global table, extensions and stray zeros, then the image separator. No
// pixels when the walk finds no image descriptor. For a PNG, the size its
// IHDR declares.
struct FuzzFirstImage {
    int64_t pixels = 0;
    int minCodeSize = -1;
};

inline FuzzFirstImage FuzzFirstImageOf(const std::vector<uint8_t>& file) {
    constexpr size_t kScreenEnd = 13;
    constexpr size_t kDescriptorSize = 9;  // after the separator
    constexpr size_t kPngHeaderEnd = 24;   // signature, IHDR's length and type, width, height
    FuzzFirstImage image;
    if (file.size() >= kPngHeaderEnd && file[0] == 0x89 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G') {
        auto be32 = [&file](size_t at) {
            return int64_t{file[at]} << 24 | int64_t{file[at + 1]} << 16 | int64_t{file[at + 2]} << 8 | file[at + 3];
        };
        // Each side takes up to 32 bits: the product saturates rather than
        // overflow.
        const int64_t width = be32(16), height = be32(20);
        const int64_t most = std::numeric_limits<int64_t>::max();
        image.pixels = width != 0 && height > most / width ? most : width * height;
        return image;
    }
    if (file.size() < kScreenEnd) return image;
    size_t at = kScreenEnd;
    if ((file[10] & 0x80) != 0) at += 3 * (size_t{2} << (file[10] & 0x07));
    while (at < file.size()) {
        uint8_t c = file[at++];
        if (c == 0x2C) {
            if (at + kDescriptorSize > file.size()) return image;
            int64_t width = file[at + 4] | file[at + 5] << 8;
            int64_t height = file[at + 6] | file[at + 7] << 8;
            image.pixels = width * height;
            const uint8_t flags = file[at + 8];
            at += kDescriptorSize;
            if ((flags & 0x80) != 0) at += 3 * (size_t{2} << (flags & 0x07));
            if (at < file.size()) image.minCodeSize = file[at];
            return image;
        }
        if (c == 0x00) continue;
        if (c != 0x21) return image;
        ++at;  // the extension's label
        while (at < file.size() && file[at] != 0) at += 1 + file[at];
        ++at;
    }
    return image;
}

// Re-encoding allocates and walks a raster of the declared size however
// little data the image holds, so a few bytes can ask for a 4 GiB frame that
// takes far longer than the fuzzer's hang limit. Copying through costs
// nothing per declared pixel, except where the data ends early and the
// missing pixels are completed with codes of index 0: with minimum code
// sizes 0 and 1 the codes never widen, so each codes one pixel, and a few
// bytes can declare half a gigabyte of output. Those costs are known and
// linear; the harness skips the runs that meet them above this many pixels,
// so that they do not drown every other finding.
constexpr int64_t kFuzzMaxReencodePixels = int64_t{1} << 22;

// Whether the harness runs this input: not when it would re-encode a frame
// above kFuzzMaxReencodePixels (a PNG is always decoded and encoded again),
// nor complete one that large with one pixel a code.
inline bool FuzzProgramWorthRunning(const FuzzProgramRun& run) {
    constexpr int kWideningMinCodeSize = 2;
    bool reencodes = false;
    for (const std::string& arg : run.args) reencodes = reencodes || arg == "-globmap" || arg == "-minimize";
    auto worth = [reencodes](const std::vector<uint8_t>& file) {
        const bool png = !file.empty() && file[0] == 0x89;
        const FuzzFirstImage image = FuzzFirstImageOf(file);
        const bool costly = reencodes || png || image.minCodeSize < kWideningMinCodeSize;
        return !costly || image.pixels <= kFuzzMaxReencodePixels;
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
