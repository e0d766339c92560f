#include "cli/output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "cli/messages.h"

namespace flipreel {

namespace {

// The temporary file for a signal handler to remove: plain bytes it may read.
// The one mutable state at file scope; a handler can reach nothing else.
char signalTemporary[PATH_MAX];
volatile std::sig_atomic_t signalTemporarySet = 0;

// Signals whose default action ends the process and that can be caught.
// SIGXFSZ is ignored instead (see PrepareProcess).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS};

// Of those, the ones sent from outside the process (by a user, a terminal, a
// timer, a closed pipe): the ones a finished run blocks. The faults are
// raised by the thread that caused them and cannot be held back.
constexpr int kSentSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                                SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

extern "C" void RemoveTemporaryOnSignal(int signalNumber) {
    if (signalTemporarySet) unlink(signalTemporary);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void WatchTemporary(const std::string& path) {
    if (path.size() >= sizeof signalTemporary) return;  // no such path can be created
    signalTemporarySet = 0;
    std::memcpy(signalTemporary, path.c_str(), path.size() + 1);
    signalTemporarySet = 1;
}

void ForgetTemporary() { signalTemporarySet = 0; }

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

constexpr int kMaxLinks = 40;  // the system's own limit on a path's links

// Where the symbolic link at path leads, or nothing when path is no link.
std::optional<std::string> LinkTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return std::nullopt;
    std::string link(buffer, static_cast<size_t>(length));
    return link[0] == '/' ? link : DirectoryOf(path) + link;
}

// Follows symbolic links from name to the file they lead to (which need not
// exist), so that the link itself survives the rename.
std::string FollowLinks(const std::string& name) {
    std::string path = name;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::optional<std::string> next = LinkTarget(path);
        if (!next) return path;
        path = *next;
    }
    return path;
}

// The folder path resolves to, or empty when it does not.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// The number a descriptor's entry is named by: decimal digits only.
std::optional<int> DescriptorNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
        if (number > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(number);
}

Error CannotOpen(const std::string& name, int error) {
    return ErrorF(ErrorCode::kCannotOpen, kMsgCannotOpenOutput, ShownName(name).c_str(), std::strerror(error));
}

}  // namespace

std::optional<int> NamedDescriptor(const std::string& name) {
    // The entries there are links of their own kind: one to a pipe reads
    // "pipe:[N]", which names no file; they are told by their folder.
    const std::string own = RealPath("/proc/self/fd");
    const std::string thread = RealPath("/proc/thread-self/fd");
    if (own.empty()) return std::nullopt;
    std::string path = name;
    for (int i = 0; i < kMaxLinks; ++i) {
        const std::string directory = DirectoryOf(path);
        const std::string folder = RealPath(directory.empty() ? "." : directory);
        if (!folder.empty() && (folder == own || folder == thread)) return DescriptorNumber(path.substr(directory.size()));
        std::optional<std::string> next = LinkTarget(path);
        if (!next) return std::nullopt;
        path = *next;
    }
    return std::nullopt;
}

std::string TemporaryPattern(const std::string& target) {
    constexpr const char* kPrefix = ".flipreel-";
    constexpr const char* kSuffix = ".XXXXXX";
    constexpr size_t kMaxFileName = NAME_MAX;
    std::string directory = DirectoryOf(target);
    std::string base = target.substr(directory.size());
    size_t room = kMaxFileName - std::strlen(kPrefix) - std::strlen(kSuffix);
    if (base.size() > room) base.resize(room);
    return directory + kPrefix + base + kSuffix;
}

