// The command-line driver and the ways a run ends.
//
// A run walks its arguments once, left to right. Options change the run state
// for the files named after them; each file name is handed at once to the
// input file pipeline. Every failure ends the process through FatalError or
// EndRun; nothing is returned to callers.
#pragma once

#include <cstdio>

#include "driver/stream.h"

// The whole program: banner, argument walk, comment, trailer, summary. Never
// returns; main calls it.
[[noreturn]] void RunMain(int argc, char** argv);

// Parses the value of the transparency option: a colour index ("5") or an RGB
// colour ("#rrggbb").
void ParseTransparency(const char* text);

// Parses the value of the offset option ("10,20", "5:-3"); ends the run when
// it does not hold two numbers.
void ParseOffsets(const char* text);

// Writes message to standard error unchanged and ends the run as failed.
[[noreturn]] void FatalError(const char* message);

// Ends the run as failed, after the caller has written its own message:
// temporary output files are removed, files of the requested names are left
// as they were, and the process exits with status 1.
[[noreturn]] void EndRun();

// Writes the usage text to standard error and exits with the given status
// (0 when it was asked for, 1 for a malformed command line).
[[noreturn]] void PrintUsage(int status);

// Writes a formatted message to standard error.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Output streams. The first is standard output; each output option opens a
// named file, which is written as a temporary file in the same directory and
// renamed onto its name only when the run ends normally.
OutStream& OutputStandard();
// Opens a named output file and answers its stream; ends the run with
// "Cannot open %s for output" when the temporary file cannot be created.
OutStream& OutputOpenFile(const char* name);
// Flushes and closes every output and renames the named ones into place.
// A failure ends the run as failed.
void OutputCommitAll();
// Closes and removes every temporary output file (the failed end of a run).
void OutputDiscardAll();

// The last step of every run: exits the process with the given status. The
// fuzzing build replaces it with one that returns to the harness.
[[noreturn]] void ExitProcess(int status);
