// The texts the library (the GIF layer and its public API) says: its
// failures, its warnings, and the progress messages and traces of a frame.
// The command line's own are in cli/messages.h, those of the layers below
// in their own messages.h. Texts with conversions are printf formats.
#pragma once

#include "base/messages.h"

namespace flipreel {

// The comment an animation carries unless it is given one.
constexpr const char* kDefaultCommentFormat = "flipreel %2.2f by the flipreel developers\r\n%d %s";

// An input that a table of every frame's colours (PaletteSource::kAllFrames)
// cannot read twice; the error's input names it.
constexpr const char* kMsgPaletteNeedsFiles =
    "A table of every frame's colours reads every input twice, so it needs a regular file\n";

// An input the output would replace that holds more than one image.
constexpr const char* kMsgInputIsOutput =
    "%s holds more than one image and is also the output file, which would keep only the first: it is left as it "
    "is; write the animation to another file\n";

// The output, which the library does not name: it does not know where its
// bytes go.
constexpr const char* kMsgWriteError = "Error writing the output: %s\n";

// Input file pipeline.
constexpr const char* kMsgCantOpenRead = "Can't open %s for reading: %s\n";
constexpr const char* kMsgIsDirectory = "%s is a directory, not a GIF file\n";
constexpr const char* kMsgNotGif = "%s is not a GIF or PNG file\n";
// Warnings, told once per kind when the animation ends: for one frame, or
// for how many with the worst of them.
constexpr const char* kMsgBeyondScreen =
    "Warning: %s: its frame (%dx%d at %d,%d) reaches beyond the %dx%d logical screen; viewers clip it\n";
constexpr const char* kMsgBeyondScreenFrames =
    "Warning: %d frames reach beyond the %dx%d logical screen, the farthest %s (%dx%d at %d,%d); viewers clip them\n";
constexpr const char* kMsgColorsChanged = "Warning: %s: remapped onto %s, some colours changed (largest error %.1f)%s\n";
constexpr const char* kMsgColorsChangedFrames =
    "Warning: %d of %d frames were remapped onto %s with some colours changed; the largest error, %.1f, is in %s "
    "(input %d)%s\n";
constexpr const char* kPaletteFirstFile = "the first file's colours";
constexpr const char* kPaletteShared = "the shared palette";
constexpr const char* kHintKeepColors = "; -u or -p would keep them";
constexpr const char* kMsgShortData =
    "Warning: %s: its image data ends %lld pixels before its %dx%d frame is whole; they are index 0\n";
constexpr const char* kMsgShortDataFrames =
    "Warning: %d frames' image data end before the frame is whole, the first %s (%lld pixels missing); the "
    "missing pixels are index 0\n";
constexpr const char* kMsgMoreImages = "Warning: %s holds more than one image; only its first is used\n";
constexpr const char* kMsgMoreImagesInputs =
    "Warning: %d inputs hold more than one image, the first %s; only the first image of each is used\n";
constexpr const char* kMsgPositionOutOfRange =
    "The frame's position %lld,%lld is outside 0..65535 (image at %d,%d, offset %d,%d)\n";
constexpr const char* kMsgBadThreads = "Threads must be 0 (one per core) or more, not %d\n";
constexpr const char* kMsgPaletteTooLarge = "A palette of %zu colours is more than a GIF colour table holds (%d)\n";
// Inputs read twice (a table from every frame, the order for patches) that
// are not the same the second time.
constexpr const char* kMsgInputChanged =
    "%s changed after the first pass over the inputs had read it; run again on inputs that stay as they are\n";
constexpr const char* kMsgInputRenamed =
    "The inputs changed between the two passes over them: %s is named where %s was\n";
constexpr const char* kMsgInputAdded =
    "The inputs changed between the two passes over them: %s is named after the last the first pass saw\n";
constexpr const char* kMsgInputLeftOut =
    "The inputs changed between the two passes over them: %s, which the first pass read, is no longer named\n";
constexpr const char* kMsgAllFramesNeedsWalk =
    "A table from every frame's colours needs a first pass over the inputs: add them with AddInputs\n";
constexpr const char* kMsgNoFrames = "No input file was processed; nothing was written\n";
constexpr const char* kMsgHeaderEof = "GifReadHeader: Unexpected End of File\n";
constexpr const char* kMsgUnknownBlock = "GifReadHeader: Unknown block type\n";
constexpr const char* kMsgPassingEof = "GifPassing: Unexpected End of File\n";

// Logical screen.
constexpr const char* kMsgFirstTime = "First Time ... ";
constexpr const char* kMsgScreen = "Screen #%d: %dx%dx%d m=%d cres=%d bkgnd=%d pix=%d\n";
constexpr const char* kMsgTransMatch = " Transparent match at %d\n";
constexpr const char* kMsgNoTransp = "No transp. RGB=(%x,%x,%x)\n";

// Image descriptor and frame header.
constexpr const char* kMsgImage = "Image: %dx%dx%d (%d,%d) m=%d i=%d pix=%d \n";
constexpr const char* kMsgTransferMap = "DEBUG:Transferring colormap of %d colors\n";
constexpr const char* kMsgGcl = "GCL: delay %d";
constexpr const char* kMsgGclTransparent = " Transparent: %d";
constexpr const char* kMsgLocalMap = "Local %d color map for picture #%d\n";

// Comment and loop extensions.
constexpr const char* kMsgCommentTooLong = "GifComment: String too long ; dropped\n";
constexpr const char* kMsgWroteLoop = "Wrote loop extension\n";

// Re-encoding, remapping and cropping.
constexpr const char* kMsgNoMemoryImage = "No memory for image\n";
constexpr const char* kMsgDecoding = "  decoding picture\n";
constexpr const char* kMsgReencoded = "  picture re-encoded\n";
constexpr const char* kMsgMinimizeGeometry =
    "Cannot minimize GIFs with different sizes or positions: %dx%d at %d,%d after %dx%d at %d,%d\n";
constexpr const char* kMsgFrameTooLarge = "A frame of %dx%d pixels is too large to re-encode (at most %lld pixels)\n";
constexpr const char* kMsgFrameOverMemory =
    "A frame of %dx%d pixels needs about %lld MiB to re-encode, more than the %lld MiB allowed for frames in "
    "progress\n";
constexpr const char* kMsgBadMemory = "The memory for frames in progress must be 1 MiB or more, not %lld\n";
constexpr const char* kMsgCropped = "  encoded: width= %d, height = %d, left = %d, top = %d\n";
constexpr const char* kMsgMerged = "  same picture as the frame before: merged into it, adding its delay of %u\n";

// Frames from pixels a program hands in.
constexpr const char* kMsgPixelSize = "A frame of %dx%d pixels: width and height must be 1 to %d\n";
constexpr const char* kMsgPixelNoData = "A frame of %dx%d pixels was given no pixels\n";
constexpr const char* kMsgPixelStride = "A row stride of %zu bytes is shorter than a row of the frame (%zu bytes)\n";
constexpr const char* kMsgPixelTableSize = "A colour table of %zu entries: a GIF table holds 1 to %d\n";
constexpr const char* kMsgPixelTransparent = "Transparent index %d is beyond the frame's %zu colours\n";
constexpr const char* kMsgPixelIndex = "Pixel %d,%d has index %d, beyond the frame's %zu colours\n";
constexpr const char* kMsgPixelScreen =
    "The first frame (%dx%d at %d,%d) needs a logical screen larger than %dx%d\n";

constexpr const char* kMsgStreamFrame = "%s, frame %d";
constexpr const char* kMsgStreamEmpty = "The stream holds no PNG image\n";

// The LZW decoder's failures (LzwStatus), in the GIF layer's words.
constexpr const char* kMsgDataEof = "EOF in data stream\n";
constexpr const char* kMsgBadMinCodeSize = "Bad LZW minimum code size %d\n";
constexpr const char* kMsgMinCodeSizeEof = "EOF in place of the LZW minimum code size\n";
constexpr const char* kMsgBadFirstCode = "Damaged image data: first code %d is not a root\n";
constexpr const char* kMsgCodeBeyondTable = "Damaged image data: code %d is beyond the string table\n";

// The LZW encoder's failure.
constexpr const char* kMsgNoMemoryTree = "No memory for GIF-code tree\n";

}  // namespace flipreel
