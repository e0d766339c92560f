// The start of every GIF file: signature, logical screen descriptor and
// global colour table. The first file's are copied to the output, which thus
// opens with them; later files' are read and dropped.
//
//   +0  6 bytes  "GIF87a" or "GIF89a"
//   +6  2 bytes  logical screen width, low byte first
//   +8  2 bytes  logical screen height
//   +10 1 byte   packed: global table flag (0x80), colour resolution (0x70),
//                sort flag (0x08), table size n (0x07): 2^(n+1) entries
//   +11 1 byte   background colour index
//   +12 1 byte   pixel aspect ratio
//   +13 3 x 2^(n+1) bytes  global colour table (red, green, blue), if flagged
#include "driver/messages.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

void GifLoadScreen(InStream& input, OutStream& output, int firstFile) {
    // The output is GIF89a whatever the first file says: its frames carry
    // graphic control extensions, which 87a does not know.
    uint8_t signature[kSignatureSize];
    for (int i = 0; i < kSignatureSize; ++i) signature[i] = StreamGetByteOrZero(input);
    if (signature[kVersionDigitOffset] == kVersion87Digit) signature[kVersionDigitOffset] = kVersion89Digit;

    uint8_t descriptor[7];
    for (uint8_t& byte : descriptor) byte = StreamGetByteOrZero(input);
    run.screenWidth = descriptor[0] | (descriptor[1] << 8);
    run.screenHeight = descriptor[2] | (descriptor[3] << 8);
    uint8_t packed = descriptor[4];
    run.globalMapFlag = packed & kGlobalTableFlag;
    run.cres = static_cast<uint8_t>((packed & kColorResolutionMask) >> kColorResolutionShift);
    run.pix = packed & kTableSizeMask;
    run.bkgnd = descriptor[5];
    run.colors = ColorCount(run.pix);

    if (firstFile) {
        if (run.verbose > 0) Message("%s", kMsgFirstTime);
        if (run.bkgndOverride != 0) run.bkgnd = static_cast<uint8_t>(run.bkgndOverride & 0xFF);
        descriptor[5] = run.bkgnd;
        StreamWrite(output, signature, sizeof signature);
        StreamWrite(output, descriptor, sizeof descriptor);
    }
    if (run.verbose > 0) {
        Message(kMsgScreen, run.files, run.screenWidth, run.screenHeight, run.colors, run.globalMapFlag, run.cres,
                run.bkgnd, run.pix);
    }
    if (run.globalMapFlag == 0) return;

    uint8_t table[3 * kMaxColors] = {};
    size_t tableBytes = 3 * static_cast<size_t>(run.colors);
    // A table cut short by the end of the file reads as zeros; the block
    // scan that follows reports the end of the file.
    StreamRead(input, table, tableBytes);
    for (int i = 0; i < run.colors; ++i) {
        run.currentMap[i] = Rgb{table[3 * i], table[3 * i + 1], table[3 * i + 2]};
    }
    if (!firstFile) return;
    StreamWrite(output, table, tableBytes);
    // A transparent colour given as RGB is looked for in the first file's
    // global table; the lowest matching index wins.
    for (int i = 0; i < run.colors && run.CalcTrans == kTransRgb && run.transFound == 0; ++i) {
        const Rgb& entry = run.currentMap[i];
        if (entry == run.transRGB) {
            if (run.debugLevel > 1) Message(kMsgTransMatch, i);
            run.transIndex = static_cast<uint8_t>(i);
            run.transFound = 1;
        } else if (run.debugLevel > 1) {
            Message(kMsgNoTransp, entry.red, entry.green, entry.blue);
        }
    }
}
