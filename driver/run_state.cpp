// The run-state record and raster memory.
#include "driver/run_state.h"

#include <cstdlib>
#include <cstring>

RunState run;

void RunStateReset() {
    RasterFree(run.prevRaster);
    std::memset(&run, 0, sizeof run);
}

uint8_t* RasterAlloc(int64_t pixelCount) {
    if (pixelCount < 0 || static_cast<uint64_t>(pixelCount) > SIZE_MAX) return nullptr;
    // calloc: the system hands out zeroed pages, touched only when written.
    return static_cast<uint8_t*>(std::calloc(pixelCount > 0 ? static_cast<size_t>(pixelCount) : 1, 1));
}

void RasterFree(uint8_t* raster) { std::free(raster); }
