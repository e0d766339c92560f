// The colours a re-encoded frame is written with, and how its pixels are
// compared with the previous frame's.
//
// By default (globmap, minimize) a frame with colours of its own is remapped
// onto the first file's global table by nearest colour, which may change a
// colour. With Settings::exactColors no colour changes: a frame whose colours
// the global table holds is remapped onto it exactly, and any other keeps a
// local table of its own colours. Two frames' indices may then name
// different tables, so the crop compares their colours instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "gif/format.h"
#include "gif/pipeline.h"
#include "gif/remap.h"

namespace flipreel {

// The entries of the frame's own table that its transparent pixels use: the
// index asked for, the entries of the colour asked for, or, when nothing is
// asked for, the index the input's graphic control extension names.
std::array<bool, kMaxColors> TransparentEntries(const FramePlan& plan, const Transparency& transparency);

// Remaps a frame with colours of its own onto the first file's global table,
// by nearest colour, its transparent pixels onto one index that no visible
// colour takes (the lowest such under Settings::exactColors, so that its
// codes stay narrow; the highest otherwise). Answers false, and keeps the frame's own table, when no such
// index is left. With alternatives given, it is set to the close colour of
// each pixel (Settings::closeColors), or left null when no pixel has one.
// Warnings go to log.
bool RemapOntoFirstTable(uint8_t* raster, int64_t pixelCount, FramePlan& plan, const Settings& settings,
                         const FirstFile& first, const Log& log, Raster* alternatives);

// Remaps the frame onto the first file's global table as RemapOntoFirstTable
// does when that changes no colour of a pixel it shows; answers false, and
// changes nothing, otherwise.
bool RemapExactly(uint8_t* raster, int64_t pixelCount, FramePlan& plan, const Settings& settings,
                  const FirstFile& first);

// Keeps the frame's own table. Pixels of a colour the table holds more than
// once take its lowest visible entry, so that equal colours have equal
// indices within the frame.
void KeepOwnColors(uint8_t* raster, int64_t pixelCount, const FramePlan& plan, const Settings& settings);

// Whether a frame is cropped against the previous picture by colour: under
// exactColors or exactPatches, where both frames have colour tables that differ, and the
// previous frame is still on the screen.
bool CropByColor(const Picture& previous, const FramePlan& plan, const Settings& settings);

// The previous picture as the current one would draw it, for the crop: where
// the screen shows the colour a pixel of current shows, the pixel's own
// index; elsewhere an index that differs from it. A pixel current leaves
// transparent shows what lies beneath and so always equals it; one previous
// left transparent shows what lay beneath that, which this does not know,
// and so differs unless current leaves it transparent too.
Raster PreviousByColor(const Picture& previous, const Picture& current, int64_t pixelCount);

// A patch of a frame that keeps a table of its own, re-indexed onto the
// output's global table: values (and others, its pixels' other codings, when
// given) in the frame's indices become the global indices of the same
// colours; its transparent indices (the frame's own, shownTransparent, and
// clear, which its unchanged pixels take) become one global index that no
// colour of the patch takes, set in globalClear. An unchanged pixel whose
// colour the global table lacks takes its other coding. False, and nothing
// changed, when the global table lacks a colour the patch must show or has
// no index to spare. A patch often shows only some of its frame's colours,
// all in the global table: without a local table it is smaller by the
// table's bytes.
bool PatchOntoGlobalTable(std::vector<uint8_t>& values, std::vector<uint8_t>* others, const FramePlan& plan,
                          std::optional<uint8_t> shownTransparent, std::optional<uint8_t> clear,
                          const FirstFile& first, std::optional<uint8_t>& globalClear);

// The screen a frame disposed with "back" is drawn over, when the frame
// before was disposed with "back" too: before, in current's indices as
// PreviousByColor gives it (a pixel transparent in both is the same), and
// whether the frame before may stay in place for it. It may when no pixel
// it shows becomes transparent in current; otherwise it is cleared, and
// before is an empty screen. opaque is the rectangle of current's shown
// pixels, if any: the frame written must cover it, so that its own
// disposal clears everything it shows.
struct ClearedScreen {
    Raster before;
    bool previousLeft = false;
    std::optional<Rect> opaque;
};
ClearedScreen ScreenUnderDisposedFrame(const Picture& previous, const Picture& current);

}  // namespace flipreel
