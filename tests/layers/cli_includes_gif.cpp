// Compiled with the command line's include paths: it sees the public API of
// the GIF layer, not the layer's own headers.
#include "gif/blocks.h"
