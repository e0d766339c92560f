// Placeholder until the re-encoding path lands.
#include "driver/driver.h"
#include "gif/gif.h"

void GifReencodeFrame(InStream&, OutStream&) {
    FatalError("Re-encoding frames (globmap, minimize) is not available in this build\n");
}
