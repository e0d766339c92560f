#include "gif/gif.h"
void GifEmitFrameHead(OutStream&) {}
