// Everything that precedes a frame's image data in the output: a graphic
// control extension made from the run's settings, the image descriptor, and
// the local colour table when the frame carries one.
//
// Graphic control extension:
//   +0 0x21 0xF9 0x04
//   +3 packed: disposal << 2, 0x80 when the delay is nonzero, 0x01 when a
//      colour is transparent
//   +4 delay in hundredths of a second, low byte first
//   +6 transparent colour index
//   +7 0x00 block terminator
#include "driver/messages.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

void GifEmitFrameHead(OutStream& output) {
    StreamPutByte(output, kExtensionIntroducer);
    StreamPutByte(output, kGraphicControlLabel);
    StreamPutByte(output, kGraphicControlSize);
    uint8_t packed = static_cast<uint8_t>(run.disposal << kDisposalShift);
    // Bit 0x80 has no meaning in the GIF89a packed byte but has always been
    // written here for a nonzero delay; readers ignore it.
    if (run.delay != 0) packed |= kDelayFlag;

    // A colour given as RGB that the first file's global table lacks is
    // looked for in the frame's own table, which the frame must then carry.
    if (run.CalcTrans == kTransRgb && run.transFound == 0) run.localMapFlag = kLocalTableFlag;

    uint8_t transparent = 0;
    if (run.localMapFlag != 0 && run.CalcTrans == kTransRgb) {
        for (int i = ColorCount(run.pix) - 1; i >= 0; --i) {
            if (run.currentMap[i] == run.transRGB) {
                transparent = static_cast<uint8_t>(i);
                packed |= kTransparentFlag;
                if (run.debugLevel > 0) Message(kMsgTransMatch, i);
            }
        }
    } else {
        transparent = run.transIndex;
        if (run.transFound != 0) packed |= kTransparentFlag;
    }
    StreamPutByte(output, packed);
    StreamPutWord(output, run.delay);
    StreamPutByte(output, transparent);
    if (run.debugLevel > 0) {
        Message(kMsgGcl, run.delay);
        if (packed != 0) Message(kMsgGclTransparent, transparent);
        Message("\n");
    }
    StreamPutByte(output, kBlockTerminator);

    StreamPutByte(output, kImageSeparator);
    StreamPutWord(output, run.imageLeft);
    StreamPutWord(output, run.imageTop);
    StreamPutWord(output, run.imageWidth);
    StreamPutWord(output, run.imageHeight);
    StreamPutByte(output, static_cast<uint8_t>(run.pix | run.interlaceFlag | run.localMapFlag));
    if (run.localMapFlag != 0) {
        int entries = ColorCount(run.pix);
        for (int i = 0; i < entries; ++i) {
            StreamPutByte(output, run.currentMap[i].red);
            StreamPutByte(output, run.currentMap[i].green);
            StreamPutByte(output, run.currentMap[i].blue);
        }
        if (run.verbose > 0) Message(kMsgLocalMap, entries, run.files);
    }
}
