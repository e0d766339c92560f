// Readers and writers of GIF blocks. Readers return what they read; writers
// take what they write. Header fields missing at the end of a file read as 0:
// the block that follows meets the end of the input and reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "flipreel/common.h"
#include "gif/format.h"

namespace flipreel {

// The start of every GIF file: signature, logical screen descriptor and
// global colour table.
//
//   +0  6 bytes  "GIF87a" or "GIF89a"
//   +6  2 bytes  logical screen width, low byte first
//   +8  2 bytes  logical screen height
//   +10 1 byte   packed: global table flag (0x80), colour resolution (0x70),
//                sort flag (0x08), table size n (0x07): 2^(n+1) entries
//   +11 1 byte   background colour index
//   +12 1 byte   pixel aspect ratio
//   +13 3 x 2^(n+1) bytes  global colour table (red, green, blue), if flagged
struct LogicalScreen {
    uint8_t signature[kSignatureSize] = {};
    uint8_t descriptor[kScreenDescriptorSize] = {};  // as read; the fields below come from it
    int width = 0;
    int height = 0;
    bool hasGlobalTable = false;
    int colorResolution = 0;
    uint8_t background = 0;
    ColorTable globalTable;  // its size field is the descriptor's even without a table
};

// True when the signature is "GIF87a" or "GIF89a".
bool IsGifSignature(const uint8_t (&signature)[kSignatureSize]);

// The error for an input named name whose signature is not a GIF's: "GIF"
// and a version of another form ("GIF90a") is a GIF flipreel does not read,
// anything else not a GIF at all.
Error NotGifError(const uint8_t (&signature)[kSignatureSize], const std::string& name);

// Reads the signature, the descriptor and the global colour table (a table
// cut short reads as zeros).
LogicalScreen ReadLogicalScreen(InStream& input);

// Writes the screen as GIF89a (its frames carry graphic control extensions,
// which 87a does not know) with the given background colour index, and its
// global colour table when it has one.
void WriteLogicalScreen(OutStream& output, const LogicalScreen& screen, uint8_t background);

// Writes the entries of a colour table: red, green, blue each.
void WriteColorTable(OutStream& output, const ColorTable& table);

// What the blocks before an image say about it: the transparent index of the
// graphic control extension that precedes it (the last one, when several do).
struct ImageIntro {
    std::optional<uint8_t> transparentIndex;
};

// Skips extensions and stray zero bytes up to and including the image
// separator of the next image, keeping what a graphic control extension says
// about transparency.
Status SkipToImageSeparator(InStream& input, ImageIntro& intro);

// Skips what follows an image's data up to the next image separator; answers
// true when another image follows. Damage after the first image is no concern of ours: it
// answers false.
bool AnotherImageFollows(InStream& input);

// After an image separator: skips that image (its descriptor, local table
// and data) and answers whether another image follows; false on damage.
bool AnotherImageAfterThis(InStream& input);

// The image descriptor, after the ',' separator, and the local colour table.
//
//   +0 2 bytes  left position, low byte first
//   +2 2 bytes  top position
//   +4 2 bytes  width
//   +6 2 bytes  height
//   +8 1 byte   packed: local table flag (0x80), interlace (0x40), sort flag
//               (0x20), reserved (0x18), table size n (0x07)
//   +9 3 x 2^(n+1) bytes  local colour table, if flagged
struct ImageDescriptor {
    Rect rect;  // as read
    bool interlaced = false;
    bool hasLocalTable = false;
    ColorTable localTable;  // its size field is the descriptor's even without a table
};

ImageDescriptor ReadImageDescriptor(InStream& input);

// The graphic control extension that precedes each frame of the output.
//
//   +0 0x21 0xF9 0x04
//   +3 packed: disposal << 2, 0x80 when the delay is nonzero, 0x01 when a
//      colour is transparent
//   +4 delay in hundredths of a second, low byte first
//   +6 transparent colour index
//   +7 0x00 block terminator
struct GraphicControl {
    Disposal disposal = Disposal::kNone;
    uint16_t delay = 0;
    bool transparent = false;
    uint8_t transparentIndex = 0;  // written even when not transparent
};

// Its packed byte. Bit 0x80 has no meaning in GIF89a but has always been
// written here for a nonzero delay; readers ignore it.
uint8_t GraphicControlPacked(const GraphicControl& control);

// Everything that precedes a frame's image data in the output.
struct FrameHeader {
    GraphicControl control;
    Rect rect;                              // low 16 bits of each field are written
    bool interlaced = false;
    int tableSizeField = 0;                 // written in the packed byte with or without a table
    const ColorTable* localTable = nullptr; // carried as the local colour table when set
};

// Writes the graphic control extension, the image descriptor and the local
// colour table.
void WriteFrameHeader(OutStream& output, const FrameHeader& header);

// Adds delay to that of a frame whose bytes begin with WriteFrameHeader's.
// False, and the frame unchanged, when the sum would not fit in 16 bits.
bool AddFrameDelay(std::vector<uint8_t>& frame, uint16_t delay);

// Sets the disposal of a frame whose bytes begin with WriteFrameHeader's.
void SetFrameDisposal(std::vector<uint8_t>& frame, Disposal disposal);

// Copies the image data (minimum code size, sub-blocks and block
// terminator) of an image of rect's size, once its codes are checked as the
// LZW decoder reads them (LzwWalkImage): data that decoder refuses is
// refused with its error. Data that ends before the image is whole is
// written with the missing pixels added as index 0 (LzwCompleteImage), as
// re-encoding gives them; missing tells how many.
Status CopyImageData(InStream& input, OutStream& output, const Rect& rect, int64_t& missing);

// The buffer CopyImageData gathers an image's data in. Kept
// from one frame to the next, they keep their capacity: a frame copied
// through then allocates nothing.
struct CopyBuffers {
    std::vector<uint8_t> data;  // minimum code size, sub-blocks, terminator
};

// As above, in buffers the caller keeps.
Status CopyImageData(InStream& input, OutStream& output, const Rect& rect, int64_t& missing,
                     CopyBuffers& buffers);

// Checks the image data that ReadImageData appended to bytes from offset at,
// as CopyImageData checks what it copies, with the same errors: it is left
// in place when it is fit to copy, and replaced there by the completed
// data when it ends before the image is whole (missing tells how many
// pixels were added). After a failure, bytes from at on are unspecified.
Status CheckImageData(std::vector<uint8_t>& bytes, size_t at, const Rect& rect, int64_t& missing);

// Reads the image data (minimum code size, sub-blocks and block terminator),
// as it stands, appending it to data, for decoding or checking later from
// memory: the decoder reads the same bytes as from the input, up to where
// the input ends. Answers false when data runs on past limit bytes; the rest
// is then left in input.
bool ReadImageData(InStream& input, std::vector<uint8_t>& data, size_t limit);

// The longest comment: one sub-block, and never a full one.
constexpr size_t kMaxCommentLength = kMaxSubBlock - 1;

// Writes a comment extension of one sub-block: 0x21 0xFE, the text, 0x00. The
// text must be 1 to kMaxCommentLength bytes long.
void WriteComment(OutStream& output, const std::string& text);

// Writes the application extension that makes viewers repeat the animation:
//   0x21 0xFF 0x0B "NETSCAPE2.0" 0x03 0x01 count-low count-high 0x00
// A count of 0 repeats for ever.
void WriteLoopExtension(OutStream& output, uint16_t loopCount);

}  // namespace flipreel
