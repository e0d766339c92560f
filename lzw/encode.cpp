// GIF's variable-width LZW, from a raster to image data. The packing of
// codes, the widths and the sub-blocks are walked through above the decoder
// (decode.cpp).
//
// The dictionary is a tree of nodes, one per code; the path from the root to
// a node spells the node's string. Matching the longest known string is a
// walk down from the root, one pixel per step. A node changes kind as it
// gains children:
//   terminal 'T'  no children;
//   search   'S'  children in a list, most recently used first, and a bitmap of their
//                  pixel values, so that a value with no child (the usual
//                  end of a string) costs one bit test, not a list walk;
//   lookup   'L'  children in a table of cc pointers indexed by pixel value.
// A terminal node becomes a search node with its first child. One of the
// root's leaves becomes a lookup node with its second child, while tables
// remain in a fixed pool of 5120 entries; deeper nodes keep their lists. The
// root is a lookup node with a leaf for every pixel value, so every string
// starts at a leaf without a search.
// Memory is thus fixed whatever the raster: 4094 nodes, 5120 table entries
// and one sub-block buffer. The tree is reset, and a clear code written, each
// time code 4094 has been given out.
#include <cstring>
#include <new>

#include "driver/driver.h"
#include "driver/messages.h"
#include "gif/format.h"
#include "lzw/lzw.h"

