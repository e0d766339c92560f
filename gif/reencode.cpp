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

void GifReencodeFrame(InStream& input, OutStream& output) {
    const int width = run.imageWidth;
    const int height = run.imageHeight;
    const int64_t pixelCount = static_cast<int64_t>(width) * static_cast<int64_t>(height);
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
    bool cropped = run.minimize != 0 && run.prevRaster != nullptr && GifCropToChanges(output, raster, width, height);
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
    StreamPutByte(output, kBlockTerminator);
}
