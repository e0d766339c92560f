// The run's policy over its inputs: what each frame is made with, given the
// animation's options and the frame's, and the first passes that some of the
// animation's options need before the first frame is made (a table from
// every frame's colours; the first table ordered for patches).
#pragma once

#include <string>
#include <vector>

#include "flipreel/flipreel.h"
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

// The settings a frame is made with.
Settings MakeSettings(const AnimationOptions& animation, const FrameOptions& frame, const SharedTable& table);

// The first pass of PaletteSource::kAllFrames: walks the inputs, counts the
// colours of each on threads, and makes them one table. Every input must be
// a regular file, and the walk must be one that can be made again (readOnce
// empty). A failure is that of the input it concerns, placed.
Status TableOfAllFrames(const InputWalk& walk, const std::string& readOnce, int threads, std::vector<Rgb>& table);

// The first pass of AnimationOptions::orderForPatches: when the first input
// is made with patches and no option names an index of the first table
// (a transparent index, or backgroundGiven), the first input's table
// ordered by the colours patches change to, or the table of every input's
// colours (see the option). Empty when the pass does not apply, or meets
// an input it cannot read (the second pass then reports it).
std::vector<Rgb> TableForPatches(const InputWalk& walk, const std::string& readOnce, int threads,
                                 bool backgroundGiven);

// The error with place set, unless it had one.
Error Placed(Error error, const std::string& place);

}  // namespace flipreel
