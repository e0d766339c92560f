// One input file on its way to becoming one frame, and the previous
// re-encoded picture the animation remembers between frames (the first
// file's colours and the frame's plan are in frame_plan.h).
//
// Re-encoding a frame runs in two steps. MakePicture decodes nothing and
// depends on no other frame: it remaps a decoded raster and decides what the
// header will name transparent. WritePicture then crops the picture against
// the previous one (only that step looks at another frame) and compresses it.
// The pictures are shared, read-only, so that frames can be made on several
// threads.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "base/log.h"
#include "base/stream.h"
#include "gif/blocks.h"
#include "gif/frame_plan.h"
#include "gif/input.h"
#include "lzw/lzw.h"

namespace flipreel {

// A re-encoded frame's whole picture, which the next frame is compared
// against when minimizing.
struct Picture {
    Raster raster;           // whole frame, remapped
    Rect rect;               // as read, before cropping
    bool hasColors = false;  // its indices name colours
    ColorTable colors;       // those colours
    Disposal disposal = Disposal::kNone;
    // The index whose pixels show what lies beneath: the one the header names
    // for the frame's own transparency. A patch's unchanged pixels, coded as
    // transparent, are not among them: they show this picture's colours.
    std::optional<uint8_t> transparentIndex;
    // For a frame written whole with close colours (Settings::closeColors):
    // the index each pixel may take instead, or null.
    Raster alternatives;
    // For a frame from RGBA pixels under transparent patches: the colour
    // each pixel's source shows (ShownColor, kTransparentPixel where it
    // shows none), with kScreenKept added where the screen still shows what
    // an earlier frame drew there (see NoteKeptPixels); empty otherwise.
    std::vector<uint32_t> sources;
};
using PicturePtr = std::shared_ptr<const Picture>;

// Set in Picture::sources where the frame left the pixel as the screen
// showed it, its source unchanged, while its own index there names another
// colour (its table changed): the picture does not say what the screen
// shows there, only that it shows that source as some earlier table had it.
constexpr uint32_t kScreenKept = uint32_t{1} << 31;
// A source that equals no other, not even itself: the pixel is judged by
// the colours its frames show, as one without sources is.
constexpr uint32_t kUnmatchedSource = uint32_t{1} << 30;

// Remaps a decoded raster onto the first global table when the frame needs
// a table of its own (plan then names that table, and its colorError what
// the remap changed), and makes it a picture.
std::shared_ptr<Picture> MakePicture(Raster raster, FramePlan& plan, const Settings& settings,
                                     const FirstFile& first, const Log& log);

// For a picture with sources whose settings ask for exact patches
// (Settings::exactPatches), cropped against previous by its sources: when
// the table shows some pixel whose source changed in another colour than
// its source's, and the colours of those pixels fit a table with an entry
// to spare, gives the picture (and plan) a table of exactly those colours
// and its raster their indices. Pixels whose source did not change take
// their colour's entry, or the spare one, and stay as the screen shows them
// (NoteKeptPixels, to be called after). A frame that shows transparent
// pixels keeps its table. Without a picture before (the first frame), the
// picture takes instead a table of its own colours, undithered, where that
// shows them with under half the error (TableOfShown). Where the table
// changes, the raster and table as made are moved to asMade, so that the
// picture can be made again against another picture before.
struct MadeColors {
    Raster raster;  // null where the picture kept them
    ColorTable colors;
    bool needsLocalTable = false;
};
void KeepDrawnColors(Picture& picture, const Picture* previous, FramePlan& plan, const Settings& settings,
                     const FirstFile& first, MadeColors& asMade);

// For a picture with sources, cropped against previous as WritePicture
// will crop it: marks kScreenKept on each pixel whose source is previous's
// and that WritePicture keeps as the screen shows it though the picture's
// own colour there differs, or though the screen there is previous's kept
// one. Those pixels stay transparent in the patch, so that a frame whose
// table changes does not move the colours of what stood still. Must be
// called before the picture is handed to the next frame.
void NoteKeptPixels(Picture& picture, const Picture* previous, const FramePlan& plan, const Settings& settings);

// What WritePicture tells the writer about the frame it wrote.
struct Written {
    // It shows the previous picture: the writer may merge it into the frame
    // before.
    bool unchanged = false;
    // It was written over the frame before left in place: the writer sets
    // that frame's disposal to "none" (it was written with "back").
    bool previousLeft = false;
};

// Writes the picture as a frame: its header, the compressed image data
// (coded with encoder, see coding.h) and the block terminator. When minimizing over a previous picture that is still
// on the screen, only the rectangle that changed is written (and, when asked,
// with its unchanged pixels coded as transparent). Under transparent patches,
// a frame that changes nothing is written as one unchanged pixel (or as its
// opaque pixels, see below), and written tells so, for the writer to merge
// it into the frame before.
//
// Under transparent patches, frames disposed with "back" one after another
// (sprites, each shown on a cleared screen) are written as patches too:
// each covers at least its opaque pixels, so that its disposal clears all it
// shows, and where the frame before need not be cleared for this one (no
// pixel it shows becomes transparent), this one is a patch over it and the
// writer leaves that frame in place instead.
//
// When both pictures have sources, a pixel whose source did not change is
// unchanged, whatever the two tables make of it; a pixel the previous
// picture marks kScreenKept whose source changed is changed.
Status WritePicture(LzwEncoder& encoder, OutStream& output, const FramePlan& plan, const Settings& settings,
                    const FirstFile& first, const Picture* previous, const Picture& picture, const Log& log,
                    Written& written);

}  // namespace flipreel
