// How the process ends: kept apart so that a fuzzing build can link a
// version that returns to its harness instead.
#include <cstdlib>

#include "driver/driver.h"

void ExitProcess(int status) { std::exit(status); }
