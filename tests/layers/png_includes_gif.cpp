// Compiled with the PNG layer's include paths only: the GIF layer is above it.
#include "gif/format.h"
