#include "gif/gif.h"
void GifLoadScreen(InStream&, OutStream&, int) {}
