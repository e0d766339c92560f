// Compiled with the GIF layer's include paths: the command line is above it.
#include "cli/command_line.h"
