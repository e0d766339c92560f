// GIF's variable-width LZW, from a raster to image data. The packing of
// codes, the widths and the sub-blocks are walked through above the decoder
// (decode.cpp).
//
// The dictionary is a tree of nodes, one per code; the path from the root to
// a node spells the node's string. Matching the longest known string is a
// walk down from the root, one pixel per step. A node changes kind as it
// gains children:
//   terminal 'T'  no children;
//   search   'S'  its first 8 children in inline slots: their pixel values
//                  packed in one 64-bit word, compared with the wanted value
//                  all at once, and their record numbers beside them; any
//                  further children in a list, newest first, that hangs off
//                  the first child, behind a 64-bit filter of their values;
//   lookup   'L'  children in a table of cc pointers indexed by pixel value.
// A terminal node becomes a search node with its first child. One of the
// root's leaves becomes a lookup node with its second child, while tables
// remain in a fixed pool of 5120 entries; deeper nodes stay search nodes. The
// root is a lookup node with a leaf for every pixel value, so every string
// starts at a leaf without a search.
//
// Why slots and not only a list: on photographs most strings are one or two
// pixels long, so nearly every step is a search at a node with a handful of
// children. Walking a list there costs a cache line per child and a branch
// whose outcome is a coin toss; the slots cost one word compare. Almost no
// node has more than 8 children, and those few keep the list.
//
// Memory is thus fixed whatever the raster: 4096 nodes, 5120 table entries
// and one sub-block buffer. The tree is reset, and a clear code written, each
// time code 4094 has been given out; or, when the caller asks for it, the
// tree grows to code 4095, the last that 12 bits name, and stays full until
// its codes cost clearly more than a new tree's would (FullTableWatch).
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lzw/messages.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// The largest pixel value the codec takes: colour indices are bytes.
constexpr int kMaxColors = 256;

constexpr char kLookupNode = 'L';
constexpr char kSearchNode = 'S';
constexpr char kTerminalNode = 'T';

// The codes 12 bits can name; a full table holds them all.
constexpr int kTableCodes = 1 << kMaxCodeBits;
// Cleared at once, the table is reset each time code kLastCode has been
// given out, one short of full.
constexpr int kLastCode = kTableCodes - 2;
// One node per code between two resets: the cc leaves and the codes cc + 2
// to at most kTableCodes - 1; the first record is never handed out.
constexpr int kNodePoolSize = kTableCodes;
constexpr int kTablePoolSize = 5120;

// The smallest minimum code size GIF allows: 1-bit images are coded as 2-bit.
constexpr int kMinCodeSizeFloor = 2;
constexpr int kMaxPixelBits = 8;

// Sub-blocks: a count byte and up to 255 data bytes. The last code may leave
// at most 252 complete bytes in the block, so that the end code and the
// flushed last byte still fit in a sub-block of at most 255.
constexpr int kFinalBlockLimit = 252;
// A count byte, a full sub-block and the at most two bytes that one 12-bit
// code completes beyond it.
constexpr int kBlockBufferSize = 1 + kMaxSubBlock + 2;
constexpr int kFlush = -1;  // LzwPackCode width that pushes out the partial byte

// A search node's inline slots: one byte of a 64-bit word each.
constexpr int kInlineChildren = 8;
constexpr uint64_t kLowBytes = 0x0101010101010101;  // 1 in every byte
constexpr uint64_t kHighBits = 0x8080808080808080;  // the top bit of every byte
constexpr int kListFilterBits = 64;

// 64 bytes: one cache line's worth.
struct CodeNode {
    CodeNode** table;        // a lookup node's own table; emptyTable otherwise
    CodeNode* firstChild;    // a search node's first child, also in slot 0
    CodeNode* nextSibling;   // first child: the newest child beyond the slots;
                             // such a child: the next older one
    uint64_t listBits;       // bit (pixel % 64) of every child in the list
    int code;
    uint8_t pixel;           // the last pixel of the node's string
    char type;               // kLookupNode, kSearchNode or kTerminalNode
    uint8_t childCount;      // children in the inline slots, 0 to 8
    uint64_t childPixels;    // byte i: the pixel of inline child i
    uint16_t childIndex[kInlineChildren];  // inline child i: its record in nodePool
};

