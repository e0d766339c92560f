// Where the animation goes. A file named by the output option is never
// written in place: its bytes go to a temporary file created exclusively
// beside it, synced and renamed onto the name only when the run ends
// normally, and removed when it fails or a signal ends the process. A failed
// run thus leaves no truncated animation under the requested name, and a
// file that already had the name (perhaps one of the inputs) is untouched
// until the new one is complete.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "flipreel/common.h"

namespace flipreel {

struct Output {
    std::string name;       // as given; empty for standard output
    std::string target;     // the file a commit replaces: name, or where its symbolic link points
    std::string temporary;  // empty when written in place (standard output, a device, a pipe)
    std::FILE* file = nullptr;
    long long writebackStarted = 0;  // bytes of a temporary file whose writing to disk has begun
};

// The name of the temporary file for target: hidden beside it, named after
// the program and the target, never longer than a file name may be.
std::string TemporaryPattern(const std::string& target);

// Opens the output: standard output for no name or "-"; otherwise a
// temporary file beside the target, with the target's permission bits when it
// exists (0666 less the umask when it does not). A device or pipe is written
// directly, as a shell redirection would.
Status OpenOutput(const std::optional<std::string>& name, Output& output);

// Between frames: has the system start writing a temporary file's new bytes
// to the disk, a few megabytes at a time, so that the sync before the rename
// finds little left to wait for.
void StartWriteback(Output& output);

// Flushes, syncs and closes the output, and renames a temporary file onto its
// target.
Status CommitOutput(Output& output);

// Closes the output and removes a temporary file.
void DiscardOutput(Output& output);

// At the start of the program: opens /dev/null on any of descriptors 0, 1 and
// 2 that is closed (so that no file we open takes their place), ignores
// SIGXFSZ (a file-size limit then fails the write, which is reported), and
// removes the temporary output on every signal that ends the process and can
// be caught, except those ignored when the program started. Answers whether
// standard output was closed: the animation must then not go there.
bool PrepareProcess();

}  // namespace flipreel
