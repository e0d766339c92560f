// The frame header plan: what a frame's graphic control extension, image
// descriptor and local colour table say, decided in one place from what the
// frame is made with (Settings), what the output's first file set (its
// global table) and what making the frame found (FramePlan). The pipeline
// that copies a frame through and the one that re-encodes it both write
// their headers through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "flipreel/flipreel.h"
#include "gif/blocks.h"
#include "gif/format.h"

namespace flipreel {

// What one frame is made with: the frame's options, and what the
// animation's options and its first pass make of them (MakeSettings, in
// passes.cpp). The modes of FrameMode come apart into the steps they take.
struct Settings {
    // The frame.
    uint16_t delay = 10;  // hundredths of a second
    Disposal disposal = Disposal::kNone;
    Transparency transparency;
    int offsetX = 0;      // added to the input image's position
    int offsetY = 0;
    bool globmap = false;   // remap a frame with colours of its own onto the first global table
    bool minimize = false;  // remap, and crop each frame to what changed since the previous one
    // With minimize: the pixels that equal the previous frame's coded as
    // transparent where smaller, and unchanged inputs merged (kPatches).
    bool transparentUnchanged = false;
    // Re-encoded frames keep every colour (see FrameMode::kPatches): remapped
    // onto the global table only where it holds each colour they show.
    bool exactColors = false;
    // For frames remapped and written whole: a pixel whose colour the table
    // lacks may take the entry next nearest to it where that codes shorter
    // (see kCloseColorSlack). For a table built or given.
    bool closeColors = false;
    // Under transparent patches, frames from RGBA pixels keep their sources
    // even on the animation's table, and a patch whose drawn colours fit a
    // table of their own shows them exactly (see KeepDrawnColors).
    bool exactPatches = false;
    // How a frame from RGBA pixels draws the colours its table lacks.
    Dither dither = Dither::kNone;

    // The animation: read when the first input is added (palette also by
    // each frame from RGBA pixels, which is quantised onto it).
    std::optional<uint16_t> loopCount;
    std::optional<uint8_t> background;
    std::vector<Rgb> palette;  // replaces the first input's global table; empty: that table
    int threads = 1;           // read when the first input is added
    int64_t memoryMiB = kDefaultMemoryMiB;  // for the frames in progress
    bool quiet = false;

    int verbose = 0;
    int debugLevel = 0;
};

// Memory of the first input file, kept to the end of the animation.
struct FirstFile {
    int screenWidth = 0;     // the output's logical screen
    int screenHeight = 0;
    bool hasGlobalTable = false;
    ColorTable globalTable;  // the output's global table when it has one
};

// One frame: where it goes and what its indices mean.
struct FramePlan {
    int number = 0;               // frames before it
    std::string input;            // the input's name, for messages
    Rect rect;                    // offsets added
    bool interlaced = false;
    bool hasColors = false;       // the file gave the image a colour table, local or global
    ColorTable colors;            // that table; its size field is written even without one
    bool needsLocalTable = false; // its colours differ from the output's global table
    // The transparent index of the input's graphic control extension, which
    // the frame keeps when no transparency is asked for.
    std::optional<uint8_t> inputTransparent;
    // Set once the frame was remapped with transparent pixels: the output's
    // index they went to, which the header names.
    std::optional<uint8_t> remappedTransparent;
    // Set for a patch whose unchanged pixels were coded with an index that
    // no pixel of it uses: the header names it transparent.
    std::optional<uint8_t> patchTransparent;
    // Set once the frame was remapped: the largest squared RGB distance from
    // a colour it shows to the one it got, 0 when every colour was kept. The
    // animation tells it in its summary of warnings.
    int colorError = 0;
};

// The lowest index of table that holds color, if any; with debug traces
// asked for, each entry looked at is told.
std::optional<int> LowestIndexOf(const ColorTable& table, const Rgb& color, const Log& log);

// Decides what the frame header carries: the one place that decides whether
// a frame carries a local colour table, and its transparent index. Debug
// traces go to log when it is given. The header's local table points into
// plan.
FrameHeader PlanHeader(const FramePlan& plan, const Settings& settings, const FirstFile& first, const Log* log);

// Writes the header PlanHeader decides, with its traces.
void WritePlannedHeader(OutStream& output, const FramePlan& plan, const Settings& settings, const FirstFile& first,
                        const Log& log);

}  // namespace flipreel
