// Placeholder until the decoder lands.
#include "driver/driver.h"
#include "lzw/lzw.h"

void LzwDecodeImage(InStream&, uint8_t*, const ImageDesc&) { FatalError("LZW decoder not available\n"); }
