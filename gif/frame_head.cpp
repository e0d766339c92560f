// Everything that precedes a frame's image data in the output: the graphic
// control extension, the image descriptor, and the local colour table when
// the frame carries one.
#include "gif/blocks.h"

namespace flipreel {

uint8_t GraphicControlPacked(const GraphicControl& control) {
    uint8_t packed = static_cast<uint8_t>(static_cast<uint8_t>(control.disposal) << kDisposalShift);
    if (control.delay != 0) packed |= kDelayFlag;
    if (control.transparent) packed |= kTransparentFlag;
    return packed;
}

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

}  // namespace flipreel
