#include "gif/gif.h"
void GifComment(OutStream&, const char*) {}
void GifEmitLoop(OutStream&, int) {}
