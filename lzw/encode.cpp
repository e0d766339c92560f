// Placeholder until the encoder lands.
#include "driver/driver.h"
#include "lzw/lzw.h"

void LzwEncodeImage(OutStream&, const uint8_t*, int, int64_t) { FatalError("LZW encoder not available\n"); }
