// The image descriptor and local colour table of the image that becomes the
// frame, and the decision whether the frame needs a local colour table.
//
//   +0 2 bytes  left position, low byte first (after the ',' separator)
//   +2 2 bytes  top position
//   +4 2 bytes  width
//   +6 2 bytes  height
//   +8 1 byte   packed: local table flag (0x80), interlace (0x40), sort flag
//               (0x20), reserved (0x18), table size n (0x07)
//   +9 3 x 2^(n+1) bytes  local colour table, if flagged
#include "driver/messages.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

void GifLoadImageDesc(InStream& input) {
    // Positions are 16-bit on the wire; the offsets may move them anywhere,
    // and the frame header writes the low 16 bits back.
    run.imageLeft = static_cast<int>(static_cast<int64_t>(StreamGetWord(input)) + run.offsetX);
    run.imageTop = static_cast<int>(static_cast<int64_t>(StreamGetWord(input)) + run.offsetY);
    run.imageWidth = StreamGetWord(input);
    run.imageHeight = StreamGetWord(input);
    uint8_t packed = StreamGetByteOrZero(input);
    run.interlaceFlag = packed & kInterlaceFlag;
    run.localPix = packed & kTableSizeMask;
    run.localMapFlag = packed & kLocalTableFlag;

    if (run.verbose > 0) {
        Message(kMsgImage, run.imageWidth, run.imageHeight, ColorCount(run.localPix), run.imageLeft, run.imageTop,
                run.localMapFlag, run.interlaceFlag, run.localPix);
    }
    if (run.localMapFlag != 0) {
        if (run.debugLevel > 0) Message(kMsgTransferMap, run.colors);
        run.pix = run.localPix;
        uint8_t table[3 * kMaxColors] = {};
        int entries = ColorCount(run.localPix);
        // Missing bytes read as zeros; the image data reader that follows
        // meets the end of the file and reports it.
        StreamRead(input, table, 3 * static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) run.currentMap[i] = Rgb{table[3 * i], table[3 * i + 1], table[3 * i + 2]};
    }

    // The frame needs no table of its own when its colours are exactly the
    // first file's global table, which the output carries.
    bool sameAsSaved = run.savedMapFlag != 0 && run.pix == run.savedPix;
    for (int i = ColorCount(run.pix) - 1; sameAsSaved && i >= 0; --i) {
        sameAsSaved = run.currentMap[i] == run.savedMap[i];
    }
    run.localMapFlag = sameAsSaved ? 0 : kLocalTableFlag;
}
