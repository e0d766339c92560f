// flipreel: assembles one animated GIF89a from a sequence of GIF files.
#include <cstdio>
#include <new>

#include "cli/messages.h"
#include "cli/output.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    const bool outputClosed = flipreel::PrepareProcess();
    try {
        return flipreel::RunCommandLine(argc, argv, outputClosed);
    } catch (const std::bad_alloc&) {
        // Only the command line's own walk gets here: a run that has opened
        // its output reports its failures itself.
        std::fputs(flipreel::kMsgNoMemory, stderr);
        return 1;
    }
}
