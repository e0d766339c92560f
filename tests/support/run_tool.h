// Running the built flipreel program from the end-to-end tests, and a fresh
// temporary directory per test.
//
//   TempDir dir;
//   ToolResult r = RunTool({"-o", dir.File("out.gif"), dir.File("a.gif")});
//   EXPECT_EQ(r.status, 0) << r.err;
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/gif_fixture.h"

struct ToolOptions {
    std::string workDir;     // empty: the test's own working directory
    std::string stdinFile;   // empty: standard input is /dev/null
    std::string stdoutFile;  // empty: standard output is captured into ToolResult::out
    int timeoutSeconds = 60; // the program is killed after this long
};

struct ToolResult {
    int status = -1;   // exit status; -1 when the program did not exit by itself
    int signal = 0;    // the signal that ended it, or 0
    bool timedOut = false;
    Bytes out;         // standard output, unless it went to ToolOptions::stdoutFile
    std::string err;   // standard error
};

// Exit status that a sanitizer report gives the program under test (set
// through ASAN_OPTIONS and UBSAN_OPTIONS), told apart from flipreel's own 1.
constexpr int kSanitizerExitStatus = 97;

// Runs FLIPREEL_BINARY with args (argument 0 is added), with no shell in
// between. Fails the current test when the program could not be started,
// timed out, died by a signal or printed a sanitizer report; the result is
// answered in every case.
ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});

// Runs any program (path and arguments) the same way; for peers such as
// gifsicle in tests that compare against them.
ToolResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const ToolOptions& options = {});

// Quotes text for a POSIX shell command line.
std::string Quoted(const std::string& text);

// Runs a command line through the shell; answers its exit status, or -1 when
// it did not exit by itself.
int Shell(const std::string& command);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes out of scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // path/name.
    std::string File(const std::string& name) const;
    // Names of the entries in the directory, sorted (to check that no
    // temporary file was left behind).
    std::vector<std::string> List() const;

    std::string path;
};

// flipreel started on its own, for tests that signal it in mid-run: it writes
// input as the first frame of dir/out.gif's temporary file and then waits in
// the open of dir/slow.gif, a FIFO that no one writes. ignoredSignal, when not
// 0, is ignored from the program's start (as nohup does for SIGHUP); its
// standard output and error go to /dev/null. Answers its pid, or -1 (and the
// test fails) when it could not be started. The caller ends it and waits for
// it.
pid_t StartBlockedOnFifo(const TempDir& dir, const std::string& input, int ignoredSignal = 0);

// Whether the temporary file of dir/out.gif stands in dir.
bool TemporaryOutputExists(const TempDir& dir);

// Waits up to 10 seconds for it to appear; answers whether it did.
bool WaitForTemporaryOutput(const TempDir& dir);
