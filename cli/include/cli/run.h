// The whole program between main's start and its exit: the command line, the
// run of its steps, and the one place where a failure is reported, the
// temporary output discarded and the exit status chosen.
#pragma once

namespace flipreel {

// Answers the exit status: 0 when the animation was written (or help, the
// version or the usage was asked for), 1 for any failure.
// outputClosed: standard output was closed when the program started.
int RunCommandLine(int argc, const char* const* argv, bool outputClosed = false);

}  // namespace flipreel
