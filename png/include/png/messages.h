// The texts the PNG reader says when it refuses a file (the error's input
// names the file). Texts with conversions are printf formats.
#pragma once

#include "base/messages.h"

namespace flipreel {

// Also said when fewer than the 8 signature bytes arrive, or when a chunk's head, data or CRC is
// cut short.
constexpr const char* kMsgPngTruncated = "The PNG ends before its IEND chunk\n";
constexpr const char* kMsgPngNoHeader = "Damaged PNG: it does not begin with an IHDR chunk of 13 bytes\n";
constexpr const char* kMsgPngChunkLength = "Damaged PNG: a chunk length of %lu bytes, beyond the format's 2^31 - 1\n";
// %s is the chunk type, with each byte that is not an ASCII letter shown as '?'.
constexpr const char* kMsgPngBadCrc = "Damaged PNG: the CRC of its %s chunk is wrong\n";
constexpr const char* kMsgPngZeroSize = "Damaged PNG: a size of %lux%lu pixels (width and height are at least 1)\n";
constexpr const char* kMsgPngTooWide = "A PNG of %lux%lu pixels: a GIF frame is at most %lu pixels wide and high\n";
// The second %lld is kMaxPngPixels * 4 >> 20: 2^26 pixels at 4 bytes is 256 MiB.
constexpr const char* kMsgPngTooManyPixels =
    "A PNG of %lux%lu pixels is larger than flipreel takes (at most %lld pixels, %lld MiB as RGBA)\n";
constexpr const char* kMsgPngTooMuchData =
    "Damaged PNG: more image data than a %lux%lu picture can need (over %llu bytes)\n";
// %s is libspng's own error text, or a short phrase built by the caller.
constexpr const char* kMsgPngDecode = "Damaged PNG: %s\n";
constexpr const char* kMsgPngInflatesBeyond =
    "Damaged PNG: its image data inflates to more than its picture's %llu bytes\n";
// Given for libspng's short-IDAT, end-of-file and I/O codes.
constexpr const char* kMsgPngTooShort = "The PNG's image data ends before its picture is whole\n";
constexpr const char* kMsgStreamNotPng = "Frames on a stream are PNG images; this one does not begin as one\n";

}  // namespace flipreel
