// flipreel: assembles one animated GIF89a from a sequence of GIF files.
#include "driver/driver.h"

int main(int argc, char** argv) { RunMain(argc, argv); }
