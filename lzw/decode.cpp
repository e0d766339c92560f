// GIF's variable-width LZW, from image data to a raster.
//
// How GIF packs LZW, walked through on one small image: four pixels of value
// 1 with 2-bit colour indices, as our encoder writes them.
//
//   Image data:  02  02  8C 53  00
//                |   |   |      `-- block terminator
//                |   |   `-- the codes, packed least significant bit first
//                |   `-- a sub-block of 2 data bytes
//                `-- minimum code size 2: roots 0-3, clear code 4 (2^2),
//                    end code 5; the first free slot is 6; codes start
//                    3 bits wide (minimum code size + 1)
//
//   The two data bytes, bit 0 on the right of each byte:
//
//     0x8C = 1 0 | 0 0 1 | 1 0 0      0x53 = 0 1 0 1 | 0 0 1 | 1
//            \_/   \___/   \___/             \_____/   \___/  |
//        6 (low 2)   1       4             5 (4 bits)    1   6 (bit 2)
//
//   A code that straddles a byte boundary takes its low bits from the end of
//   one byte and its high bits from the start of the next: code 6 = 0b110
//   gets "10" from 0x8C and "1" from 0x53.
//
//   code  width  what the decoder does                      table   output
//   4     3      clear: roots 0-3 only, next slot 6         -       -
//   1     3      first code after a clear: a root, no entry -       1
//   6     3      slot 6 is not in the table yet: it is the  6 = 11  1 1
//                slot being defined, so it must be the
//                previous string (1) plus its own first
//                byte (1): "the code not yet in the table"
//   1     3      in the table: output it, then make the     7 = 111 1
//                entry that was pending, previous string
//                (11) plus this string's first byte (1).
//                Slot 7 = 2^3 - 1 was the last slot that 3
//                bits can name, so the codes widen to 4 bits
//   5     4      end code: the image is complete
//
//   Output: 1 1 1 1. The encoder keeps its table one entry ahead of the
//   decoder's (it knows the byte that ends a string before it writes the
//   code), which is why a code can name the slot the decoder is about to
//   fill, and why both sides widen exactly when the decoder's table reaches
//   2^width entries. Codes stop growing at 12 bits (4096 slots); an encoder
//   then writes a clear code, or goes on with the full table ("deferred
//   clear"), which GIF89a allows. Each sub-block holds 1 to
//   255 bytes after its count byte, and the codes run on across sub-block
//   boundaries as one bit stream.
//
// Our decoder keeps the table as parallel arrays indexed by slot: each slot
// knows its string's last byte, its prefix slot, its first byte and its
// length. Making an entry is then constant time, and a string is written
// straight into the raster back to front, its length telling where it ends.
//
// A non-interlaced raster is written in order, so every string already
// stands in it: an entry is the previous code's string followed by one more
// byte, and that byte is the first of the string written right after it. A
// slot also keeps where its string starts in the raster, and sending it is a
// copy from there, not a walk of the prefix chain, a load per byte that
// waits for the one before. Interlaced rows arrive out of order and keep the
// walk.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lzw/messages.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// One slot per code that 12 bits can name.
constexpr int kTableSize = 1 << kMaxCodeBits;
constexpr int16_t kNoPrefix = -1;  // a root: a string of one byte

// Interlaced rows arrive in four passes: every eighth
// row from row 0, every eighth from row 4, every fourth from row 2, every
// second from row 1. After a row of pass p the next row is
// kInterlaceSkip[p] + 1 rows further down. Pass 4 stands for "complete".
constexpr int kLastPass = 4;
constexpr int kInterlaceFirstRow[kLastPass + 1] = {0, 4, 2, 1, 0};
constexpr int kInterlaceSkip[kLastPass + 1] = {7, 7, 3, 1, 0};

// The string table, slot by slot. A slot is valid (its length is not 0)
// between the entry that fills it and the next clear code; a valid slot's
// prefix chain runs through valid slots only, each filled before it, and
// ends at a root.
struct StringTable {
    uint16_t length[kTableSize];  // bytes in the string, 1 for a root, 0 for a free slot
    uint8_t last[kTableSize];     // the byte this entry adds to its prefix
    uint8_t first[kTableSize];    // the first byte of the whole string
    int16_t prefix[kTableSize];   // the string without its last byte
    // Where the string of an entry (not a root) starts in a non-interlaced
    // raster: 65535 x 65535 pixels fit in 32 bits.
    uint32_t start[kTableSize];
};

