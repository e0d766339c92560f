// Every text that flipreel writes to standard error, in one place, so that
// the code and the tests use the same words. Texts with conversions are
// printf formats.
#pragma once

#include "base/version.h"

namespace flipreel {

// Program identity.
constexpr const char* kBannerFormat =
    "flipreel Rev %2.2f, assembles animated GIF89a files.\n"
    "Frames are copied through, or remapped and cropped with its own LZW codec.\n"
    "Free software, built by the flipreel developers.\n";
constexpr const char* kDefaultCommentFormat = "flipreel %2.2f by the flipreel developers\r\n%d %s";
constexpr const char* kVersionFormat = "flipreel %2.2f\n";

// Usage.
constexpr const char* kUsageFormat = "\nUsage: flipreel %s\n %s\n %s\n";
constexpr const char* kUsageLine1 = "[-o outfile] [-loop [count]] [-time #delay]";
constexpr const char* kUsageLine2 = "\t-disp [ none | back | prev | not ]";
constexpr const char* kUsageLine3 = "\t[ -i listfile] file1 [ -time #delay] file2 ...";
// Ends the usage text after a mistake.
constexpr const char* kUsageSeeHelp = "Try 'flipreel --help' for every option.\n";

// The options, one line each, after the usage text of --help.
constexpr const char* kHelpOptions =
    "\n"
    "Inputs are GIF or PNG files. Options apply to the input files named after them. A word of another tool that flipreel reads\n"
    "as one of its own options (-colors as -comment) is read so, with a warning.\n"
    "  -o FILE          write the animation to FILE (before the first input; - for standard output)\n"
    "  -loop [COUNT]    repeat the animation COUNT times, 0 (the default) for ever\n"
    "  -time DELAY      delay after each following frame, in 1/100 s, 0 to 65535 (default 10)\n"
    "  -disp METHOD     disposal of the following frames: none, not, back or prev\n"
    "  -trans INDEX     transparent colour of the following frames: an index 0 to 255, or #RRGGBB\n"
    "  -off X,Y         move the next file's frame (or a list's frames) by X, Y pixels\n"
    "  -b INDEX         background colour index of the logical screen, 0 to 255\n"
    "  -c TEXT          comment stored in the animation instead of the default one\n"
    "  -i LISTFILE      read further input file names from LISTFILE, one per line\n"
    "  -g               remap the following frames onto the first file's colour table\n"
    "  -m               minimize: remap and crop each following frame to what changed\n"
    "  -u               minimize, and code pixels that did not change as transparent where it pays\n"
    "  -p               one palette for all frames, built from every input (regular files only)\n"
    "  -j THREADS       threads that re-encode frames, 1 to 64 (default: one per core)\n"
    "  --memory MIB     memory for the frames being re-encoded at a time, in MiB (default 1024)\n"
    "  -q               quiet: no banner, warnings, progress line or closing summary; errors still print\n"
    "  -v               progress messages\n"
    "  -d               debug traces; twice for more\n"
    "  -                standard input: a stream of PNG frames (ffmpeg -f image2pipe -c:v png -)\n"
    "  --               every later argument is an input file, even one beginning with -\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n";

// Command line.
constexpr const char* kMsgOption = "Option: %s\n";
constexpr const char* kMsgGlobmap = "globmap\n";
constexpr const char* kMsgCannotReadList = "Cannot read list file %s: %s\n";
constexpr const char* kMsgListLineTooLong = "%s:%d: a line longer than a file name can be (%d bytes)\n";
constexpr const char* kMsgListLineNul = "%s:%d: a line holding a NUL byte\n";
constexpr const char* kMsgUnknownOption = "Unknown option %s\n";
constexpr const char* kMsgBadNumber = "Option %s takes a whole number from %d to %d, not '%s'\n";
constexpr const char* kMsgBadDisposal = "Option %s takes none, not, back or prev (or 0 to 3), not '%s'\n";
constexpr const char* kMsgEmptyOutputName = "The output name is empty\n";
constexpr const char* kMsgBadTransparency = "Option %s takes a colour index from 0 to 255 or #RRGGBB, not '%s'\n";
constexpr const char* kMsgOutputAfterInput = "Option %s must come before the first input file (%s)\n";
constexpr const char* kMsgSecondOutput = "Only one output option may be given (%s, then %s)\n";
constexpr const char* kMsgOutputLooksLikeOption =
    "Output name %s begins with '-'; to write a file of that name, give it as ./%s\n";
constexpr const char* kMsgMisreadOutputExists =
    "%s was read as -output, and %s exists: it is left as it is; write -o %s to replace it\n";
constexpr const char* kMsgInputIsOutput =
    "%s holds more than one image and is also the output file, which would keep only the first: it is left as it "
    "is; write the animation to another file\n";
constexpr const char* kMsgOutputIsClosed =
    "Standard output is closed: name an output file with -o FILE\n";
constexpr const char* kMsgOutputIsTerminal =
    "Standard output is a terminal: name an output file with -o FILE, or redirect standard output\n";
constexpr const char* kMsgLoopEnabled = "Looping enabled\n";
constexpr const char* kMsgLoopTimes = "Loop %d times\n";
constexpr const char* kMsgLoopCount = "Looping enabled, count = %d\n";
constexpr const char* kMsgMinimize = "minimize \n";
constexpr const char* kMsgSharedPalette = "one palette from every input\n";
constexpr const char* kMsgTransparentUnchanged = "minimize, unchanged pixels transparent\n";
constexpr const char* kMsgPaletteNeedsFiles =
    "Option -p reads every input twice, so it needs regular files: %s is not one\n";
constexpr const char* kMsgCannotOpenOutput = "Cannot open %s for output: %s\n";
constexpr const char* kMsgVerbose = "Verbose output; debug level: %d\n";
constexpr const char* kMsgDisposal = "Disposal method set to %s = %d\n";
constexpr const char* kMsgDebugLevel = "DEBUG: Debug Level %d\n";
constexpr const char* kMsgOffsetString = "Offset string: '%s'; fields = %d\n";
constexpr const char* kMsgBadOffsets = "Couldn't parse offset values.\n";
constexpr const char* kMsgOffsetSet = "Offset set to %d,%d\n";
constexpr const char* kMsgTransString = "String is %s\n";
constexpr const char* kMsgTransRgb = "Transparent RGB=(%x,%x,%x) = (%d,%d,%d)\n";
constexpr const char* kMsgCalcTrans = "DEBUG:CalcTrans is %d\n";
constexpr const char* kMsgProcessed = "Processed %d files.\n";
// The progress line on a terminal: written over itself from the line's
// start, the rest of the line erased (ECMA-48 "erase in line").
constexpr const char* kMsgProgressOf = "\rframe %d of %d\x1b[K";
constexpr const char* kMsgProgress = "\rframe %d\x1b[K";
constexpr const char* kMsgProgressClear = "\r\x1b[K";
constexpr const char* kMsgMissingValue = "Option %s needs a value\n";

// An option word that selected its option by its first letter but is not
// (a prefix of) that option's own word: how it was read, what it did, and a
// hint where the word suggests what its user meant.
constexpr const char* kMsgMisread = "Warning: %s was read as %s%s%s\n";
constexpr const char* kMisreadComment = " (a comment of '%s')";
constexpr const char* kMisreadBackground = " (background index %d)";
constexpr const char* kMisreadOutput = " (output file '%s')";
constexpr const char* kMisreadOffset = " (an offset of %d,%d)";
constexpr const char* kMisreadLoopForEver = " (looping for ever)";
constexpr const char* kMisreadLoopCount = " (a loop count of %d)";
constexpr const char* kMisreadList = " (a list file '%s')";
constexpr const char* kMisreadDebug = " (debug level %d)";
constexpr const char* kMisreadDisposal = " (disposal %s)";
constexpr const char* kMisreadTransparent = " (transparent colour '%s')";
constexpr const char* kHintColors = "; flipreel keeps at most 256 colours, see -p";
constexpr const char* kHintCrop = "; flipreel does not cut frames, but -m stores only what changed";
constexpr const char* kHintLossy = "; flipreel compresses without loss";
constexpr const char* kHintDelay = "; the delay is set with -time";
constexpr const char* kHintVersion = "; the version is printed by --version";
constexpr const char* kHintOptimize = "; -u makes the animation small";
constexpr const char* kHintListFile = "; list files are named with -i";
constexpr const char* kHintFileName = "; to name a file that begins with '-', write ./%s or put -- before it";

// The names of the error codes (ErrorCodeName).
constexpr const char* kCodeCannotOpen = "cannot open";
constexpr const char* kCodeNotGif = "not a GIF";
constexpr const char* kCodeUnsupported = "unsupported";
constexpr const char* kCodeTruncated = "truncated";
constexpr const char* kCodeDamagedData = "damaged data";
constexpr const char* kCodeNoImage = "no image";
constexpr const char* kCodeFrameOutOfRange = "frame out of range";
constexpr const char* kCodeDifferentGeometry = "different geometry";
constexpr const char* kCodeRead = "read error";
constexpr const char* kCodeWrite = "write error";
constexpr const char* kCodeNoMemory = "no memory";
constexpr const char* kCodeBadArgument = "bad argument";
constexpr const char* kCodeNoFrames = "no frames";
constexpr const char* kCodeUnknown = "unknown";

// Output and memory.
// The library's, which does not know where its output goes; the command
// line's names it, or standard output.
constexpr const char* kMsgWriteError = "Error writing the output: %s\n";
constexpr const char* kMsgWriteErrorNamed = "Error writing %s: %s\n";
constexpr const char* kStandardOutputName = "standard output";
constexpr const char* kMsgNoMemory = "Out of memory\n";

// Input file pipeline.
constexpr const char* kMsgCantOpenRead = "Can't open %s for reading: %s\n";
constexpr const char* kMsgReadError = "Error reading %s: %s\n";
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

// PNG frames (the error's input names the file).
constexpr const char* kMsgPngTruncated = "The PNG ends before its IEND chunk\n";
constexpr const char* kMsgPngNoHeader = "Damaged PNG: it does not begin with an IHDR chunk of 13 bytes\n";
constexpr const char* kMsgPngChunkLength = "Damaged PNG: a chunk length of %lu bytes, beyond the format's 2^31 - 1\n";
constexpr const char* kMsgPngBadCrc = "Damaged PNG: the CRC of its %s chunk is wrong\n";
constexpr const char* kMsgPngZeroSize = "Damaged PNG: a size of %lux%lu pixels (width and height are at least 1)\n";
constexpr const char* kMsgPngTooWide = "A PNG of %lux%lu pixels: a GIF frame is at most %lu pixels wide and high\n";
constexpr const char* kMsgPngTooManyPixels =
    "A PNG of %lux%lu pixels is larger than flipreel takes (at most %lld pixels, %lld MiB as RGBA)\n";
constexpr const char* kMsgPngTooMuchData =
    "Damaged PNG: more image data than a %lux%lu picture can need (over %llu bytes)\n";
constexpr const char* kMsgPngDecode = "Damaged PNG: %s\n";
constexpr const char* kMsgPngInflatesBeyond =
    "Damaged PNG: its image data inflates to more than its picture's %llu bytes\n";
constexpr const char* kMsgPngTooShort = "The PNG's image data ends before its picture is whole\n";
// A stream of PNG frames (standard input).
constexpr const char* kStandardInputName = "standard input";
constexpr const char* kMsgStreamFrame = "%s, frame %d";
constexpr const char* kMsgStreamNotPng = "Frames on a stream are PNG images; this one does not begin as one\n";
constexpr const char* kMsgStreamEmpty = "The stream holds no PNG image\n";

// LZW decoder.
constexpr const char* kMsgDataEof = "EOF in data stream\n";
constexpr const char* kMsgBadCode = "\nError! in stream=%x \n";
constexpr const char* kMsgBadCodeState = "CLEAR=%x INCSIZE=%x EOI=%x codeSize=%x \n";
constexpr const char* kMsgPicI = " picI = %d\n";
constexpr const char* kMsgClearingTable = "Clearing Table...\n";
constexpr const char* kMsgInitingTable = "Initing Table...";
constexpr const char* kMsgNoSize13 = "<13?>";
constexpr const char* kMsgBadMinCodeSize = "Bad LZW minimum code size %d\n";
constexpr const char* kMsgMinCodeSizeEof = "EOF in place of the LZW minimum code size\n";
constexpr const char* kMsgBadFirstCode = "Damaged image data: first code %d is not a root\n";
constexpr const char* kMsgCodeBeyondTable = "Damaged image data: code %d is beyond the string table\n";

// LZW encoder.
constexpr const char* kMsgNoMemoryTree = "No memory for GIF-code tree\n";
constexpr const char* kMsgClearTree = "Clear Tree  cc= %d\n";
constexpr const char* kMsgTreeCounts = "nodeCount = %d lookup nodes = %d\n";
constexpr const char* kMsgEncodeDone = "pixel count = %d; nodeCount = %d lookup nodes = %d\n";

}  // namespace flipreel