namespace {

Status OpenOutputFile(const std::optional<std::string>& name, Output& output) {
    output = Output{};
    if (!name || *name == "-") {
        output.file = stdout;
        return {};
    }
    output.name = *name;
    if (std::optional<int> fd = NamedDescriptor(*name)) {
        // The descriptor itself, as the shell set it up: a pipe, a file
        // opened for appending (>>) or truncated (>). A copy shares its
        // offset and its flags, and closing it leaves the descriptor open.
        const int flags = fcntl(*fd, F_GETFL);
        if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return CannotOpen(*name, EBADF);
        const int copy = fcntl(*fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return CannotOpen(*name, errno);
        // "w" asks for no truncation and changes no flag of the descriptor.
        output.file = fdopen(copy, "wb");
        if (output.file == nullptr) {
            const int error = errno;
            close(copy);
            return CannotOpen(*name, error);
        }
        return {};
    }
    struct stat info;
    if (stat(name->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A pipe, a socket, a device or the like cannot be replaced by a
        // rename: write to it directly.
        output.file = std::fopen(name->c_str(), "wb");
        if (output.file == nullptr) return CannotOpen(*name, errno);
        return {};
    }
    output.target = FollowLinks(*name);
    const bool exists = stat(output.target.c_str(), &info) == 0;
    if (exists && access(output.target.c_str(), W_OK) != 0) return CannotOpen(*name, errno);

    std::string temporary = TemporaryPattern(output.target);
    // A signal between the file's creation and its registration would leave
    // the file behind: the ending signals wait until it is registered.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
    sigprocmask(SIG_BLOCK, &ending, &previous);
    int fd = mkstemp(&temporary[0]);
    int error = errno;
    if (fd >= 0) WatchTemporary(temporary);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) return CannotOpen(*name, error);
    mode_t mode;
    if (exists) {
        mode = info.st_mode & 07777;
        // As root, the new file keeps the old one's owner too; others cannot
        // give a file away, and keep their own.
        if (fchown(fd, info.st_uid, info.st_gid) != 0) mode &= 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        ForgetTemporary();
        return CannotOpen(*name, error);
    }
    output.temporary = temporary;
    return {};
}

}  // namespace

Status OpenOutput(const std::optional<std::string>& name, Output& output) {
    Status status = OpenOutputFile(name, output);
    // The animation buffers 64 KiB itself: a buffer of the C library's
    // would only copy every byte once more.
    if (status.ok()) std::setvbuf(output.file, nullptr, _IONBF, 0);
    return status;
}

void StartWriteback(Output& output) {
    constexpr long long kWritebackStep = 8 << 20;
    if (output.temporary.empty() || output.file == nullptr) return;
    int fd = fileno(output.file);
    long long written = lseek(fd, 0, SEEK_CUR);
    if (written - output.writebackStarted < kWritebackStep) return;
    // Only a hint: where the system cannot, the sync at the end does it all.
    sync_file_range(fd, output.writebackStarted, written - output.writebackStarted, SYNC_FILE_RANGE_WRITE);
    output.writebackStarted = written;
}

bool WriteOutput(Output& output, const uint8_t* bytes, size_t size) {
    errno = 0;
    if (std::fwrite(bytes, 1, size, output.file) == size) return true;
    if (output.writeError == 0) output.writeError = errno != 0 ? errno : EIO;
    return false;
}

namespace {

std::string ShownOutput(const Output& output) {
    return output.name.empty() ? kStandardOutputName : ShownName(output.name);
}

Error WriteFailure(const Output& output, int error) {
    return ErrorF(ErrorCode::kWrite, kMsgWriteErrorNamed, ShownOutput(output).c_str(), std::strerror(error));
}

// Blocks the signals sent to end the process in the calling thread; previous
// receives the mask before.
void BlockSentSignals(sigset_t& previous) {
    sigset_t sent;
    sigemptyset(&sent);
    for (int signalNumber : kSentSignals) sigaddset(&sent, signalNumber);
    pthread_sigmask(SIG_BLOCK, &sent, &previous);
}

}  // namespace

Error OutputWriteError(const Output& output, const Error& fallback) {
    if (output.writeError == 0) return fallback;
    return WriteFailure(output, output.writeError);
}

Status CommitOutput(Output& output) {
    if (output.file == nullptr) return {};
    int error = 0;
    if (std::fflush(output.file) != 0 || std::ferror(output.file)) error = errno != 0 ? errno : EIO;
    sigset_t previous;
    if (output.file == stdout) {
        output.file = nullptr;
        if (error != 0) return WriteFailure(output, error);
        BlockSentSignals(previous);
        return {};
    }
    // The data reaches the disk before the name does: after a crash the name
    // holds the old file or the whole new one.
    if (error == 0 && !output.temporary.empty() && fsync(fileno(output.file)) != 0) error = errno;
    if (std::fclose(output.file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    output.file = nullptr;
    const bool whole = error == 0;
    if (whole) {
        // The output is whole. A signal from now on waits until the exit,
        // which drops it: the rename is the run's last word, and a signal
        // between it and the exit would otherwise end with a failed status
        // and the new file in place.
        BlockSentSignals(previous);
        if (!output.temporary.empty()) {
            if (std::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
                error = errno;
            } else {
                output.temporary.clear();
                ForgetTemporary();
            }
        }
    }
    if (error != 0) {
        DiscardOutput(output);
        // A signal that came meanwhile now ends the process, as it would
        // have before: the temporary file is gone and the target untouched.
        if (whole) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return WriteFailure(output, error);
    }
    return {};
}

void DiscardOutput(Output& output) {
    if (output.file != nullptr && output.file != stdout) std::fclose(output.file);
    if (output.file == stdout) std::fflush(stdout);
    output.file = nullptr;
    if (!output.temporary.empty()) {
        unlink(output.temporary.c_str());
        output.temporary.clear();
        ForgetTemporary();
    }
}

bool PrepareProcess() {
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            if (fd == STDOUT_FILENO) outputClosed = true;
            // open answers the lowest free descriptor: this one.
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) close(opened);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // Each frame allocates and frees the same blocks: the rasters, the
    // pictures, the compressed data (the encoder's tables are kept by each
    // thread, see LzwEncoder). glibc hands large freed blocks, and
    // freed memory at the top of a thread's heap, back to the system at
    // once, so that every frame paid a page fault per 4 KiB page again, and
    // the other threads a TLB flush (a tenth of a re-encoding run's time on
    // small frames). Freed memory is kept for the next frame instead: the
    // peak stays what the largest frames need.
    constexpr int kKeptBytes = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kKeptBytes);
    mallopt(M_TRIM_THRESHOLD, 2 * kKeptBytes);
#endif
    for (int signalNumber : kEndingSignals) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = RemoveTemporaryOnSignal;
        sigemptyset(&handler.sa_mask);
        sigaction(signalNumber, &handler, nullptr);
    }
    return outputClosed;
}

}  // namespace flipreel
