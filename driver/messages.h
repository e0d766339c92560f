// Every text that flipreel writes to standard error, in one place, so that
// the code and the tests use the same words. Texts with conversions are
// printf formats.
#pragma once

// Program identity.
constexpr const char* kProgramName = "flipreel";
// Kept as a double because the banner and the default comment both print it through %2.2f.
constexpr double kVersion = 3.0;  // printed with "%2.2f": 3.00
constexpr const char* kBannerFormat =
    "flipreel Rev %2.2f, assembles animated GIF89a files.\n"
    "Frames are copied through, or remapped and cropped with its own LZW codec.\n"
    "Free software, built by the flipreel developers.\n";
// Filled by WriteDefaultComment with the version, run.files and "image" or "images" (for example
// "flipreel 3.00 by the flipreel developers" then CR LF then "2 images"). snprintf cuts the result
// to the 256-byte comment buffer. It is written only when at least one file was added and no
// comment option replaced it.
constexpr const char* kDefaultCommentFormat = "flipreel %2.2f by the flipreel developers\r\n%d %s";
// Printed as it stands to standard output by --version. It does not use kVersion, so the two must
// be changed together.
constexpr const char* kVersionText = "flipreel 3.00\n";

// Usage.
constexpr const char* kUsageFormat = "\nUsage: flipreel %s\n %s\n %s\n";
// The three usage lines fill kUsageFormat's three %s in order. PrintUsage writes them to standard
// error for --help, for an unknown option and for a missing option value.
constexpr const char* kUsageLine1 = "[-o outfile] [-loop [count]] [-time #delay]";
// DisposalMethod numbers these words none 0, not 1, back 2, prev 3, which is not their order here.
// Any other word also gives 0.
constexpr const char* kUsageLine2 = "\t-disp [ none | back | prev | not ]";
constexpr const char* kUsageLine3 = "\t[ -i listfile] file1 [ -time #delay] file2 ...";

// Command line.
constexpr const char* kMsgOption = "Option: %s\n";
constexpr const char* kMsgGlobmap = "globmap\n";
// Only reported: the run goes on with the next argument.
constexpr const char* kMsgCannotReadList = "Cannot read list file %s\n";
constexpr const char* kMsgLoopEnabled = "Looping enabled\n";
constexpr const char* kMsgLoopTimes = "Loop %d times\n";
// Used when a count argument follows -loop but reads as 0, for example "-loop x"; a nonzero count
// uses the line above instead.
constexpr const char* kMsgLoopCount = "Looping enabled, count = %d\n";
constexpr const char* kMsgMinimize = "minimize \n";
constexpr const char* kMsgCannotOpenOutput = "Cannot open %s for output\n";
// Printed at every -v, whatever the verbose level already is.
constexpr const char* kMsgVerbose = "Verbose output; debug level: %d\n";
// Shows the word as typed and the number it mapped to, for example "back = 2".
constexpr const char* kMsgDisposal = "Disposal method set to %s = %d\n";
constexpr const char* kMsgDebugLevel = "DEBUG: Debug Level %d\n";
// Fields counts what ParseOffsets read: 1 for "10", 2 for "10," and 0 when no number comes first.
// The text below then ends the run.
constexpr const char* kMsgOffsetString = "Offset string: '%s'; fields = %d\n";
// FatalError writes it unchanged, so it carries its own newline.
constexpr const char* kMsgBadOffsets = "Couldn't parse offset values.\n";
constexpr const char* kMsgOffsetSet = "Offset set to %d,%d\n";
constexpr const char* kMsgTransString = "String is %s\n";
// Red, green and blue are passed twice, once in hex and once in decimal: "#ff8000" prints
// (ff,80,0) = (255,128,0).
constexpr const char* kMsgTransRgb = "Transparent RGB=(%x,%x,%x) = (%d,%d,%d)\n";
constexpr const char* kMsgCalcTrans = "DEBUG:CalcTrans is %d\n";
constexpr const char* kMsgProcessed = "Processed %d files.\n";
// The option is shown as typed, for example "-o", before the usage text and exit status 1.
constexpr const char* kMsgMissingValue = "Option %s needs a value\n";

// Output and memory.
constexpr const char* kMsgWriteError = "Error writing the output: %s\n";
// main writes this through FatalError when RunMain throws std::bad_alloc.
constexpr const char* kMsgNoMemory = "Out of memory\n";

// Input file pipeline.
constexpr const char* kMsgCantOpenRead = "Can't open %s for reading.\n";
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
constexpr const char* kMsgNoMemoryImage = "No memory for image";
constexpr const char* kMsgDecoding = "  decoding picture\n";
constexpr const char* kMsgReencoded = "  picture re-encoded\n";
constexpr const char* kMsgMinimizeGeometry = "Cannot minimize GIFs with different sizes or positions\n";
constexpr const char* kMsgFrameTooLarge = "A frame of %dx%d pixels is too large to re-encode (at most %lld pixels)\n";
constexpr const char* kMsgCropped = "  encoded: width= %d, height = %d, left = %d, top = %d\n";

// LZW decoder.
constexpr const char* kMsgDataEof = "EOF in data stream\n";
constexpr const char* kMsgBadCode = "\nError! in stream=%x \n";
constexpr const char* kMsgBadCodeState = "CLEAR=%x INCSIZE=%x EOI=%x codeSize=%x \n";
constexpr const char* kMsgGetNext = "Error: GetNext nextab=%d\n";
constexpr const char* kMsgSending = "Error: Sending i=%d index=%d\n";
constexpr const char* kMsgAddEntry = "Error body=%d, next=%d, index=%d, \n";
constexpr const char* kMsgPicI = " picI = %d\n";
constexpr const char* kMsgClearingTable = "Clearing Table...\n";
constexpr const char* kMsgInitingTable = "Initing Table...";
constexpr const char* kMsgNoSize13 = "<13?>";
constexpr const char* kMsgBadMinCodeSize = "Bad LZW minimum code size %d\n";
constexpr const char* kMsgMinCodeSizeEof = "EOF in place of the LZW minimum code size\n";
constexpr const char* kMsgBadFirstCode = "Damaged image data: first code %d is not a root\n";

// LZW encoder.
constexpr const char* kMsgNoMemoryWriting = "No memory for writing";
constexpr const char* kMsgNoMemoryTree = "No memory for GIF-code tree";
constexpr const char* kMsgNoMemorySearch = "No memory for search nodes";
constexpr const char* kMsgSillyNode = "Silly node type: %d\n";
constexpr const char* kMsgWrongChoice = "Wrong choice of node\n";
constexpr const char* kMsgWrongPixel = "Wrong pixel coding\n";
constexpr const char* kMsgWrongType = "Wrong Type coding; frame no = %d; pixel# = %d; nodecount = %d\n";
constexpr const char* kMsgClearTree = "Clear Tree  cc= %d\n";
constexpr const char* kMsgTreeCounts = "nodeCount = %d lookup nodes = %d\n";
constexpr const char* kMsgEncodeDone = "pixel count = %d; nodeCount = %d lookup nodes = %d\n";
