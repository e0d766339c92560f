// GIF files built in code for the tests: no binary fixtures are committed.
//
// A fixture is described by FixtureGif and turned into bytes by BuildGif. The
// builder writes exactly what the description says, so it also serves for
// malformed files: raw blocks can be put before an image, the image data can
// be replaced by raw bytes, and the trailer can be left off.
//
//   FixtureGif gif;
//   gif.width = 2; gif.height = 2;
//   gif.globalTable = GreyTable(4);
//   gif.frames.push_back({});
//   gif.frames[0].width = 2; gif.frames[0].height = 2;
//   gif.frames[0].pixels = {0, 1, 2, 3};
//   gif.frames[0].blocksBefore = {GraphicControl(0, 10, -1)};
//   WriteFileBytes(dir.File("a.gif"), BuildGif(gif));
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "flipreel/flipreel.h"
#include "gif/format.h"

using flipreel::Rgb;

using Bytes = std::vector<uint8_t>;

struct FixtureFrame {
    int left = 0, top = 0, width = 1, height = 1;  // low 16 bits are written
    std::vector<Rgb> localTable;      // empty: no local table; else padded to a power of two, 2..256
    bool interlaced = false;          // sets the flag and writes the rows in interlace order
    std::vector<uint8_t> pixels;      // width*height indices in display order
    std::vector<Bytes> blocksBefore;  // raw bytes (extensions, stray zeros) written before the ','
    int minCodeSize = 0;              // 0: from the table the frame uses (at least 2)
    std::optional<Bytes> rawData;     // written verbatim in place of code size, sub-blocks, terminator
};

struct FixtureGif {
    std::string version = "89a";      // written after "GIF" as given (any 3 characters)
    int width = 1, height = 1;
    std::vector<Rgb> globalTable;     // empty: no global table; else padded to a power of two, 2..256
    uint8_t background = 0;
    uint8_t aspect = 0;
    int colorResolution = 7;          // the 3-bit field: bits per primary colour minus one
    bool sortFlag = false;
    std::vector<FixtureFrame> frames;
    std::vector<Bytes> blocksAfterFrames;  // raw bytes written after the last frame
    bool trailer = true;
};

// The whole file. Image data is EncodeUncompressed(pixels) unless rawData is
// given.
Bytes BuildGif(const FixtureGif& gif);

// A width x height screen with the given global table (none when empty) and
// one frame that fills it with pixels: the start of most fixtures.
FixtureGif OneFrameGif(int width, int height, std::vector<Rgb> globalTable, std::vector<uint8_t> pixels);

// One frame's place in the file: the offset of its image separator ',' in
// BuildGif(gif), so that a test can damage or truncate a file there.
size_t FrameOffset(const FixtureGif& gif, size_t frameIndex);

// Image data that any GIF decoder reads but that needs no real compression:
// the minimum code size byte, the data sub-blocks and the block terminator.
// Every pixel is sent as its own root code, and a clear code is sent before
// the string table grows to the next code width, so all codes keep the width
// minCodeSize + 1. minCodeSize must be 2 to 8 and every pixel below
// 2^minCodeSize.
Bytes EncodeUncompressed(const std::vector<uint8_t>& pixels, int minCodeSize);

// Image data around codes already packed into bytes: the minimum code size
// byte as given (decoders may refuse it), the codes as sub-blocks of at most
// blockSize bytes, and the block terminator.
Bytes ImageData(uint8_t minCodeSize, const Bytes& packedCodes, size_t blockSize = 255);

// Data sub-blocks of at most blockSize (1 to 255) bytes holding data, then
// the block terminator. Empty data gives the terminator alone.
Bytes SubBlocks(const Bytes& data, size_t blockSize = 255);

// Row order of an interlaced image's data: every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<int> InterlacedRows(int height);

// An extension block: introducer, label, data as sub-blocks, terminator.
Bytes Extension(uint8_t label, const Bytes& data);

// A graphic control extension: disposal method 0..3, delay in hundredths of
// a second, transparent index or -1 for none.
Bytes GraphicControl(int disposal, int delay, int transparent);

// A comment extension holding text (split into sub-blocks when long).
Bytes CommentExt(const std::string& text);

// An application extension: an 11-byte identifier block ("NETSCAPE2.0"),
// then data as sub-blocks.
Bytes ApplicationExt(const std::string& identifier, const Bytes& data);

// The looping application extension with the given repeat count (0: forever).
Bytes LoopExt(int count);

// Palettes. GreyTable: entries greys from black to white. RampTable: entries
// colours that differ in every channel, distinct from each other and from
// GreyTable's. SolidTable: entries copies of one colour.
std::vector<Rgb> GreyTable(int entries);
std::vector<Rgb> RampTable(int entries);
std::vector<Rgb> SolidTable(int entries, Rgb color);

// A palette as the GIF layer holds a colour table: the smallest size field
// that holds every entry (at most 256 are taken), black beyond them.
flipreel::ColorTable TableOf(const std::vector<Rgb>& entries);

// Indices in display order: width*height pixels, pixel (x, y) = (x + y * width
// + seed) % colors. Neighbouring pixels differ, so damage shows.
std::vector<uint8_t> PatternPixels(int width, int height, int colors, int seed = 0);

// The parts one after another, for expected output written out block by block.
Bytes Concat(std::initializer_list<Bytes> parts);

// Files. Both fail the current test (and WriteFileBytes returns) on an I/O
// error; ReadFileBytes then answers what it read.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
std::string ReadFileText(const std::string& path);
