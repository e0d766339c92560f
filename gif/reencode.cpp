// The re-encoding path: a frame whose image data cannot be copied as it is
// (minimize asks for every frame to be cropped; globmap for frames with
// colours of their own to be remapped) is decoded to a raster, remapped,
// cropped and compressed again.
//
// The raster of the frame last re-encoded is kept as run.prevRaster for the
// next frame to be compared against, so at most two rasters exist at a time.
#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"
#include "lzw/lzw.h"

namespace {

// The largest frame that is decoded and encoded again: 16384 x 16384 pixels,
// a 256 MiB raster, of which at most two exist at a time. Frames that are
// copied through have no such limit.
constexpr int64_t kMaxReencodePixels = int64_t{1} << 28;

// Disposal methods after which the previous frame stays on the screen.
constexpr uint16_t kDisposalNone = 0;
constexpr uint16_t kDisposalNot = 1;

// Whether a patch over the previous frame shows this frame. Cropping keeps
// the previous frame's pixels wherever the indices are equal, so the two
// frames' indices must name the same colours (frames that carry tables of
// their own, when the first file has no global table to remap onto, may
// not), and the previous frame must still be on the screen (disposal "back"
// and "prev" remove it). Otherwise the frame is written whole.
bool CropIsSound() {
    if (run.prevDisposal != kDisposalNone && run.prevDisposal != kDisposalNot) return false;
    if (run.pix != run.prevPix) return false;
    for (int i = ColorCount(run.pix) - 1; i >= 0; --i) {
        if (run.currentMap[i] != run.prevMap[i]) return false;
    }
    return true;
}

}  // namespace

void GifReencodeFrame(InStream& input, OutStream& output) {
    const int width = run.imageWidth;
    const int height = run.imageHeight;
    const int64_t pixelCount = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    // A few bytes can declare a 65535 x 65535 image: decoding it would cost
    // gigabytes and minutes for a frame whose data holds a handful of pixels.
    if (pixelCount > kMaxReencodePixels) {
        Message(kMsgFrameTooLarge, width, height, static_cast<long long>(kMaxReencodePixels));
        EndRun();
    }
    // Zeroed, so that pixels that truncated image data never reaches are
    // index 0 rather than whatever the memory held.
    uint8_t* raster = RasterAlloc(pixelCount);
    if (raster == nullptr) FatalError(kMsgNoMemoryImage);

    if (run.verbose) Message("%s", kMsgDecoding);
    LzwDecodeImage(input, raster,
                   ImageDesc{run.imageLeft, run.imageTop, width, height, run.localMapFlag, run.interlaceFlag});
    // The raster is in display order: the frame goes out non-interlaced.
    run.interlaceFlag = 0;

    if (run.localMapFlag != 0 && run.savedMapFlag != 0) GifRemapToGlobalMap(raster, pixelCount);

    // The first re-encoded frame, and one equal to its predecessor, is
    // written whole.
    bool cropped = run.minimize != 0 && run.prevRaster != nullptr && CropIsSound() &&
                   GifCropToChanges(output, raster, width, height);
    if (!cropped) {
        GifEmitFrameHead(output);
        run.prevFrame[0] = run.imageLeft;
        run.prevFrame[1] = run.imageTop;
        run.prevFrame[2] = width;
        run.prevFrame[3] = height;
        LzwEncodeImage(output, raster, kReencodePixelBits, pixelCount);
        if (run.verbose) Message("%s", kMsgReencoded);
    }

    RasterFree(run.prevRaster);
    run.prevRaster = raster;
    run.prevPix = run.pix;
    run.prevMap = run.currentMap;
    run.prevDisposal = run.disposal;
    StreamPutByte(output, kBlockTerminator);
}