// The top bits of the first n bytes: the slots in use.
constexpr uint64_t SlotMask(int n) { return n == kInlineChildren ? kHighBits : kHighBits & ((uint64_t{1} << (8 * n)) - 1); }
constexpr uint64_t kSlotMasks[kInlineChildren + 1] = {SlotMask(0), SlotMask(1), SlotMask(2), SlotMask(3), SlotMask(4),
                                                     SlotMask(5), SlotMask(6), SlotMask(7), SlotMask(8)};

// The inline child for pixel p, or null. The slots holding p are the zero
// bytes of the xor. The classic zero-byte test sets the top bit of every zero
// byte; a borrow can also set it in a byte above a zero one, never below, so
// the lowest flag is a true match. Unused slots lie above the used ones and
// are masked off. Slot 0 is tried first on its own: in long runs of one
// colour every node has that single child, and reaching it through
// firstChild keeps the step from node to child one load long.
inline CodeNode* InlineChild(const CodeNode& node, uint8_t p, CodeNode* pool) {
    if (node.childCount != 0 && static_cast<uint8_t>(node.childPixels) == p) return node.firstChild;
    uint64_t x = node.childPixels ^ (kLowBytes * p);
    uint64_t zeros = (x - kLowBytes) & ~x & kSlotMasks[node.childCount];
    if (zeros == 0) return nullptr;
    return pool + node.childIndex[__builtin_ctzll(zeros) >> 3];
}

// Puts child in the next free slot; the caller checks that one is free.
inline void AddInlineChild(CodeNode& node, CodeNode* child, CodeNode* pool) {
    node.childPixels |= uint64_t{child->pixel} << (8 * node.childCount);
    node.childIndex[node.childCount++] = static_cast<uint16_t>(child - pool);
}

// Whether the list may hold a child for p; false means it surely does not.
inline bool ListMayHold(const CodeNode& node, uint8_t p) { return ((node.listBits >> (p % kListFilterBits)) & 1) != 0; }

// The child of node for pixel p, or null. A lookup node finds it in its
// table; a terminal node's emptyTable finds nothing.
inline CodeNode* ChildFor(const CodeNode& node, uint8_t p, CodeNode* pool) {
    if (node.type != kSearchNode) return node.table[p];
    CodeNode* child = InlineChild(node, p, pool);
    if (child == nullptr && ListMayHold(node, p)) {
        child = node.firstChild->nextSibling;
        while (child != nullptr && child->pixel != p) child = child->nextSibling;
    }
    return child;
}

// Puts child at the head of the list beyond the slots.
inline void AddListChild(CodeNode& node, CodeNode* child) {
    child->nextSibling = node.firstChild->nextSibling;
    node.firstChild->nextSibling = child;
    node.listBits |= uint64_t{1} << (child->pixel % kListFilterBits);
}

// No children: neither slots nor list.
inline void MakeEmpty(CodeNode& node) {
    node.firstChild = nullptr;
    node.nextSibling = nullptr;
    node.listBits = 0;
    node.childCount = 0;
    node.childPixels = 0;
}

// The tree, its pools and the nodes every tree shares, one set per
// LzwEncoder, so that encodes with encoders of their own may run side by
// side.
struct EncoderState {
    std::unique_ptr<CodeNode[]> nodePool;
    std::unique_ptr<CodeNode*[]> tablePool;
    CodeNode* nextFree;    // next node record to hand out
    CodeNode** lastTable;  // start of the table handed out last
    CodeNode** tableLimit; // start of the last table that fits
    CodeNode root;
    CodeNode* emptyTable[kMaxColors];  // shared by every node without a table of its own
    int nodeCount;    // nodes made since the last reset, the root's leaves included
    int lookupNodes;  // lookup nodes, the root included
};

// Empties the tree to the root and its cc leaves.
void LzwResetTree(EncoderState& enc, int cc, const Log& log) {
    CodeNode& top = enc.root;
    if (log.debugLevel > 0) {
        log.Print(kMsgClearTree, cc);
        log.Print(kMsgTreeCounts, enc.nodeCount, enc.lookupNodes);
    }
    enc.lookupNodes = 1;
    enc.nodeCount = 0;
    enc.lastTable = top.table;
    std::memset(enc.tablePool.get(), 0, kTablePoolSize * sizeof enc.tablePool[0]);
    enc.nextFree = enc.nodePool.get() + 1;
    for (int i = 0; i < cc; ++i) {
        CodeNode* leaf = enc.nextFree++;
        leaf->table = enc.emptyTable;
        MakeEmpty(*leaf);
        leaf->code = i;
        leaf->pixel = static_cast<uint8_t>(i);
        leaf->type = kTerminalNode;
        top.table[i] = leaf;
        ++enc.nodeCount;
    }
}

