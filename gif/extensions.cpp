// The two extension blocks the output carries besides its frames.
#include <cstring>

#include "driver/messages.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

// Comment extension: 0x21 0xFE, one data sub-block with the text, 0x00.
void GifComment(OutStream& output, const char* text) {
    size_t length = std::strlen(text);
    // One sub-block only, and never a full one: 254 bytes is the longest text.
    if (length >= kMaxSubBlock) {
        Message(kMsgCommentTooLong);
        return;
    }
    if (length == 0) return;
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kCommentLabel);
    StreamPutByte(output, static_cast<uint8_t>(length));
    StreamWrite(output, reinterpret_cast<const uint8_t*>(text), length);
    StreamPutByte(output, kBlockTerminator);
}

// Loop extension, the application extension that browsers and viewers read
// as a repeat count:
//   0x21 0xFF 0x0B "NETSCAPE2.0" 0x03 0x01 count-low count-high 0x00
// A count of 0 repeats for ever.
void GifEmitLoop(OutStream& output, int loopCount) {
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kApplicationLabel);
    StreamPutByte(output, kApplicationBlockSize);
    StreamWrite(output, reinterpret_cast<const uint8_t*>(kLoopApplicationId), kApplicationBlockSize);
    StreamPutByte(output, kLoopSubBlockSize);
    StreamPutByte(output, kLoopSubBlockId);
    StreamPutWord(output, loopCount);
    StreamPutByte(output, kBlockTerminator);
    if (run.verbose > 0) Message(kMsgWroteLoop);
}
