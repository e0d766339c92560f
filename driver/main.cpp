// flipreel: assembles one animated GIF89a from a sequence of GIF files.
#include <new>

#include "driver/driver.h"
#include "driver/messages.h"

int main(int argc, char** argv) {
    try {
        RunMain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Working memory is small and fixed, but a list file's line or a
        // frame's raster may still not fit.
        FatalError(kMsgNoMemory);
    }
}