// Where the string table stands, from the minimum code size and the codes
// read since the last clear code: all that the width of the next code
// depends on. The decoder and the walk keep one each.
struct CodeState {
    int clearCode;
    int endCode;
    int nextab;    // the first free slot, which the next entry goes to
    int incSize;   // the code width grows when it meets this slot or code
    int codeSize;  // width of the next code, in bits
    const Log* log;
};

// Back to the roots only, and the code width to its start.
void ResetCodes(CodeState& codes, int minCodeSize) {
    codes.clearCode = 1 << minCodeSize;
    codes.endCode = codes.clearCode + 1;
    codes.nextab = codes.clearCode + 2;
    codes.incSize = 2 * codes.clearCode - 1;
    codes.codeSize = minCodeSize + 1;
}

struct DecoderState {
    CodeState codes;

    // Where the next pixel goes.
    uint8_t* raster;
    int64_t width;
    int64_t pixelCount;  // width x height
    int64_t picI;        // row x width + column of the next pixel
    int64_t rowEnd;      // picI at which the current row (or image) is full
    int interlacePass;
    bool interlaced;
    bool rasterFull;     // every pixel has its value; the rest is dropped

    const Log* log;
    StringTable table;
    uint8_t stringStack[kTableSize];  // a string, first byte first, when it must be placed pixel by pixel
};

// Empties the table to its roots and the code width to its start.
void LzwResetTable(DecoderState& dec, int minCodeSize) {
    StringTable& table = dec.table;
    if (dec.log->debugLevel > 0) dec.log->Print("%s", kMsgClearingTable);
    std::memset(table.length, 0, sizeof table.length);
    if (dec.log->debugLevel > 0) dec.log->Print("%s", kMsgInitingTable);
    ResetCodes(dec.codes, minCodeSize);
    int roots = dec.codes.clearCode < kTableSize ? dec.codes.clearCode : kTableSize;
    for (int i = 0; i < roots; ++i) {
        table.last[i] = static_cast<uint8_t>(i);
        table.first[i] = static_cast<uint8_t>(i);
        table.prefix[i] = kNoPrefix;
        table.length[i] = 1;
    }
}

// Bits of the data sub-blocks, kept by LzwDecodeImage in locals (raster
// stores could alias anything in memory, so the hot state stays out of it).
struct BitReader {
    uint32_t bitBuffer;  // earliest bit in bit 0
    int bitCount;
    int blockLeft;       // data bytes still unread in the current sub-block
    bool terminated;     // the block terminator has been read
};

// What LzwReadCode answers where the input ends inside the sub-blocks.
constexpr int kTruncatedCode = -1;

// The width of the code after code: a code naming the last slot of its
// width is the slot being defined, and the table reaches 2^width entries
// with it.
inline void NoteCodeWidth(CodeState& codes, int code) {
    if (code != codes.incSize) return;
    if (codes.codeSize < kMaxCodeBits) {
        ++codes.codeSize;
        codes.incSize = 2 * code + 1;
    } else if (codes.log->debugLevel > 0) {
        codes.log->Print("%s", kMsgNoSize13);
    }
}

// Reads the next code; answers the end code where the data ends early (a
// block terminator), and kTruncatedCode where the input ends.
inline int LzwReadCode(CodeState& codes, InStream& input, BitReader& bits) {
    const int codeSize = codes.codeSize;
    while (bits.bitCount < codeSize) {
        if (bits.blockLeft == 0) {
            int count = StreamGetByte(input);
            if (count == kEndOfFile) return kTruncatedCode;
            // The block terminator before the end code: some encoders end
            // their data so; the image ends here, unreached pixels stay 0.
            if (count == kBlockTerminator) {
                bits.terminated = true;
                return codes.endCode;
            }
            bits.blockLeft = count;
        }
        int byte = StreamGetByte(input);
        if (byte == kEndOfFile) return kTruncatedCode;
        --bits.blockLeft;
        bits.bitBuffer |= static_cast<uint32_t>(byte) << bits.bitCount;
        bits.bitCount += 8;
    }
    int code = static_cast<int>(bits.bitBuffer & ((1u << codeSize) - 1));
    bits.bitBuffer >>= codeSize;
    bits.bitCount -= codeSize;
    // Only 13-bit codes (minimum code size 12) reach past the table; the
    // decode ends there as at an end code.
    if (code >= kTableSize && code != codes.clearCode && code != codes.endCode) {
        codes.log->Print(kMsgBadCode, code);
        codes.log->Print(kMsgBadCodeState, codes.clearCode, codes.incSize, codes.endCode, codes.codeSize);
        return codes.endCode;
    }
    NoteCodeWidth(codes, code);
    return code;
}