// The sub-block being built: its count byte, then data bytes, and the bits
// of the partial byte. A local of the encode, so that it lives in registers.
struct BitPacker {
    uint8_t* buffer;   // count byte, then up to kMaxSubBlock + 2 data bytes
    int position;      // next data byte to fill
    uint32_t bits;     // bits of the partial byte, earliest in bit 0
    int bitCount;      // bits held in bits, 0 to 7 between codes
};

// Appends a code of width bits to the data bytes, least significant bit
// first; width kFlush pushes out a partly filled byte.
inline void LzwPackCode(BitPacker& packer, int code, int width) {
    if (width == kFlush) {
        if (packer.bitCount > 0) packer.buffer[packer.position++] = static_cast<uint8_t>(packer.bits);
        packer.bits = 0;
        packer.bitCount = 0;
        return;
    }
    packer.bits |= static_cast<uint32_t>(code) << packer.bitCount;
    packer.bitCount += width;
    // A code completes zero, one or two bytes. Storing two every time and
    // advancing past the complete ones spares a branch that would guess
    // wrong about half the time.
    packer.buffer[packer.position] = static_cast<uint8_t>(packer.bits);
    packer.buffer[packer.position + 1] = static_cast<uint8_t>(packer.bits >> 8);
    int complete = packer.bitCount >> 3;
    packer.position += complete;
    packer.bits >>= complete * 8;
    packer.bitCount &= 7;
}

// Writes a sub-block of limit bytes once more than limit complete data bytes
// are waiting, and moves the rest to the front.
inline void LzwBlockOut(OutStream& output, BitPacker& packer, int limit) {
    int complete = packer.position - 1;
    if (complete <= limit) return;
    packer.buffer[0] = static_cast<uint8_t>(limit);
    StreamWrite(output, packer.buffer, static_cast<size_t>(limit) + 1);
    std::memmove(packer.buffer + 1, packer.buffer + 1 + limit, static_cast<size_t>(complete - limit));
    packer.position -= limit;
}

// Kept full, the table stays until its codes cost clearly more than a new
// table's would. A new table's cost is estimated by what the full one cost
// while it was being built, from the clear code to its last string: its
// codes were shorter, but so were its strings, as those of a new table over
// the same pixels would be. Once full, the codes are counted in windows of
// kWatchWindow; a window that costs more bits per pixel than the building
// did by more than kDearerBy ends the table with a clear code.
//
// Never clearing a full table doubles or triples some dithered frames: the
// table learnt one part of the picture and codes the rest pixel by pixel.
// On 200 frames of dithered gradients each with a palette of its own (-u),
// windows of 64, 128, 256 and 1024 codes gave 5.28, 5.27, 5.29 and 5.40 MB
// against 5.59 MB cleared at once. The margin: a window of 128 codes is
// short, and on pictures whose strings come in bursts (cellular automata,
// fractals) single windows cost more than the building did while the table
// still pays, and a new one costs more again. Clearing only for a window a
// quarter dearer coded 100 frames of a two-colour cellular automaton 3.4 %
// smaller and 100 dithered fractal frames 0.6 % smaller; video, where the
// full table goes stale at once, was a few bytes smaller. Margins of 1/8 and
// 1/5 gained less, 1/3 and 1/2 lost on video and fractals; longer windows
// (256 to 1024 codes) instead gained as much but lost up to 0.5 % on video.
constexpr int kWatchWindow = 128;
// A window is dearer when its bits per pixel exceed the building's times
// kDearerBy.numerator / kDearerBy.denominator.
struct Ratio {
    int64_t numerator, denominator;
};
constexpr Ratio kDearerBy{5, 4};

// The costs that decide when a full table is cleared.
struct FullTableWatch {
    // Since the last clear code.
    int64_t clearedAt = 0;  // pixels consumed when it was written
    int64_t bits = 0;       // bits of the codes written after it
    // Once the table is full.
    int64_t buildBits = 0;
    int64_t buildPixels = 0;
    int64_t windowStart = 0;  // pixels consumed when the window began
    int windowCodes = 0;
};

