// The run's policy over its inputs: what each frame is made with, given the
// animation's options and the frame's, and the first passes that some of the
// animation's options need before the first frame is made (a table from
// every frame's colours; the first table ordered for patches).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flipreel/flipreel.h"
#include "gif/palette_builder.h"
#include "gif/pipeline.h"

namespace flipreel {

// The output's global table when the animation chose it, not the first
// input: built by a first pass, given, or the first table reordered.
struct SharedTable {
    std::vector<Rgb> colors;  // empty: the first input's global table, as it is
    // Built from every frame or given: every frame is remapped onto it by
    // nearest colour. Otherwise (the first table ordered for patches) frames
    // in FrameMode::kPatches still keep every colour.
    bool approximate = false;
};

// What a first pass saw of an input file, so that the second can tell that
// it reads the same: a file replaced or rewritten between the two would be
// made with a table that lacks its colours.
struct InputStamp {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;  // -1: the file could not be looked at
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// The stamp of the file at path as it is now.
InputStamp StampOf(const std::string& path);

// In the second pass, the input numbered index (from 0) is path: an error
// naming it when the first pass named another file there, none, or this
// file as it was before it changed.
Status CheckSameInput(const std::vector<InputStamp>& first, size_t index, const std::string& path);

// After the second pass named count inputs: an error naming the first input
// of the first pass that it left out.
Status CheckNoInputLeftOut(const std::vector<InputStamp>& first, size_t count);

// The settings a frame is made with.
Settings MakeSettings(const AnimationOptions& animation, const FrameOptions& frame, const SharedTable& table);

// The first pass of PaletteSource::kAllFrames: walks the inputs, counts the
// colours of each on threads, and makes them one table. Every input must be
// a regular file, and the walk must be one that can be made again (readOnce
// empty). A failure is that of the input it concerns, placed. stamps: what
// the pass saw of each input. With mayFollowFrames (PaletteSource::kAuto),
// when every input is made with patches and without dithering, the table
// is left empty where it would show the frames much worse than tables of
// their own: the frames' tables then follow them (see TableLink). kept:
// the pixels of the PNGs the pass decoded, as its budget allows, for the
// second pass.
Status TableOfAllFrames(const InputWalk& walk, const std::string& readOnce, int threads, bool mayFollowFrames,
                        std::vector<Rgb>& table, std::vector<InputStamp>& stamps, DecodedPngs& kept);

// The bytes of decoded PNGs a first pass keeps for the second
// (DecodedPngs), given the memory for the frames in progress: a quarter of
// it, at most kDecodedPngsMiB.
constexpr int64_t kDecodedPngsMiB = 8;
size_t DecodedPngsBudget(int64_t memoryMiB);

// The first pass of AnimationOptions::orderForPatches: when the first input
// is made with patches and no option names an index of the first table
// (a transparent index, or backgroundGiven), the first input's table
// ordered by the colours patches change to, or the table of every input's
// colours (see the option). Empty when the pass does not apply, or meets
// an input it cannot read (the second pass then reports it). stamps: what
// the pass saw of each input, when it gives a table.
std::vector<Rgb> TableForPatches(const InputWalk& walk, const std::string& readOnce, int threads,
                                 bool backgroundGiven, std::vector<InputStamp>& stamps);

// Whether the walk names inputs, and each is a regular file that begins
// with the PNG signature (the walk stops at the first that does not).
bool AllPngFiles(const InputWalk& walk);

// The error with place set, unless it had one.
Error Placed(Error error, const std::string& place);

}  // namespace flipreel
