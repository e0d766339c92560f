// One input file becomes one frame: open, logical screen, block scan, the
// first file's memory, image descriptor, then the image data passed through
// or re-encoded. Only the first image of a file is used; whatever follows its
// data is never read.
#include <cstdio>

#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

namespace {

// Colour indices have at most 8 bits, so no image's codes start wider than
// 9 bits: a larger minimum code size is damage, and decoders refuse it.
constexpr int kMaxMinCodeSize = 8;

// The input file being read. One at a time; kept out of the stack for its
// buffer's sake.
InStream input;

}  // namespace

void GifReadHeader(InStream& in) {
    for (;;) {
        int c = StreamGetByte(in);
        if (c == kImageSeparator) return;
        if (c == kBlockTerminator) continue;  // stray zero bytes between blocks are harmless
        if (c == kExtensionIntroducer) {
            // Label, then sub-blocks up to a zero length; nothing is copied:
            // the frame's own graphic control extension is made from the
            // run's settings.
            StreamGetByte(in);
            for (;;) {
                int length = StreamGetByte(in);
                if (length == kEndOfFile || length == 0) break;
                uint8_t skipped[kMaxSubBlock];
                if (StreamRead(in, skipped, static_cast<size_t>(length)) < static_cast<size_t>(length)) break;
            }
            continue;
        }
        StreamClose(in);
        FatalError(c == kEndOfFile || c == kTrailer ? kMsgHeaderEof : kMsgUnknownBlock);
    }
}

void GifPassing(InStream& in, OutStream& output) {
    GifEmitFrameHead(output);
    int minCodeSize = StreamGetByte(in);
    if (minCodeSize == kEndOfFile) FatalError(kMsgPassingEof);
    // Copied as it is, a code size no decoder accepts would spoil the whole
    // animation for its readers, not just this frame.
    if (minCodeSize > kMaxMinCodeSize) {
        Message(kMsgBadMinCodeSize, minCodeSize);
        EndRun();
    }
    StreamPutByte(output, static_cast<uint8_t>(minCodeSize));
    // The sub-blocks go out exactly as they came: same sizes, same codes.
    uint8_t block[1 + kMaxSubBlock];
    for (;;) {
        int length = StreamGetByte(in);
        if (length == 0) break;
        if (length == kEndOfFile) FatalError(kMsgPassingEof);
        block[0] = static_cast<uint8_t>(length);
        if (StreamRead(in, block + 1, static_cast<size_t>(length)) < static_cast<size_t>(length)) {
            FatalError(kMsgPassingEof);
        }
        StreamWrite(output, block, 1 + static_cast<size_t>(length));
    }
    StreamPutByte(output, kBlockTerminator);
}

void GifAddInputFile(OutStream& output, const char* fileName, int firstFile) {
    // A run that ended early inside the harness of a test may have left the
    // previous input open.
    StreamClose(input);
    if (!StreamOpenRead(input, fileName)) {
        Message(kMsgCantOpenRead, fileName);
        EndRun();
    }
    GifLoadScreen(input, output, firstFile);
    GifReadHeader(input);
    if (firstFile) {
        run.savedMapFlag = run.globalMapFlag;
        run.savedPix = run.pix;
        if (run.savedMapFlag != 0) {
            for (int i = 0; i < ColorCount(run.savedPix); ++i) run.savedMap[i] = run.currentMap[i];
        }
        if (run.loopWanted != 0) GifEmitLoop(output, run.loopCount);
    }
    GifLoadImageDesc(input);
    if (run.minimize != 0 || (run.globmap != 0 && run.localMapFlag != 0)) {
        GifReencodeFrame(input, output);
    } else {
        GifPassing(input, output);
    }
    StreamClose(input);
}
