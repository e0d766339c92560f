/*
 * Runs a program as a child with fork and execve, capturing standard output and error through
 * pipes while a poll loop enforces a deadline, and turns each way the run can go wrong into a
 * failure of the current test. A close-on-exec report pipe carries the failing step and errno from
 * the child when something breaks before exec. TempDir makes and removes a per-test directory.
 * StartBlockedOnFifo, TemporaryOutputExists and WaitForTemporaryOutput let tests catch flipreel
 * mid-run through its temporary output file. Quoted and Shell cover the tests that need a shell
 * command line.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// Declared here because execve is given an environment built from it rather than inheriting it.
extern char** environ;

namespace {

// The environment for the child: ours, with sanitizer reports made to exit
// with kSanitizerExitStatus so that they cannot pass for flipreel's status 1.
std::vector<std::string> ChildEnvironment() {
    // With kSanitizerExitStatus 97, an inherited "ASAN_OPTIONS=detect_leaks=1" becomes
    // "ASAN_OPTIONS=detect_leaks=1:exitcode=97".
    const std::string exitOption = "exitcode=" + std::to_string(kSanitizerExitStatus);
    std::vector<std::string> env;
    bool hasAsan = false, hasUbsan = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            hasAsan = true;
            entry += ":" + exitOption;
        } else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
            hasUbsan = true;
            entry += ":" + exitOption;
        }
        env.push_back(entry);
    }
    if (!hasAsan) env.push_back("ASAN_OPTIONS=" + exitOption);
    if (!hasUbsan) env.push_back("UBSAN_OPTIONS=" + exitOption);
    return env;
}

// The pointers point into the strings' own buffers, so the strings must outlive the array and must
// not be changed; the final nullptr is the terminator execve needs.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec only async-signal-safe calls: report the failing step
// and errno through the close-on-exec pipe, then leave.
[[noreturn]] void ChildFail(int reportFd, int step) {
    int report[2] = {step, errno};
    ssize_t ignored = write(reportFd, report, sizeof report);
    (void)ignored;
    // _exit, not exit, so the forked copy does not run the parent's atexit handlers or flush its
    // stdio buffers a second time.
    _exit(127);
}

// One read per call. At end of file or on a hard error the descriptor is closed and set to -1,
// which is what ends RunProgram's loop. EINTR and EAGAIN leave it open for the next poll.
void Drain(int& fd, Bytes& into) {
    uint8_t buffer[64 * 1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.insert(into.end(), buffer, buffer + n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

ToolResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const ToolOptions& options) {
    ToolResult result;
    std::vector<std::string> argStrings = {path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = PointerArray(argStrings);
    std::vector<std::string> envStrings = ChildEnvironment();
    std::vector<char*> envp = PointerArray(envStrings);
    // /dev/null by default, so the child never reads the test runner's own input.
    const std::string stdinPath = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;

    int outPipe[2], errPipe[2], reportPipe[2];
    // Only the report pipe is close-on-exec. A successful execve closes its write end, and the
    // parent later reads 0 bytes; a failure writes the 8-byte report first.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe2(reportPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        close(reportPipe[0]);
        // chdir comes first, so relative stdin and stdout paths are resolved inside workDir.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) ChildFail(reportPipe[1], 1);
        int in = open(stdinPath.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) ChildFail(reportPipe[1], 2);
        int out = outPipe[1];
        if (!options.stdoutFile.empty()) {
            out = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) ChildFail(reportPipe[1], 3);
        }
        if (dup2(out, STDOUT_FILENO) < 0 || dup2(errPipe[1], STDERR_FILENO) < 0) ChildFail(reportPipe[1], 4);
        close(in);
        close(out);
        // When stdout goes to a file, the unused pipe end must still be closed here; otherwise it
        // was already closed as out.
        if (out != outPipe[1]) close(outPipe[1]);
        close(errPipe[1]);
        execve(argv[0], argv.data(), envp.data());
        ChildFail(reportPipe[1], 5);
    }
    // The parent must drop its write ends, or the reads would never see end of file and the loop
    // would run until the timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    close(reportPipe[1]);

    Bytes errBytes;
    int fds[2] = {outPipe[0], errPipe[0]};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A descriptor of -1 is ignored by poll, and its revents comes back 0.
        pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // Waits at most one second at a time. For example, with 60 s left it waits 1000 ms and
        // then rechecks the deadline.
        int ready = poll(polls, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        // POLLHUP counts too, so the final read that returns 0 happens and closes the descriptor.
        if (fds[0] >= 0 && (polls[0].revents & (POLLIN | POLLHUP | POLLERR))) Drain(fds[0], result.out);
        if (fds[1] >= 0 && (polls[1].revents & (POLLIN | POLLHUP | POLLERR))) Drain(fds[1], errBytes);
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);

    int waitStatus = 0;
    // Retried on EINTR. This also reaps a child killed at the timeout.
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // status stays -1 when the child ended by a signal.
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
    result.err.assign(errBytes.begin(), errBytes.end());

    // Read only after waitpid, when the child's copy of the write end is surely closed: 0 bytes
    // means exec succeeded.
    int report[2] = {0, 0};
    ssize_t reported = read(reportPipe[0], report, sizeof report);
    close(reportPipe[0]);
    if (reported == static_cast<ssize_t>(sizeof report)) {
        // Indexed by the step numbers 1 to 5 given to ChildFail.
        static const char* const kSteps[] = {"", "chdir", "open stdin", "open stdout", "dup2", "exec"};
        ADD_FAILURE() << "cannot run " << path << ": " << kSteps[report[0]] << ": " << std::strerror(report[1]);
        result.status = -1;
    } else if (result.timedOut) {
        ADD_FAILURE() << path << " did not finish within " << options.timeoutSeconds << " s\n" << result.err;
    } else if (result.signal != 0) {
        ADD_FAILURE() << path << " died by signal " << result.signal << "\n" << result.err;
    } else if (result.status == kSanitizerExitStatus || result.err.find("Sanitizer") != std::string::npos ||
               result.err.find("runtime error:") != std::string::npos) {
        ADD_FAILURE() << path << " printed a sanitizer report\n" << result.err;
    }
    return result;
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
    return RunProgram(FLIPREEL_BINARY, args, options);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so pattern becomes
    // the path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/flipreel-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        // path stays empty, and the destructor then removes nothing.
        return;
    }
    path = pattern;
}

TempDir::~TempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::File(const std::string& name) const { return path + "/" + name; }

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing directory gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

pid_t StartBlockedOnFifo(const TempDir& dir, const std::string& input, int ignoredSignal) {
    const std::string fifo = dir.File("slow.gif");
    const std::string out = dir.File("out.gif");
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << fifo << ": " << std::strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // An ignored disposition survives execve, so the program starts with the signal already
        // ignored.
        if (ignoredSignal != 0) signal(ignoredSignal, SIG_IGN);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // The null pointer is cast because execl is variadic.
        execl(FLIPREEL_BINARY, "flipreel", "-o", out.c_str(), input.c_str(), fifo.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool TemporaryOutputExists(const TempDir& dir) {
    for (const std::string& name : dir.List()) {
        if (name.rfind(".flipreel-out.gif.", 0) == 0) return true;
    }
    return false;
}

bool WaitForTemporaryOutput(const TempDir& dir) {
    // 1000 tries of 10 ms each, about 10 seconds, then one last check.
    for (int wait = 0; wait < 1000 && !TemporaryOutputExists(dir); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return TemporaryOutputExists(dir);
}

std::string Quoted(const std::string& text) {
    std::string q = "'";
    // For example, it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int Shell(const std::string& command) {
    int raw = std::system(command.c_str());
    // std::system returns a raw wait status; ending by a signal maps to -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
