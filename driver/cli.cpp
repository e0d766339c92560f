// Placeholder: the argument walk lands next.
#include "driver/driver.h"

void RunMain(int, char**) { ExitProcess(0); }
void ParseTransparency(const char*) {}
void ParseOffsets(const char*) {}