// Whether a known code makes an entry, at nextab: not once the table is
// full, which is valid GIF (a deferred clear): no entries are made until
// the next clear code, and the codes stay 12 bits wide. The width grows
// with the entry that fills the last slot of its width.
inline bool GetNext(CodeState& codes) {
    const int slot = codes.nextab;
    if (slot >= kTableSize) return false;
    if (slot == codes.incSize) {
        if (codes.codeSize < kMaxCodeBits) ++codes.codeSize;
        codes.incSize = 2 * slot + 1;
    }
    return true;
}

// Fills slot index with the string of body followed by the first byte of
// the string of next. body and next are valid slots; index is a free one;
// bodyStart is where body's string was last written.
inline void LzwAddEntry(StringTable& table, int body, int next, int index, int64_t bodyStart) {
    table.start[index] = static_cast<uint32_t>(bodyStart);
    table.last[index] = table.first[next];
    table.first[index] = table.first[body];
    table.prefix[index] = static_cast<int16_t>(body);
    table.length[index] = static_cast<uint16_t>(table.length[body] + 1);
}

// The current row is full: moves picI to the start of the next row, or marks
// the raster full.
void LzwNextRow(DecoderState& dec) {
    if (!dec.interlaced) {
        dec.rasterFull = true;
        return;
    }
    dec.picI += dec.width * kInterlaceSkip[dec.interlacePass];
    // Passes whose first row lies below a short image are passed over; pass
    // 4 starts at row 0 and ends the search.
    while (dec.picI >= dec.pixelCount) {
        ++dec.interlacePass;
        dec.picI = dec.width * kInterlaceFirstRow[dec.interlacePass];
    }
    if (dec.interlacePass == kLastPass) {
        // Pixels past the last pass never overwrite row 0 again.
        dec.rasterFull = true;
        dec.rowEnd = dec.picI;
    } else {
        dec.rowEnd = dec.picI + dec.width;
    }
}

// Copies length (2 or more) bytes between ranges that do not overlap. Most
// strings are short: two loads and two stores that may overlap each other
// cover 2 to 16 bytes without a call and without touching a byte beyond
// the string.
template <typename Word>
inline void CopyEnds(uint8_t* out, const uint8_t* from, int length) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + length - sizeof tail, &tail, sizeof tail);
}

inline void CopyApart(uint8_t* out, const uint8_t* from, int length) {
    if (length >= 8 && length <= 16) {
        CopyEnds<uint64_t>(out, from, length);
    } else if (length >= 4 && length < 8) {
        CopyEnds<uint32_t>(out, from, length);
    } else if (length < 4) {
        CopyEnds<uint16_t>(out, from, length);
    } else {
        std::memcpy(out, from, static_cast<size_t>(length));
    }
}

// Writes the string of a valid slot at the current position and moves on.
inline void LzwSendString(DecoderState& dec, int code) {
    if (dec.rasterFull) return;  // pixels beyond width x height are dropped
    const StringTable& table = dec.table;
    const int length = table.length[code];
    int slot = code;
    if (dec.picI + length <= dec.rowEnd) {
        if (!dec.interlaced && length > 1) {
            // A copy of where the string was written before. Only the entry
            // of "the code not yet in the table" overlaps its copy, by its
            // last byte, which repeats its first: copied forward, byte by
            // byte, that byte is already there when it is read.
            uint8_t* out = dec.raster + dec.picI;
            const uint8_t* from = dec.raster + table.start[code];
            if (from + length <= out) {
                CopyApart(out, from, length);
            } else {
                for (int i = 0; i < length; ++i) out[i] = from[i];
            }
            dec.picI += length;
            if (dec.picI == dec.rowEnd) LzwNextRow(dec);
            return;
        }
        // The whole string lands in the current row: write it back to front.
        uint8_t* out = dec.raster + dec.picI + length;
        // The last byte needs no prefix; only longer strings walk the chain.
        *--out = table.last[slot];
        for (int i = 1; i < length; ++i) {
            slot = table.prefix[slot];
            *--out = table.last[slot];
        }
        dec.picI += length;
        if (dec.picI == dec.rowEnd) LzwNextRow(dec);
        return;
    }
    // The string runs past the row: reverse it, then place pixel by pixel.
    for (int i = length; i-- > 0;) {
        dec.stringStack[i] = table.last[slot];
        slot = table.prefix[slot];
    }
    for (int i = 0; i < length && !dec.rasterFull; ++i) {
        dec.raster[dec.picI++] = dec.stringStack[i];
        if (dec.picI == dec.rowEnd) LzwNextRow(dec);
    }
}

