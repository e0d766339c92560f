// Placeholder until cropping lands.
#include "gif/gif.h"

bool GifCropToChanges(OutStream&, uint8_t*, int, int) { return false; }
