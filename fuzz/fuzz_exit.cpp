// ExitProcess for fuzz builds, linked in place of driver/exit.cpp.
#include "driver/driver.h"
#include "fuzz/fuzz_exit.h"

void ExitProcess(int status) { throw FuzzExit{status}; }