// Reads past whatever follows the end code up to and including the block
// terminator, so that the input stands after the image data however its
// encoder ended it. Data cut short there has lost nothing of the image.
void SkipToTerminator(InStream& input, BitReader& bits) {
    if (bits.terminated) return;
    int left = bits.blockLeft;
    for (;;) {
        while (left-- > 0) {
            if (StreamGetByte(input) == kEndOfFile) return;
        }
        left = StreamGetByte(input);
        if (left == kEndOfFile || left == kBlockTerminator) return;
    }
}

}  // namespace

LzwResult LzwDecodeImage(InStream& input, uint8_t* raster, const LzwRaster& shape, const Log& log) {
    // About 28 KiB of tables: on the heap, one set per call, so that decodes
    // may run side by side.
    std::unique_ptr<DecoderState> state(new DecoderState);
    DecoderState& dec = *state;
    dec.log = &log;
    dec.codes.log = &log;
    dec.raster = raster;
    dec.width = shape.width > 0 ? shape.width : 0;
    int64_t height = shape.height > 0 ? shape.height : 0;
    dec.pixelCount = dec.width * height;
    dec.picI = 0;
    dec.interlacePass = 0;
    dec.interlaced = shape.interlaced;
    dec.rasterFull = dec.pixelCount == 0;
    dec.rowEnd = dec.rasterFull ? 0 : (dec.interlaced ? dec.width : dec.pixelCount);
    BitReader bits{0, 0, 0, false};

    int minCodeSize = StreamGetByte(input);
    if (minCodeSize == kEndOfFile) return {LzwStatus::kNoMinCodeSize, 0};
    if (minCodeSize > kMaxCodeBits || minCodeSize > shape.maxMinCodeSize) {
        return {LzwStatus::kBadMinCodeSize, minCodeSize};
    }
    LzwResetTable(dec, minCodeSize);
    CodeState& codes = dec.codes;

    bool firstCode = true;  // the next code follows a clear code (or starts the data)
    int previous = 0;
    int64_t previousStart = 0;  // where previous's string was written
    int64_t pixels = 0;         // what the codes so far give
    for (;;) {
        int code = LzwReadCode(codes, input, bits);
        if (code == kTruncatedCode) return {LzwStatus::kTruncated, 0};
        if (code == codes.clearCode) {
            LzwResetTable(dec, minCodeSize);
            firstCode = true;
            continue;
        }
        if (code == codes.endCode) break;
        if (firstCode) {
            // Only a root makes sense here; any other slot holds nothing
            // of this table.
            if (code >= codes.clearCode) return {LzwStatus::kFirstCodeNotRoot, code};
            firstCode = false;
            previousStart = dec.picI;
            LzwSendString(dec, code);
            previous = code;
            ++pixels;
            continue;
        }
        const int64_t start = dec.picI;
        if (code < codes.nextab) {
            LzwSendString(dec, code);
            if (GetNext(codes)) LzwAddEntry(dec.table, previous, code, codes.nextab++, previousStart);
        } else if (code == codes.nextab) {
            // The slot being defined (see the example above). The table is
            // not full here: every slot of a full table is below nextab.
            LzwAddEntry(dec.table, previous, previous, code, previousStart);
            ++codes.nextab;
            LzwSendString(dec, code);
        } else {
            // A slot beyond the one being defined names no string: the
            // encoder and this decoder no longer agree on the table.
            return {LzwStatus::kBadCode, code};
        }
        pixels += dec.table.length[code];
        previous = code;
        previousStart = start;
    }
    if (log.debugLevel > 0) log.Print(kMsgPicI, static_cast<int>(dec.picI));
    SkipToTerminator(input, bits);
    LzwResult result;
    result.pixels = pixels;
    return result;
}

