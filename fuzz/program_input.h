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
