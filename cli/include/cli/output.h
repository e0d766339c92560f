// Where the animation goes. A file named by the output option is never
// written in place: its bytes go to a temporary file created exclusively
// beside it, synced and renamed onto the name only when the run ends
// normally, and removed when it fails or a signal ends the process. A failed
// run thus leaves no truncated animation under the requested name, and a
// file that already had the name (perhaps one of the inputs) is untouched
// until the new one is complete. Once it is renamed the run has succeeded:
// nothing after, neither a signal nor a message that cannot be written, may
// end it otherwise.
//
// What cannot be renamed onto is written directly, as a shell redirection
// would write it: standard output, a descriptor of this process named as a
// file (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a shell's process
// substitution), a pipe, a socket or a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "flipreel/common.h"

namespace flipreel {

struct Output {
    std::string name;       // as given; empty for standard output
    std::string target;     // the file a commit replaces: name, or where its symbolic link points
    std::string temporary;  // empty when written directly (standard output, a descriptor, a device, a pipe)
    std::FILE* file = nullptr;
    long long writebackStarted = 0;  // bytes of a temporary file whose writing to disk has begun
    int writeError = 0;              // errno of the first write of the animation that failed, or 0
};

// The descriptor of this process that name leads to, through symbolic links,
// when it leads into the folder that lists them (/proc/self/fd, which
// /dev/fd and /dev/stdout lead to), whether or not it is open.
std::optional<int> NamedDescriptor(const std::string& name);

// The name of the temporary file for target: hidden beside it, named after
// the program and the target, never longer than a file name may be.
std::string TemporaryPattern(const std::string& target);

// Opens the output: standard output for no name or "-"; a named descriptor
// itself, open for writing (appending if it appends); a pipe, socket or
// device by its name; otherwise a temporary file beside the target, with the
// target's permission bits when it exists (0666 less the umask when it does
// not).
Status OpenOutput(const std::optional<std::string>& name, Output& output);

// Writes the animation's bytes (as its ByteWriter): answers false, keeping
// the reason in output.writeError, when they could not all be written.
bool WriteOutput(Output& output, const uint8_t* bytes, size_t size);

// A failed write of the animation, told by the output's name ("standard
// output" for it) and the reason kept by WriteOutput. fallback: the
// failure as the animation reported it, answered when no reason was kept.
Error OutputWriteError(const Output& output, const Error& fallback);

// Between frames: has the system start writing a temporary file's new bytes
// to the disk, a few megabytes at a time, so that the sync before the rename
// finds little left to wait for.
void StartWriteback(Output& output);

// Flushes, syncs and closes the output, and renames a temporary file onto its
// target. From the moment the output is whole, the signals sent to end the
// process are blocked (in the calling thread; the library's workers never
// take them) and stay so when it succeeds: one that comes later is dropped
// at the exit, and a message written to a closed pipe fails without ending
// the process. When it fails, the output is discarded and the mask restored.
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
