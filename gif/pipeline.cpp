// Placeholder: the input file pipeline lands next.
#include "gif/gif.h"

void GifAddInputFile(OutStream&, const char*, int) {}
void GifReadHeader(InStream&) {}
void GifPassing(InStream&, OutStream&) {}
