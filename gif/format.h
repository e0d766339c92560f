// The GIF format's own bytes, flags and sizes, by their names in the GIF89a
// specification.
#pragma once

#include <cstdint>

// Block introducers.
constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint8_t kBlockTerminator = 0x00;

// Extension labels.
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Header: "GIF" and a version, "87a" or "89a".
constexpr int kSignatureSize = 6;
constexpr int kVersionDigitOffset = 4;  // the '7' of "87a"
constexpr uint8_t kVersion87Digit = '7';
constexpr uint8_t kVersion89Digit = '9';

// Logical screen descriptor packed byte.
constexpr uint8_t kGlobalTableFlag = 0x80;
constexpr uint8_t kColorResolutionMask = 0x70;
constexpr int kColorResolutionShift = 4;
constexpr uint8_t kTableSizeMask = 0x07;

// Image descriptor packed byte.
constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;

// Graphic control extension.
constexpr uint8_t kGraphicControlSize = 4;
constexpr int kDisposalShift = 2;
constexpr uint8_t kDelayFlag = 0x80;        // set when the delay is nonzero
constexpr uint8_t kTransparentFlag = 0x01;

// Loop (application) extension: "NETSCAPE2.0" with a repeat count.
constexpr uint8_t kApplicationBlockSize = 11;
constexpr const char* kLoopApplicationId = "NETSCAPE2.0";
constexpr uint8_t kLoopSubBlockSize = 3;
constexpr uint8_t kLoopSubBlockId = 1;

// Data sub-blocks hold 1 to 255 bytes after their count byte.
constexpr int kMaxSubBlock = 255;

// Codes are at most 12 bits wide: the string table has 4096 slots.
constexpr int kMaxCodeBits = 12;