namespace {

constexpr char kLookupNode = 'L';
constexpr char kSearchNode = 'S';
constexpr char kTerminalNode = 'T';

// One node per code between two resets: the cc leaves and the codes cc + 2
// to kLastCode; the first record is never handed out.
constexpr int kLastCode = 4094;
constexpr int kNodePoolSize = kLastCode;
constexpr int kTablePoolSize = 5120;

// The smallest minimum code size GIF allows: 1-bit images are coded as 2-bit.
constexpr int kMinCodeSizeFloor = 2;
constexpr int kMaxPixelBits = 8;

// Sub-blocks: a count byte and up to 255 data bytes. The last code may leave
// at most 252 complete bytes in the block, so that the end code and the
// flushed last byte still fit in a sub-block of at most 255.
constexpr int kFinalBlockLimit = 252;
// A count byte, a full sub-block and the at most two bytes that one 12-bit
// code adds beyond it.
constexpr int kBlockBufferSize = 1 + kMaxSubBlock + 2;
constexpr int kFlush = -1;  // LzwPackCode width that pushes out the partial byte

struct CodeNode {
    CodeNode** table;        // a lookup node's own table; emptyTable otherwise
    CodeNode* firstChild;    // a search node's newest child
    CodeNode* nextSibling;   // next older child of the same parent
    int code;
    uint8_t pixel;           // the last pixel of the node's string
    char type;               // kLookupNode, kSearchNode or kTerminalNode
    uint64_t childBits[kMaxColors / 64];  // a search node's children: bit p for pixel p
};

inline bool HasChild(const CodeNode& node, uint8_t p) { return (node.childBits[p >> 6] >> (p & 63)) & 1; }
inline void MarkChild(CodeNode& node, uint8_t p) { node.childBits[p >> 6] |= uint64_t{1} << (p & 63); }
inline void ClearChildren(CodeNode& node) { std::memset(node.childBits, 0, sizeof node.childBits); }

struct EncoderState {
    // The tree and its pools.
    CodeNode* nodePool;
    CodeNode* nextFree;   // next node record to hand out
    CodeNode** tablePool;
    CodeNode** lastTable; // start of the table handed out last
    CodeNode** tableLimit;// start of the last table that fits
};

CodeNode root;
CodeNode* emptyTable[kMaxColors];  // shared by every node without a table of its own
int nodeCount;    // nodes made since the last reset, the root's leaves included
int lookupNodes;  // lookup nodes, the root included
EncoderState enc;

// Empties the tree to the root and its cc leaves.
void LzwResetTree(int cc, CodeNode& top) {
    if (run.debugLevel > 0) {
        Message(kMsgClearTree, cc);
        Message(kMsgTreeCounts, nodeCount, lookupNodes);
    }
    lookupNodes = 1;
    nodeCount = 0;
    enc.lastTable = top.table;
    std::memset(enc.tablePool, 0, kTablePoolSize * sizeof *enc.tablePool);
    enc.nextFree = enc.nodePool + 1;
    for (int i = 0; i < cc; ++i) {
        CodeNode* leaf = enc.nextFree++;
        leaf->table = emptyTable;
        leaf->firstChild = nullptr;
        leaf->nextSibling = nullptr;
        leaf->code = i;
        leaf->pixel = static_cast<uint8_t>(i);
        leaf->type = kTerminalNode;
        ClearChildren(*leaf);
        top.table[i] = leaf;
        ++nodeCount;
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
    while (packer.bitCount >= 8) {
        packer.buffer[packer.position++] = static_cast<uint8_t>(packer.bits);
        packer.bits >>= 8;
        packer.bitCount -= 8;
    }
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

void LzwEncodeImage(OutStream& output, const uint8_t* raster, int bitsPerPixel, int64_t pixelCount) {
    if (pixelCount < 0) pixelCount = 0;
    std::memset(emptyTable, 0, sizeof emptyTable);
    BitPacker packer{new (std::nothrow) uint8_t[kBlockBufferSize], 1, 0, 0};
    if (packer.buffer == nullptr) FatalError(kMsgNoMemoryWriting);
    packer.buffer[0] = 0;
    const bool debug = run.debugLevel > 0;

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

    enc.nodePool = new (std::nothrow) CodeNode[kNodePoolSize];
    if (enc.nodePool == nullptr) FatalError(kMsgNoMemoryTree);
    enc.tablePool = new (std::nothrow) CodeNode*[kTablePoolSize];
    if (enc.tablePool == nullptr) FatalError(kMsgNoMemorySearch);
    root.table = enc.tablePool;
    root.type = kLookupNode;
    root.code = 0;
    root.firstChild = nullptr;
    root.nextSibling = nullptr;
    enc.tableLimit = enc.tablePool + kTablePoolSize - cc;

    LzwResetTree(cc, root);
    LzwPackCode(packer, cc, codeWidth);

    // The tree's hand-out state and counters, kept in locals while the
    // pixels are consumed (the tree reset reads and sets their copies).
    CodeNode* nextFree = enc.nextFree;
    CodeNode** lastTable = enc.lastTable;
    CodeNode** const tableLimit = enc.tableLimit;
    int nodes = nodeCount;
    int lookups = lookupNodes;

    const uint8_t* pixel = raster;
    const uint8_t* const end = raster + pixelCount;
    // Every string starts at one of the root's leaves.
    CodeNode* node = &root;
    if (pixel != end) node = root.table[*pixel++];
    while (pixel != end) {
        const uint8_t p = *pixel;
        CodeNode* child = nullptr;
        if (node->type == kLookupNode) {
            child = node->table[p];
        } else if (node->type == kSearchNode && HasChild(*node, p)) {
            // The bitmap says the child is there. A found child moves to the
            // front: neighbouring pixels repeat the same strings.
            CodeNode* before = nullptr;
            child = node->firstChild;
            while (child->pixel != p) {
                before = child;
                child = child->nextSibling;
            }
            if (before != nullptr) {
                before->nextSibling = child->nextSibling;
                child->nextSibling = node->firstChild;
                node->firstChild = child;
            }
        }
        if (child != nullptr) {
            node = child;
            ++pixel;
            continue;
        }

        // The string ends here: its extension by p becomes a new node.
        CodeNode* made = nextFree++;
        switch (node->type) {
        case kLookupNode:
            made->firstChild = nullptr;
            made->nextSibling = nullptr;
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
                node->table[node->firstChild->pixel] = node->firstChild;
                ++lookups;
                made->firstChild = nullptr;
                made->nextSibling = nullptr;
                node->firstChild = nullptr;
                break;
            }
            made->nextSibling = node->firstChild;
            made->firstChild = nullptr;
            node->firstChild = made;
            MarkChild(*node, p);
            break;
        case kTerminalNode:
            made->nextSibling = node->firstChild;
            made->firstChild = nullptr;
            node->firstChild = made;
            node->type = kSearchNode;
            MarkChild(*node, p);
            break;
        default:
            Message(kMsgSillyNode, node->type);
            break;
        }
        made->code = nextCode;
        made->pixel = p;
        made->type = kTerminalNode;
        made->table = emptyTable;
        ClearChildren(*made);
        ++nodes;
        if (debug) {
            if (node == made) Message("%s", kMsgWrongChoice);
            if (node->type == kLookupNode && node->table[p] != made) Message("%s", kMsgWrongPixel);
            if (node->type == kTerminalNode) {
                Message(kMsgWrongType, run.files, static_cast<int>(pixel - raster), nodes);
            }
        }

        LzwPackCode(packer, node->code, codeWidth);
        LzwBlockOut(output, packer, kMaxSubBlock);
        if (nextCode == 1 << codeWidth) ++codeWidth;
        ++nextCode;
        if (nextCode == kLastCode + 1) {
            nodeCount = nodes;
            lookupNodes = lookups;
            LzwResetTree(cc, root);
            nextFree = enc.nextFree;
            lastTable = enc.lastTable;
            nodes = nodeCount;
            lookups = lookupNodes;
            LzwPackCode(packer, cc, codeWidth);
            LzwBlockOut(output, packer, kMaxSubBlock);
            nextCode = cc + 2;
            codeWidth = startWidth;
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
        // the width that entry brings.
        if (nextCode == 1 << codeWidth) ++codeWidth;
    }
    LzwPackCode(packer, endCode, codeWidth);
    LzwPackCode(packer, 0, kFlush);
    packer.buffer[0] = static_cast<uint8_t>(packer.position - 1);
    StreamWrite(output, packer.buffer, static_cast<size_t>(packer.position));

    delete[] packer.buffer;
    delete[] enc.tablePool;
    delete[] enc.nodePool;
    enc.tablePool = nullptr;
    enc.nodePool = nullptr;
    nodeCount = nodes;
    lookupNodes = lookups;
    if (debug) {
        Message(kMsgEncodeDone, static_cast<int>(pixel - raster), nodeCount, lookupNodes);
    }
}