// Bits per pixel that hold every value of the raster, at least the caller's.
int PixelBits(const uint8_t* raster, int64_t pixelCount, int bitsPerPixel) {
    int bits = bitsPerPixel < 1 ? 1 : (bitsPerPixel > kMaxPixelBits ? kMaxPixelBits : bitsPerPixel);
    if (bits == kMaxPixelBits) return bits;
    uint8_t seen = 0;  // the highest bit set anywhere is the highest of the largest value
    for (int64_t i = 0; i < pixelCount; ++i) seen |= raster[i];
    while ((seen >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

struct LzwEncoderTables {
    EncoderState state;
};

LzwEncoder::LzwEncoder() = default;
LzwEncoder::~LzwEncoder() = default;

LzwResult LzwEncodeImage(OutStream& output, const uint8_t* raster, int bitsPerPixel, int64_t pixelCount,
                         const Log& log, const uint8_t* alternatives, LzwFullTable full) {
    LzwEncoder encoder;
    return LzwEncodeImage(encoder, output, raster, bitsPerPixel, pixelCount, log, alternatives, full);
}

LzwResult LzwEncodeImage(LzwEncoder& encoder, OutStream& output, const uint8_t* raster, int bitsPerPixel,
                         int64_t pixelCount, const Log& log, const uint8_t* alternatives, LzwFullTable full) {
    if (pixelCount < 0) pixelCount = 0;
    if (encoder.tables == nullptr) {
        std::unique_ptr<LzwEncoderTables> tables(new (std::nothrow) LzwEncoderTables);
        if (tables == nullptr) return {LzwStatus::kOutOfMemory, 0};
        tables->state.nodePool.reset(new (std::nothrow) CodeNode[kNodePoolSize]);
        tables->state.tablePool.reset(new (std::nothrow) CodeNode*[kTablePoolSize]);
        if (tables->state.nodePool == nullptr || tables->state.tablePool == nullptr) {
            return {LzwStatus::kOutOfMemory, 0};
        }
        encoder.tables = std::move(tables);
    }
    // Every field the encode reads is set below or by the tree's reset:
    // nothing of the call before carries over.
    EncoderState& enc = encoder.tables->state;
    std::memset(enc.emptyTable, 0, sizeof enc.emptyTable);
    enc.nodeCount = 0;
    enc.lookupNodes = 0;
    uint8_t blockBuffer[kBlockBufferSize];
    BitPacker packer{blockBuffer, 1, 0, 0};
    packer.buffer[0] = 0;
    const bool debug = log.debugLevel > 0;

    // Pixel values above what the caller announced widen the codes rather
    // than index past a lookup table.
    int pixelBits = PixelBits(raster, pixelCount, bitsPerPixel);
    int minCodeSize = pixelBits < kMinCodeSizeFloor ? kMinCodeSizeFloor : pixelBits;
    const int cc = 1 << minCodeSize;
    const int endCode = cc + 1;
    const int startWidth = minCodeSize + 1;
    StreamPutByte(output, static_cast<uint8_t>(minCodeSize));
    int codeWidth = startWidth;
    int nextCode = cc + 2;

    CodeNode& root = enc.root;
    root.table = enc.tablePool.get();
    root.type = kLookupNode;
    root.code = 0;
    MakeEmpty(root);
    enc.tableLimit = enc.tablePool.get() + kTablePoolSize - cc;

    LzwResetTree(enc, cc, log);
    LzwPackCode(packer, cc, codeWidth);

    // The tree's hand-out state and counters, kept in locals while the
    // pixels are consumed (the tree reset reads and sets their copies).
    CodeNode* nextFree = enc.nextFree;
    CodeNode** lastTable = enc.lastTable;
    CodeNode** const tableLimit = enc.tableLimit;
    int nodes = enc.nodeCount;
    int lookups = enc.lookupNodes;

    const bool keep = full == LzwFullTable::kKeepWhilePays;
    bool filled = false;
    FullTableWatch watch;
    // A new tree, announced by a clear code at the current width.
    auto clearTable = [&]() {
        enc.nodeCount = nodes;
        enc.lookupNodes = lookups;
        LzwResetTree(enc, cc, log);
        nextFree = enc.nextFree;
        lastTable = enc.lastTable;
        nodes = enc.nodeCount;
        lookups = enc.lookupNodes;
        LzwPackCode(packer, cc, codeWidth);
        LzwBlockOut(output, packer, kMaxSubBlock);
        nextCode = cc + 2;
        codeWidth = startWidth;
    };

    const uint8_t* pixel = raster;
    const uint8_t* const end = raster + pixelCount;
    // Every string starts at one of the root's leaves.
    CodeNode* node = &root;
    if (pixel != end) node = root.table[*pixel++];
    CodeNode* const pool = enc.nodePool.get();
    while (pixel != end) {
        const uint8_t p = *pixel;
        CodeNode* child = ChildFor(*node, p, pool);
        if (child == nullptr && alternatives != nullptr) {
            const uint8_t other = alternatives[pixel - raster];
            if (other != p && other < cc) child = ChildFor(*node, other, pool);
        }
        if (child != nullptr) {
            node = child;
            ++pixel;
            continue;
        }

        // The string ends here. A full table (kept only when asked for)
        // takes no new string: the code goes out, 12 bits wide.
        if (nextCode == kTableCodes) {
            LzwPackCode(packer, node->code, codeWidth);
            LzwBlockOut(output, packer, kMaxSubBlock);
            const int64_t done = pixel - raster;
            if (++watch.windowCodes == kWatchWindow) {
                // Bits per pixel, window against building with the margin,
                // cross-multiplied.
                const int64_t windowBits = int64_t{kMaxCodeBits} * kWatchWindow;
                const bool dearer = windowBits * watch.buildPixels * kDearerBy.denominator >
                                    watch.buildBits * (done - watch.windowStart) * kDearerBy.numerator;
                watch.windowStart = done;
                watch.windowCodes = 0;
                if (dearer) {
                    clearTable();
                    watch.clearedAt = done;
                    watch.bits = 0;
                }
            }
            node = root.table[p];
            ++pixel;
            continue;
        }
        // Otherwise its extension by p becomes a new node.
        CodeNode* made = nextFree++;
        MakeEmpty(*made);
        made->code = nextCode;
        made->pixel = p;
        made->type = kTerminalNode;
        made->table = enc.emptyTable;
        switch (node->type) {
        case kLookupNode:
            node->table[p] = made;
            break;
        case kSearchNode:
            // Tables go to the root's leaves, through which every string
            // passes; deeper nodes are visited too rarely to repay one.
            if (node->code < cc && lastTable != tableLimit) {
                lastTable += cc;  // all null since the last reset
                node->table = lastTable;
                node->type = kLookupNode;
                node->table[p] = made;
                // Its only child so far sits in slot 0.
                node->table[static_cast<uint8_t>(node->childPixels)] = node->firstChild;
                node->firstChild = nullptr;
                node->childCount = 0;
                node->childPixels = 0;
                ++lookups;
                break;
            }
            if (node->childCount < kInlineChildren) {
                AddInlineChild(*node, made, pool);
            } else {
                AddListChild(*node, made);
            }
            break;
        default:  // kTerminalNode
            node->firstChild = made;
            AddInlineChild(*node, made, pool);
            node->type = kSearchNode;
            break;
        }
        ++nodes;

        LzwPackCode(packer, node->code, codeWidth);
        LzwBlockOut(output, packer, kMaxSubBlock);
        watch.bits += codeWidth;
        if (nextCode == 1 << codeWidth) ++codeWidth;
        ++nextCode;
        if (keep && nextCode == kTableCodes) {
            // Full: what it cost to build is the yardstick from now on.
            filled = true;
            const int64_t done = pixel - raster;
            watch.buildBits = watch.bits;
            watch.buildPixels = done - watch.clearedAt;
            watch.windowStart = done;
            watch.windowCodes = 0;
        } else if (!keep && nextCode == kLastCode + 1) {
            clearTable();
        }
        // p starts the next string, from the root's leaf for it.
        node = root.table[p];
        ++pixel;
    }

    // An empty raster has no string to end: the clear code and the end code
    // make an image of no pixels.
    if (pixelCount > 0) {
        LzwPackCode(packer, node->code, codeWidth);
        LzwBlockOut(output, packer, kFinalBlockLimit);
        // The decoder makes an entry for this code and reads the end code at
        // the width that entry brings; a full table makes none, and codes
        // never grow past 12 bits.
        if (nextCode == 1 << codeWidth && codeWidth < kMaxCodeBits) ++codeWidth;
    }
    LzwPackCode(packer, endCode, codeWidth);
    LzwPackCode(packer, 0, kFlush);
    packer.buffer[0] = static_cast<uint8_t>(packer.position - 1);
    StreamWrite(output, packer.buffer, static_cast<size_t>(packer.position));

    if (debug) log.Print(kMsgEncodeDone, static_cast<int>(pixel - raster), nodes, lookups);
    LzwResult result;
    result.tableFilled = filled;
    return result;
}

}  // namespace flipreel
