#include "gif/gif.h"
void GifLoadImageDesc(InStream&) {}
