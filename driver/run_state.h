// The one process-wide record of a flipreel run, and the colour table type.
//
// Every part of the program reads and writes this record directly; there are
// no accessors. Fields are grouped by how long they live.
#pragma once

#include <array>
#include <cstdint>

// One colour-table entry.
struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

inline bool operator==(const Rgb& a, const Rgb& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const Rgb& a, const Rgb& b) { return !(a == b); }

// A GIF colour table holds at most 256 entries.
constexpr int kMaxColors = 256;
using ColorMap = std::array<Rgb, kMaxColors>;

// A 3-bit colour-table size field n stands for 2^(n+1) entries.
constexpr int ColorCount(int sizeField) { return 1 << (sizeField + 1); }

// Transparency modes held in RunState::CalcTrans.
constexpr int kTransNone = 1;   // no transparent colour requested
constexpr int kTransRgb = 2;    // requested as "#rrggbb", still to be located in a table
constexpr int kTransIndex = 3;  // requested as a colour index

// Position, size and flags of one image, as handed to the LZW decoder.
struct ImageDesc {
    int left;
    int top;
    int width;
    int height;
    uint8_t localMapFlag;
    uint8_t interlaceFlag;
};

struct RunState {
    // Settings, written by the command line only.
    int debugLevel;
    int verbose;
    int globmap;        // also raised by every minimize option
    int minimize;
    int loopWanted;
    int loopCount;
    int delay;          // hundredths of a second; its low 16 bits are written
    uint16_t disposal;  // 0 none, 1 not, 2 back, 3 prev
    int bkgndOverride;  // 0: none; else 0x100 | background index
    int CalcTrans;      // kTransNone, kTransRgb or kTransIndex
    uint8_t transFound; // 1 when transIndex holds a valid transparent index
    uint8_t transIndex;
    Rgb transRGB;
    int offsetX;        // added to the position of the next file's image only
    int offsetY;
    int files;          // input files handed to the pipeline so far

    // Screen of the file being read, rewritten for every input file.
    int screenWidth;
    int screenHeight;
    uint8_t globalMapFlag;  // 0x80 or 0
    uint8_t cres;
    uint8_t pix;            // size field of the table currentMap holds
    uint8_t bkgnd;
    int colors;             // entries of the file's global table: 2^(pix+1)

    // Memory of the first input file, kept to the end of the run.
    uint8_t savedMapFlag;
    uint8_t savedPix;
    ColorMap savedMap;

    // Current image, rewritten for every image processed.
    int imageLeft;          // offsets already added
    int imageTop;
    int imageWidth;
    int imageHeight;
    uint8_t localMapFlag;   // input flag, then: does the frame written carry a local table
    uint8_t interlaceFlag;  // 0x40 or 0
    uint8_t localPix;
    ColorMap currentMap;

    // Previous re-encoded frame, compared against when minimizing.
    int prevFrame[4];       // left, top, width, height as read, before cropping
    uint8_t* prevRaster;    // whole raster of that frame; null until one exists
    uint8_t prevPix;        // size field of the table its indices refer to
    ColorMap prevMap;       // that table
    uint16_t prevDisposal;  // its disposal method
};

extern RunState run;

// Zeroes the record and releases the previous raster. A process starts with a
// zeroed record; tests and the fuzz harness call this between runs.
void RunStateReset();

// Allocates a zeroed raster of width x height colour indices, or null when the
// memory cannot be had. Pages are zeroed lazily by the system, so a large
// raster that the image data never reaches costs little. Release with
// RasterFree.
uint8_t* RasterAlloc(int64_t pixelCount);
void RasterFree(uint8_t* raster);
