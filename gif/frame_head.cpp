// Everything that precedes a frame's image data in the output: the graphic
// control extension, the image descriptor, and the local colour table when
// the frame carries one.
#include <limits>

#include "gif/blocks.h"

namespace flipreel {

uint8_t GraphicControlPacked(const GraphicControl& control) {
    uint8_t packed = static_cast<uint8_t>(static_cast<uint8_t>(control.disposal) << kDisposalShift);
    if (control.delay != 0) packed |= kDelayFlag;
    if (control.transparent) packed |= kTransparentFlag;
    return packed;
}

// Where the graphic control extension's packed byte and delay stand in the
// header: after the introducer, the label and the block size.
constexpr size_t kControlPackedAt = 3;
constexpr size_t kControlDelayAt = 4;

void WriteFrameHeader(OutStream& output, const FrameHeader& header) {
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kGraphicControlLabel);
    StreamPutByte(output, kGraphicControlSize);
    StreamPutByte(output, GraphicControlPacked(header.control));
    StreamPutWord(output, header.control.delay);
    StreamPutByte(output, header.control.transparentIndex);
    StreamPutByte(output, kBlockTerminator);

    StreamPutByte(output, kImageSeparator);
    StreamPutWord(output, header.rect.left);
    StreamPutWord(output, header.rect.top);
    StreamPutWord(output, header.rect.width);
    StreamPutWord(output, header.rect.height);
    uint8_t packed = static_cast<uint8_t>(header.tableSizeField & kTableSizeMask);
    if (header.interlaced) packed |= kInterlaceFlag;
    if (header.localTable != nullptr) packed |= kLocalTableFlag;
    StreamPutByte(output, packed);
    if (header.localTable != nullptr) WriteColorTable(output, *header.localTable);
}

bool AddFrameDelay(std::vector<uint8_t>& frame, uint16_t delay) {
    if (frame.size() < kControlDelayAt + 2) return false;
    const uint32_t old = static_cast<uint32_t>(frame[kControlDelayAt]) |
                         static_cast<uint32_t>(frame[kControlDelayAt + 1]) << 8;
    const uint32_t sum = old + delay;
    if (sum > std::numeric_limits<uint16_t>::max()) return false;
    frame[kControlDelayAt] = static_cast<uint8_t>(sum & 0xFF);
    frame[kControlDelayAt + 1] = static_cast<uint8_t>(sum >> 8);
    if (sum != 0) frame[kControlPackedAt] |= kDelayFlag;
    return true;
}

void SetFrameDisposal(std::vector<uint8_t>& frame, Disposal disposal) {
    constexpr uint8_t kDisposalMask = 0x1C;
    if (frame.size() <= kControlPackedAt) return;
    uint8_t& packed = frame[kControlPackedAt];
    packed = static_cast<uint8_t>((packed & ~kDisposalMask) | (static_cast<uint8_t>(disposal) << kDisposalShift));
}

}  // namespace flipreel
