// The two extension blocks the output carries besides its frames.
#include "gif/blocks.h"

namespace flipreel {

// Writes a comment extension whose text goes out as one data sub-block, its count byte first,
// followed by the terminator.
void WriteComment(OutStream& output, const std::string& text) {
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kCommentLabel);
    StreamPutByte(output, static_cast<uint8_t>(text.size()));
    StreamWrite(output, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The zero-length block ends the sub-block sequence; without it a reader would take the next
    // bytes as another sub-block.
    StreamPutByte(output, kBlockTerminator);
}

// Writes the looping application extension: the identifier block, then a sub-block holding the
// loop sub-block id and the repeat count.
void WriteLoopExtension(OutStream& output, uint16_t loopCount) {
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kApplicationLabel);
    StreamPutByte(output, kApplicationBlockSize);
    StreamWrite(output, reinterpret_cast<const uint8_t*>(kLoopApplicationId), kApplicationBlockSize);
    StreamPutByte(output, kLoopSubBlockSize);
    StreamPutByte(output, kLoopSubBlockId);
    StreamPutWord(output, loopCount);
    StreamPutByte(output, kBlockTerminator);
}

}  // namespace flipreel
