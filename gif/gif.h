// Assembling the animation: reading each input file's blocks and writing the
// output's. One input file becomes one frame, passed through byte for byte or
// decoded, remapped, cropped and encoded again.
#pragma once

#include <cstdint>

#include "driver/stream.h"

// Turns the first image of one input file into one frame of the output. For
// the first file (firstFile 1) it also writes the output's header, logical
// screen, global colour table and, when asked for, the loop extension.
void GifAddInputFile(OutStream& output, const char* fileName, int firstFile);

// Reads the signature, logical screen descriptor and global colour table;
// for the first file copies them to the output (87a becomes 89a, background
// override applied) and locates an RGB transparent colour in the table.
void GifLoadScreen(InStream& input, OutStream& output, int firstFile);

// Skips everything up to and including the image separator.
void GifReadHeader(InStream& input);

// Reads the image descriptor and any local colour table, adds the offsets and
// decides in run.localMapFlag whether the frame needs a local colour table.
void GifLoadImageDesc(InStream& input);

// Writes the graphic control extension, the image descriptor and, when
// run.localMapFlag is set, the local colour table.
void GifEmitFrameHead(OutStream& output);

// Copies the image data (minimum code size and sub-blocks) unchanged and
// writes the block terminator.
void GifPassing(InStream& input, OutStream& output);

// Writes a comment extension of one sub-block; texts of 255 bytes or more are
// dropped with a message, empty texts write nothing.
void GifComment(OutStream& output, const char* text);

// Writes the application extension that makes viewers repeat the animation.
void GifEmitLoop(OutStream& output, int loopCount);

// Decodes the frame, remaps and crops it as the settings ask, encodes it
// again and writes it with its block terminator.
void GifReencodeFrame(InStream& input, OutStream& output);

// Bits per pixel asked of the encoder for a re-encoded frame. The encoder
// widens its code size to the largest pixel value present, so asking for the
// least lets a frame or patch that uses only low colour indices go out with
// shorter codes than its colour table's size would need.
constexpr int kReencodePixelBits = 1;

// Replaces every pixel's colour by the nearest colour of the first file's
// global table (run.savedMap); the frame then needs no local table.
void GifRemapToGlobalMap(uint8_t* raster, int64_t pixelCount);

// (a - b) squared, for bytes taken as 0 to 255.
int SquaredByteDifference(uint8_t a, uint8_t b);

// Writes the smallest rectangle of raster that differs from run.prevRaster
// (frame header, minimum code size, sub-blocks) and answers true; answers
// false and writes nothing when no pixel differs.
bool GifCropToChanges(OutStream& output, uint8_t* raster, int width, int height);
