// The texts the command line says: its banner, usage and help, the
// failures of its arguments and its output file, and the traces of its
// options. The library's own are in gif/messages.h. Texts with conversions
// are printf formats.
#pragma once

#include "base/messages.h"

namespace flipreel {

// Program identity.
constexpr const char* kBannerFormat =
    "flipreel Rev %2.2f, assembles animated GIF89a files.\n"
    "Frames are copied through, or remapped and cropped with its own LZW codec.\n"
    "Free software, built by the flipreel developers.\n";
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
    "  --dither METHOD  dither the following PNG frames' colours: none (the default), ordered or noise\n"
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
constexpr const char* kMsgBadDither = "Option %s takes none, ordered or noise, not '%s'\n";
constexpr const char* kMsgBadDisposal = "Option %s takes none, not, back or prev (or 0 to 3), not '%s'\n";
constexpr const char* kMsgEmptyOutputName = "The output name is empty\n";
constexpr const char* kMsgBadTransparency = "Option %s takes a colour index from 0 to 255 or #RRGGBB, not '%s'\n";
constexpr const char* kMsgOutputAfterInput = "Option %s must come before the first input file (%s)\n";
constexpr const char* kMsgSecondOutput = "Only one output option may be given (%s, then %s)\n";
constexpr const char* kMsgOutputLooksLikeOption =
    "Output name %s begins with '-'; to write a file of that name, give it as ./%s\n";
constexpr const char* kMsgMisreadOutputExists =
    "%s was read as -output, and %s exists: it is left as it is; write -o %s to replace it\n";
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

// The output, named, or standard output.
constexpr const char* kMsgWriteErrorNamed = "Error writing %s: %s\n";
constexpr const char* kStandardOutputName = "standard output";

// A stream of PNG frames (standard input).
constexpr const char* kStandardInputName = "standard input";

// The library's refusal of an input its table of every frame's colours
// cannot read twice, in the option's words.
constexpr const char* kMsgOptionPaletteNeedsFiles =
    "Option -p reads every input twice, so it needs regular files: %s is not one\n";

}  // namespace flipreel