namespace {

// The walk's table: the length of each slot's string, nothing of its bytes.
struct Walker {
    CodeState codes;
    int minCodeSize;
    bool firstCode;  // the next code follows a clear code (or starts the data)
    int previous;
    int64_t pixels;  // what the codes so far give
    uint16_t length[kTableSize];
};

void StartWalk(Walker& walk, int minCodeSize, const Log& log) {
    walk.codes.log = &log;
    walk.minCodeSize = minCodeSize;
    ResetCodes(walk.codes, minCodeSize);
    // Entries are written as they are made; only the roots must be known.
    const int roots = walk.codes.clearCode < kTableSize ? walk.codes.clearCode : kTableSize;
    for (int i = 0; i < roots; ++i) walk.length[i] = 1;
    walk.firstCode = true;
    walk.previous = 0;
    walk.pixels = 0;
}

// Takes one code that was read (not the end code) as LzwDecodeImage's loop
// takes it, counting its pixels; a code it refuses is answered with its
// status, the code in detail.
inline LzwStatus WalkCode(Walker& walk, int code, int& detail) {
    CodeState& codes = walk.codes;
    if (code == codes.clearCode) {
        ResetCodes(codes, walk.minCodeSize);
        walk.firstCode = true;
        return LzwStatus::kOk;
    }
    if (walk.firstCode) {
        if (code >= codes.clearCode) {
            detail = code;
            return LzwStatus::kFirstCodeNotRoot;
        }
        walk.firstCode = false;
        walk.previous = code;
        ++walk.pixels;
        return LzwStatus::kOk;
    }
    if (code < codes.nextab) {
        if (GetNext(codes)) walk.length[codes.nextab++] = static_cast<uint16_t>(walk.length[walk.previous] + 1);
    } else if (code == codes.nextab) {
        walk.length[codes.nextab++] = static_cast<uint16_t>(walk.length[walk.previous] + 1);
    } else {
        detail = code;
        return LzwStatus::kBadCode;
    }
    walk.pixels += walk.length[code];
    walk.previous = code;
    return LzwStatus::kOk;
}

// Reads the minimum code size as LzwDecodeImage does; kOk and the size in
// detail when it is accepted.
LzwResult ReadMinCodeSize(InStream& input, const LzwRaster& shape) {
    int minCodeSize = StreamGetByte(input);
    if (minCodeSize == kEndOfFile) return {LzwStatus::kNoMinCodeSize, 0};
    if (minCodeSize > kMaxCodeBits || minCodeSize > shape.maxMinCodeSize) {
        return {LzwStatus::kBadMinCodeSize, minCodeSize};
    }
    return {LzwStatus::kOk, minCodeSize};
}

// Codes packed into data sub-blocks of the largest size, as an encoder
// writes them.
struct BlockWriter {
    OutStream* output;
    uint32_t bitBuffer = 0;  // earliest bit in bit 0
    int bitCount = 0;
    int used = 0;            // bytes in block
    uint8_t block[kMaxSubBlock];
};

void FlushBlock(BlockWriter& writer) {
    if (writer.used == 0) return;
    StreamPutByte(*writer.output, static_cast<uint8_t>(writer.used));
    StreamWrite(*writer.output, writer.block, static_cast<size_t>(writer.used));
    writer.used = 0;
}

void PutBlockByte(BlockWriter& writer, uint8_t byte) {
    writer.block[writer.used++] = byte;
    if (writer.used == kMaxSubBlock) FlushBlock(writer);
}

void PutCode(BlockWriter& writer, int code, int width) {
    writer.bitBuffer |= static_cast<uint32_t>(code) << writer.bitCount;
    writer.bitCount += width;
    while (writer.bitCount >= 8) {
        PutBlockByte(writer, static_cast<uint8_t>(writer.bitBuffer));
        writer.bitBuffer >>= 8;
        writer.bitCount -= 8;
    }
}

// The last bits, the last sub-block and the block terminator.
void FinishBlocks(BlockWriter& writer) {
    if (writer.bitCount > 0) PutBlockByte(writer, static_cast<uint8_t>(writer.bitBuffer));
    FlushBlock(writer);
    StreamPutByte(*writer.output, kBlockTerminator);
}

// A stretch of the walk: codes of one width, each naming a string in the
// table or the one being defined, up to (not including) slot stop, which
// the table reaches before its codes widen or it fills. Every slot past
// nextab has length 0, as have the clear code's and the end code's, so that
// one test, a length of 0, finds both a code the stretch must leave and a
// code that names no string yet.
struct Stretch {
    const uint8_t* bytes;  // the codes, padded for 8-byte loads
    uint16_t* length;
    int stop;
    uint64_t bitPos;
    int nextab;
    uint32_t previousLength;
    int64_t pixels;
};

template <int kCodeBits>
void TakeStretchOf(Stretch& stretch) {
    constexpr uint64_t kMask = (uint64_t{1} << kCodeBits) - 1;
    // Four codes of at most 12 bits lie in one 8-byte load, whatever the
    // bit they start at.
    constexpr int kCodesPerLoad = 4;
    const uint8_t* const bytes = stretch.bytes;
    uint16_t* const length = stretch.length;
    const int stop = stretch.stop;
    uint64_t bitPos = stretch.bitPos;
    int nextab = stretch.nextab;
    uint32_t previousLength = stretch.previousLength;
    int64_t pixels = stretch.pixels;
    // Four codes at a time, their entries written in order (each before its
    // code's length is read, so that the code being defined reads its own),
    // and kept only if none has length 0. The bit position and the count are
    // moved only then; the entries written past the slot being defined are
    // made 0 again, and the codes taken one by one below.
    while (stop - nextab >= kCodesPerLoad) {
        uint64_t word;
        std::memcpy(&word, bytes + (bitPos >> 3), sizeof word);
        word >>= bitPos & 7;
        length[nextab] = static_cast<uint16_t>(previousLength + 1);
        const uint32_t l0 = length[word & kMask];
        length[nextab + 1] = static_cast<uint16_t>(l0 + 1);
        const uint32_t l1 = length[(word >> kCodeBits) & kMask];
        length[nextab + 2] = static_cast<uint16_t>(l1 + 1);
        const uint32_t l2 = length[(word >> (2 * kCodeBits)) & kMask];
        length[nextab + 3] = static_cast<uint16_t>(l2 + 1);
        const uint32_t l3 = length[(word >> (3 * kCodeBits)) & kMask];
        if (l0 == 0 || l1 == 0 || l2 == 0 || l3 == 0) {
            length[nextab + 1] = length[nextab + 2] = length[nextab + 3] = 0;
            break;
        }
        bitPos += kCodesPerLoad * kCodeBits;
        pixels += l0 + l1 + l2 + l3;
        previousLength = l3;
        nextab += kCodesPerLoad;
    }
    // One code at a time, to the first that has length 0 (its entry, in
    // the slot being defined, is written again by the next entry).
    while (nextab < stop) {
        uint64_t word;
        std::memcpy(&word, bytes + (bitPos >> 3), sizeof word);
        length[nextab] = static_cast<uint16_t>(previousLength + 1);
        const uint32_t codeLength = length[(word >> (bitPos & 7)) & kMask];
        if (codeLength == 0) break;
        bitPos += kCodeBits;
        pixels += codeLength;
        previousLength = codeLength;
        ++nextab;
    }
    stretch.bitPos = bitPos;
    stretch.nextab = nextab;
    stretch.previousLength = previousLength;
    stretch.pixels = pixels;
}

// The shifts and masks of each width are constants.
void TakeStretch(Stretch& stretch, int codeBits) {
    switch (codeBits) {
        case 1: return TakeStretchOf<1>(stretch);
        case 2: return TakeStretchOf<2>(stretch);
        case 3: return TakeStretchOf<3>(stretch);
        case 4: return TakeStretchOf<4>(stretch);
        case 5: return TakeStretchOf<5>(stretch);
        case 6: return TakeStretchOf<6>(stretch);
        case 7: return TakeStretchOf<7>(stretch);
        case 8: return TakeStretchOf<8>(stretch);
        case 9: return TakeStretchOf<9>(stretch);
        case 10: return TakeStretchOf<10>(stretch);
        case 11: return TakeStretchOf<11>(stretch);
        case kMaxCodeBits: return TakeStretchOf<kMaxCodeBits>(stretch);
        default: return;  // wider codes come only past a full table: the steps after the stretch take them
    }
}

}  // namespace

