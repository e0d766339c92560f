// The ways a run ends, and the output files that only a normal end commits.
//
// A file named by the output option is never written in place: its bytes go
// to a temporary file created exclusively beside it, renamed onto the name
// when the run ends normally and removed when it fails. A failed run thus
// leaves no truncated animation under the requested name, and a file that
// already had the name (perhaps one of the inputs) is untouched until the
// new one is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/messages.h"

namespace {

struct OutputFile {
    std::string name;
    std::string tempName;  // empty when written in place (a device or pipe)
    OutStream stream;
};

// Temporary files to remove when a signal ends the process (Ctrl-C, kill):
// plain C strings in a fixed table, which a signal handler may read. A name
// is taken out once its file is renamed into place or removed.
constexpr int kMaxSignalCleanup = 256;
char* volatile signalCleanup[kMaxSignalCleanup];
volatile std::sig_atomic_t signalCleanupCount = 0;

extern "C" void RemoveTemporariesOnSignal(int signalNumber) {
    for (int i = 0; i < signalCleanupCount; ++i) {
        char* name = signalCleanup[i];
        if (name != nullptr) unlink(name);
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Registers a temporary file for removal on a signal; the first one also
// installs the handlers.
void WatchTemporary(const std::string& name) {
    if (signalCleanupCount == kMaxSignalCleanup) return;  // beyond the table, a signal leaves it behind
    if (signalCleanupCount == 0) {
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, RemoveTemporariesOnSignal);
    }
    signalCleanup[signalCleanupCount] = strdup(name.c_str());
    signalCleanupCount = signalCleanupCount + 1;
}

// Takes a temporary file out of the signal table once it no longer exists
// under its name.
void ForgetTemporary(const std::string& name) {
    for (int i = 0; i < signalCleanupCount; ++i) {
        char* entry = signalCleanup[i];
        if (entry != nullptr && name == entry) {
            signalCleanup[i] = nullptr;
            std::free(entry);
        }
    }
}

// Standard output and every named output, in the order they were opened.
std::unique_ptr<OutStream> standardOutput;
std::vector<std::unique_ptr<OutputFile>> namedOutputs;

// Hands a stream's buffered bytes to its file, ignoring errors: used on the
// failed path, where what was written to standard output stays there.
void FlushQuietly(OutStream& out) {
    if (out.file != nullptr && out.used > 0) {
        std::fwrite(out.buffer, 1, out.used, out.file);
    }
    out.used = 0;
}

// Closes a stream and answers whether every byte reached the file.
bool CloseChecked(OutStream& out) {
    bool ok = true;
    if (out.used > 0) {
        ok = std::fwrite(out.buffer, 1, out.used, out.file) == out.used;
        out.used = 0;
    }
    if (std::fflush(out.file) != 0 || std::ferror(out.file)) ok = false;
    if (std::fclose(out.file) != 0) ok = false;
    out.file = nullptr;
    return ok;
}

}  // namespace

void Message(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

OutStream& OutputStandard() {
    if (!standardOutput) {
        standardOutput = std::make_unique<OutStream>();
        // Binary mode: POSIX systems make no line-end translation.
        StreamAttach(*standardOutput, stdout);
    }
    return *standardOutput;
}

OutStream& OutputOpenFile(const char* name) {
    auto output = std::make_unique<OutputFile>();
    output->name = name;
    struct stat info;
    std::FILE* file = nullptr;
    if (stat(name, &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device, pipe or the like cannot be replaced by a rename: write
        // to it directly, as a shell redirection would.
        file = std::fopen(name, "wb");
    } else if (stat(name, &info) != 0 || access(name, W_OK) == 0) {
        std::string temp = output->name + ".XXXXXX";
        int fd = mkstemp(&temp[0]);
        if (fd >= 0) {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            file = fdopen(fd, "wb");
            if (file == nullptr) {
                close(fd);
                unlink(temp.c_str());
            } else {
                output->tempName = temp;
                WatchTemporary(temp);
            }
        }
    }
    if (file == nullptr) {
        Message(kMsgCannotOpenOutput, name);
        EndRun();
    }
    StreamAttach(output->stream, file);
    namedOutputs.push_back(std::move(output));
    return namedOutputs.back()->stream;
}

void OutputCommitAll() {
    bool ok = true;
    const char* failedName = nullptr;
    if (standardOutput) {
        OutStream& out = *standardOutput;
        if (out.used > 0 && std::fwrite(out.buffer, 1, out.used, out.file) != out.used) ok = false;
        out.used = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) ok = false;
        if (!ok) failedName = "standard output";
    }
    for (auto& output : namedOutputs) {
        if (!ok) break;
        if (!CloseChecked(output->stream)) {
            ok = false;
            failedName = output->name.c_str();
            break;
        }
        if (!output->tempName.empty()) {
            if (std::rename(output->tempName.c_str(), output->name.c_str()) != 0) {
                ok = false;
                failedName = output->name.c_str();
                break;
            }
            ForgetTemporary(output->tempName);
            output->tempName.clear();
        }
    }
    if (!ok) {
        int saved = errno;
        std::string what = std::string(failedName) + ": " + std::strerror(saved != 0 ? saved : EIO);
        Message(kMsgWriteError, what.c_str());
        OutputDiscardAll();
        ExitProcess(EXIT_FAILURE);
    }
    namedOutputs.clear();
    standardOutput.reset();
}

void OutputDiscardAll() {
    if (standardOutput) {
        FlushQuietly(*standardOutput);
        std::fflush(stdout);
    }
    for (auto& output : namedOutputs) {
        if (output->stream.file != nullptr) {
            if (output->tempName.empty()) FlushQuietly(output->stream);
            std::fclose(output->stream.file);
            output->stream.file = nullptr;
        }
        if (!output->tempName.empty()) {
            std::remove(output->tempName.c_str());
            ForgetTemporary(output->tempName);
        }
    }
    namedOutputs.clear();
    standardOutput.reset();
}

void FatalError(const char* message) {
    std::fputs(message, stderr);
    EndRun();
}

void EndRun() {
    OutputDiscardAll();
    ExitProcess(EXIT_FAILURE);
}

void PrintUsage(int status) {
    Message(kUsageFormat, kUsageLine1, kUsageLine2, kUsageLine3);
    if (status != 0) EndRun();
    ExitProcess(status);
}
