// Placeholder until colour remapping lands.
#include "gif/gif.h"

void GifRemapToGlobalMap(uint8_t*, int64_t) {}
int SquaredByteDifference(uint8_t a, uint8_t b) { return (a - b) * (a - b); }