LzwResult LzwWalkImage(InStream& input, const LzwRaster& shape, const Log& log) {
    LzwResult result = ReadMinCodeSize(input, shape);
    if (!result.ok()) return result;
    const int minCodeSize = result.detail;

    // The codes of the sub-blocks as one run of bits, gathered a few KiB at
    // a time into a window that stays in the cache, and padded, so that
    // every code is one unaligned 8-byte load. The sub-blocks are read up to
    // the block terminator or the end of the input, as the decoder reads
    // past its end code.
    constexpr size_t kWindowBytes = 4096;
    constexpr size_t kPadding = sizeof(uint64_t);
    uint8_t window[kWindowBytes + kMaxSubBlock + kPadding];
    size_t held = 0;          // bytes of codes in the window
    bool ended = false;       // no sub-block follows: the terminator or the end of the input was met
    bool terminated = false;  // the terminator was
    // Appends sub-blocks while the window has room for a whole one.
    auto gather = [&] {
        while (!ended && held <= kWindowBytes) {
            const int count = StreamGetByte(input);
            if (count == kEndOfFile || count == kBlockTerminator) {
                ended = true;
                terminated = count == kBlockTerminator;
                break;
            }
            const size_t got = StreamRead(input, window + held, static_cast<size_t>(count));
            held += got;
            if (got < static_cast<size_t>(count)) ended = true;
        }
        std::memset(window + held, 0, kPadding);
    };
    gather();
    uint64_t totalBits = uint64_t{held} * 8;
    const uint8_t* const bytes = window;

    // The decoder's loop over the codes, in locals, each string known by its
    // length alone.
    uint16_t length[kTableSize + 1] = {};  // and a slot written when the table is full
    CodeState codes;
    codes.log = &log;
    ResetCodes(codes, minCodeSize);
    const int roots = codes.clearCode < kTableSize ? codes.clearCode : kTableSize;
    for (int i = 0; i < roots; ++i) length[i] = 1;
    // The clear code and the end code name no string: their length stays 0
    // (no entry is ever made in their slots), and so does every slot past
    // the one being defined, which the stretch below reads as "not a
    // string".
    const int clearCode = codes.clearCode;
    const int endCode = codes.endCode;
    int nextab = codes.nextab;
    int incSize = codes.incSize;
    int codeSize = codes.codeSize;
    bool firstCode = true;
    uint32_t previousLength = 0;
    int64_t pixels = 0;
    uint64_t bitPos = 0;
    int beyondTable = -1;  // a 13-bit code past the table, which ends the image as the decoder ends it
    // No call inside the loop, so that its state stays in registers: the
    // walk traces nothing, and the decoder's note on a code past the table
    // comes after it.
    for (;;) {
        // Most codes name a string already in the table, or the one being
        // defined, while the table grows short of the next code width and of
        // its last slot: each makes one entry, and nothing else changes. The
        // stretch takes as many as may follow so, as long as the bits last,
        // and leaves any other code to the steps below, unread.
        if (!firstCode && nextab < incSize && nextab < kTableSize) {
            const uint64_t codesLeft = (totalBits - bitPos) / static_cast<uint64_t>(codeSize);
            const int upTo = std::min(incSize, kTableSize);
            Stretch stretch{bytes, length, 0, bitPos, nextab, previousLength, pixels};
            stretch.stop =
                nextab + static_cast<int>(std::min<uint64_t>(codesLeft, static_cast<uint64_t>(upTo - nextab)));
            TakeStretch(stretch, codeSize);
            bitPos = stretch.bitPos;
            nextab = stretch.nextab;
            previousLength = stretch.previousLength;
            pixels = stretch.pixels;
        }
        if (bitPos + static_cast<uint64_t>(codeSize) > totalBits) {
            if (!ended) {
                // The window is used up: what is left of its last byte, and
                // the next sub-blocks.
                const size_t from = static_cast<size_t>(bitPos >> 3);
                held -= from;
                std::memmove(window, window + from, held);
                bitPos &= 7;
                gather();
                totalBits = uint64_t{held} * 8;
                continue;
            }
            // Too few bits for a code: the block terminator stands for the
            // end code; the end of the input cuts the data short.
            if (!terminated) return {LzwStatus::kTruncated, 0};
            break;
        }
        uint64_t word;
        std::memcpy(&word, bytes + (bitPos >> 3), sizeof word);
        const int code = static_cast<int>((word >> (bitPos & 7)) & ((uint64_t{1} << codeSize) - 1));
        bitPos += static_cast<uint64_t>(codeSize);
        // The clear code and the end code, told apart below, in one compare.
        const bool control = static_cast<unsigned>(code - clearCode) <= 1;
        if (code >= kTableSize && !control) {
            beyondTable = code;
            break;
        }
        if (code == incSize && codeSize < kMaxCodeBits) {  // as NoteCodeWidth
            ++codeSize;
            incSize = 2 * code + 1;
        }
        if (control) {
            if (code != clearCode) break;  // the end code
            // The slots past the table read as "not a string" again (see
            // Stretch).
            const int firstFree = clearCode + 2;
            const int lastUsed = std::min(nextab, kTableSize - 1);
            if (lastUsed >= firstFree) std::fill(length + firstFree, length + lastUsed + 1, uint16_t{0});
            nextab = clearCode + 2;
            incSize = 2 * clearCode - 1;
            codeSize = minCodeSize + 1;
            firstCode = true;
            continue;
        }
        if (firstCode) {
            if (code >= clearCode) return {LzwStatus::kFirstCodeNotRoot, code};
            firstCode = false;
            previousLength = 1;
            ++pixels;
            continue;
        }
        if (code > nextab) return {LzwStatus::kBadCode, code};
        // A code already in the table (as GetNext, which widens the codes
        // when the table reaches the next power of two), or the one being
        // defined. Which of the two it is follows the image's content, so
        // both take the same path here: the new entry is written either way,
        // into the spare slot past the table once the table is full.
        const bool defined = code < nextab;
        if (nextab == incSize && defined && nextab < kTableSize) {
            if (codeSize < kMaxCodeBits) ++codeSize;
            incSize = 2 * nextab + 1;
        }
        // The previous string's length is kept at hand rather than looked up,
        // and the code being defined is that length plus one: no load waits
        // on the store just made.
        const uint32_t newLength = previousLength + 1;
        const uint32_t stored = length[code];
        const uint32_t codeLength = defined ? stored : newLength;
        const bool tableFull = nextab >= kTableSize;
        length[tableFull ? kTableSize : nextab] = static_cast<uint16_t>(newLength);
        nextab += tableFull ? 0 : 1;
        pixels += codeLength;
        previousLength = codeLength;
    }
    if (beyondTable >= 0) {
        log.Print(kMsgBadCode, beyondTable);
        log.Print(kMsgBadCodeState, clearCode, incSize, endCode, codeSize);
    }
    // What follows the end code, up to the terminator, is read and dropped.
    while (!ended) {
        held = 0;
        gather();
    }
    result = LzwResult{};
    result.pixels = pixels;
    return result;
}

