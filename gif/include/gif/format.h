// The GIF format's own bytes, flags and sizes, and its colour tables.
#pragma once

#include <array>
#include <cstdint>

#include "flipreel/flipreel.h"
#include "lzw/lzw.h"

namespace flipreel {

// Block introducers.
constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'

// Extension labels.
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Header: "GIF" and a version, "87a" or "89a".
constexpr int kSignatureSize = 6;
constexpr int kVersionDigitOffset = 4;  // the '7' of "87a"
constexpr uint8_t kVersion87Digit = '7';
constexpr uint8_t kVersion89Digit = '9';

// Logical screen descriptor: 7 bytes after the signature.
constexpr int kScreenDescriptorSize = 7;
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

// Colour indices have at most 8 bits, so no image's codes start wider than
// 9 bits: a larger minimum code size is damage, and decoders refuse it.
constexpr int kMaxMinCodeSize = 8;

// Positions and sizes are 16-bit fields.
constexpr int kMaxPosition = 0xFFFF;

// A GIF colour table holds at most 256 entries.
constexpr int kMaxColors = 256;
constexpr int kRgbBytes = 3;  // bytes of one colour-table entry

// A 3-bit colour-table size field n stands for 2^(n+1) entries.
constexpr int ColorCount(int sizeField) { return 1 << (sizeField + 1); }

// A colour table as its size field and entries; entries beyond the size are
// zero.
struct ColorTable {
    int sizeField = 0;
    std::array<Rgb, kMaxColors> entries{};

    int size() const { return ColorCount(sizeField); }
};

// Same size and the same colours, entry by entry.
bool SameColors(const ColorTable& a, const ColorTable& b);

// A frame's rectangle on the logical screen.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }

}  // namespace flipreel