LzwResult LzwCompleteImage(InStream& input, OutStream& output, const LzwRaster& shape, int64_t missing,
                           const Log& log) {
    LzwResult result = ReadMinCodeSize(input, shape);
    if (!result.ok()) return result;
    Walker walk;
    StartWalk(walk, result.detail, log);
    StreamPutByte(output, static_cast<uint8_t>(walk.minCodeSize));
    BlockWriter writer;
    writer.output = &output;
    int detail = 0;

    // The codes as they came, each at the width it was read with, up to the
    // end code or the block terminator that stood for it.
    BitReader bits{0, 0, 0, false};
    for (;;) {
        const CodeState before = walk.codes;
        const int code = LzwReadCode(walk.codes, input, bits);
        if (code == kTruncatedCode) return {LzwStatus::kTruncated, 0};
        if (code == walk.codes.endCode) {
            walk.codes = before;  // the end code is not written, nor read
            break;
        }
        PutCode(writer, code, before.codeSize);
        const LzwStatus status = WalkCode(walk, code, detail);
        if (status != LzwStatus::kOk) return {status, detail};
    }
    SkipToTerminator(input, bits);

    // A code at the width a reader expects, the table moved on as a reader
    // moves it.
    auto put = [&](int code) {
        PutCode(writer, code, walk.codes.codeSize);
        NoteCodeWidth(walk.codes, code);
        WalkCode(walk, code, detail);
    };
    // The missing pixels as runs of index 0, in a table of their own: after
    // a clear code, root 0, then each code the slot being defined, one 0
    // longer than the string before it, so that slot clear + n holds n
    // zeros. The last run is the slot of the length left; a full table is
    // cleared.
    put(walk.codes.clearCode);
    while (missing > 0) {
        if (walk.firstCode) {
            put(0);
            --missing;
            continue;
        }
        const int slot = walk.codes.nextab;
        if (slot >= kTableSize) {
            put(walk.codes.clearCode);
            continue;
        }
        const int64_t run = walk.length[walk.previous] + 1;
        int code = run <= missing ? slot : (missing == 1 ? 0 : walk.codes.clearCode + static_cast<int>(missing));
        // Minimum code sizes 0 and 1 never widen their codes past the roots
        // and the clear code: one pixel a code.
        if (code >= 1 << walk.codes.codeSize) code = 0;
        const int64_t before = walk.pixels;
        put(code);
        missing -= walk.pixels - before;
    }
    // Where the end code has no room (minimum code size 0), the block
    // terminator ends the data.
    if (walk.codes.endCode < 1 << walk.codes.codeSize) PutCode(writer, walk.codes.endCode, walk.codes.codeSize);
    FinishBlocks(writer);
    result = LzwResult{};
    result.pixels = walk.pixels;
    return result;
}

}  // namespace flipreel
