#include "cli/run.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "cli/messages.h"
#include "cli/command_line.h"
#include "cli/output.h"
#include "flipreel/flipreel.h"

namespace flipreel {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void Say(const std::string& text) { std::fputs(text.c_str(), stderr); }

// How far the run is, in one line on a terminal: shown once the run has
// taken a second, written over a few times a second, and cleared before any
// other text and at the end.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // total: the inputs, or -1 when not known.
    Progress(bool enabled, int total) : enabled_(enabled), total_(total), start_(Clock::now()) {}
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The run has reached its input number reached.
    void Show(int reached) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        if (now - start_ < kDelay || (shown_ && now - last_ < kInterval)) return;
        last_ = now;
        shown_ = true;
        const std::string text = total_ > 0 ? Format(kMsgProgressOf, reached, total_) : Format(kMsgProgress, reached);
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    void Clear() {
        if (shown_) std::fputs(kMsgProgressClear, stderr);
        shown_ = false;
    }

    // Says text on a line of its own.
    void Say(const std::string& text) {
        Clear();
        std::fputs(text.c_str(), stderr);
    }

private:
    static constexpr std::chrono::seconds kDelay{1};
    static constexpr std::chrono::milliseconds kInterval{100};
    const bool enabled_;
    const int total_;
    const Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

// The message of a failure, with the place of the input it concerns: the list
// file and line, then the input when the message does not name it. A write
// error concerns the output, whichever input was being made.
std::string Located(const Error& error) {
    if (error.code == ErrorCode::kWrite) return error.message;
    std::string text;
    if (!error.place.empty()) text = error.place + ": ";
    if (!error.input.empty()) text += ShownName(error.input) + ": ";
    return text + error.message;
}

// The library's failure in the command line's words: under -p, the one bad
// argument that names an input is the table's need to read it twice, which
// the option's word says best.
Error Worded(Error error, const CommandLine& commandLine) {
    if (error.code == ErrorCode::kBadArgument && commandLine.sharedPalette && !error.input.empty()) {
        error.message = Format(kMsgOptionPaletteNeedsFiles, ShownName(error.input).c_str());
        error.input.clear();
    }
    return error;
}

// What a walk does with each input file: its name, the frame options in
// force and where it was named (empty: on the command line; otherwise the
// list file and line). A failure it answers is located already.
using InputVisitor =
    std::function<Status(const std::string& name, const FrameOptions& frame, const std::string& place)>;

// Visits every file named in a list file, one name per line. A line is taken
// whole; the line end (LF, or CR LF from files written on Windows) is not
// part of the name, and empty lines are skipped. No file name is longer than
// a path can be, nor holds a NUL byte: the reading stops at the first line
// that does, which is not read to its end (it may have none: /dev/zero).
Status VisitListedFiles(const Step& step, const InputVisitor& visit) {
    std::FILE* list = std::fopen(step.name.c_str(), "r");
    if (list == nullptr) return ErrorF(ErrorCode::kCannotOpen, kMsgCannotReadList, ShownName(step.name).c_str(), std::strerror(errno));
    // The longest line kept: a path and the CR of a CR LF line end.
    constexpr size_t kLongestLine = PATH_MAX + 1;
    Status status;
    std::string line;
    int lineNumber = 0;
    bool more = true;
    bool tooLong = false, holdsNul = false;
    while (more && status.ok()) {
        line.clear();
        tooLong = holdsNul = false;
        ++lineNumber;
        int c;
        while ((c = std::getc(list)) != EOF && c != '\n') {
            holdsNul = c == '\0';
            tooLong = line.size() == kLongestLine;
            if (holdsNul || tooLong) break;
            line.push_back(static_cast<char>(c));
        }
        more = c != EOF;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (tooLong || line.size() > PATH_MAX) {
            status = ErrorF(ErrorCode::kBadArgument, kMsgListLineTooLong, ShownName(step.name).c_str(), lineNumber, PATH_MAX);
        } else if (holdsNul) {
            status = ErrorF(ErrorCode::kBadArgument, kMsgListLineNul, ShownName(step.name).c_str(), lineNumber);
        } else if (!line.empty()) {
            status = visit(line, step.frame, Format("%s:%d", ShownName(step.name).c_str(), lineNumber));
        }
    }
    if (status.ok() && std::ferror(list)) {
        status = ErrorF(ErrorCode::kRead, kMsgReadError, ShownName(step.name).c_str(), std::strerror(errno != 0 ? errno : EIO));
    }
    std::fclose(list);
    return status;
}

// Visits every input file of the command line in order; traces, when asked
// for, print as the walk reaches them.
// A stream of frames (standard input, "-") goes to stream, when given.
Status VisitInputs(const CommandLine& commandLine, Progress* traces, const InputVisitor& visit,
                   const std::function<Status(const FrameOptions& frame)>& stream = {}) {
    for (const Step& step : commandLine.steps) {
        if (traces != nullptr && !step.traces.empty()) traces->Say(step.traces);
        Status status;
        if (step.kind == Step::Kind::kFile) {
            status = visit(step.name, step.frame, {});
        } else if (step.kind == Step::Kind::kList) {
            status = VisitListedFiles(step, visit);
        } else if (step.kind == Step::Kind::kStream && stream) {
            status = stream(step.frame);
        }
        if (!status.ok()) return status;
    }
    return {};
}

// Whether a file gives its bytes only once (a pipe, a terminal, a device):
// it is read only when the run reaches it.
bool ReadOnce(const std::string& name) {
    struct stat info;
    return stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Before the first frame is made: every input named on the command line and
// in the list files can be opened and starts as a GIF file. Every one that
// cannot is reported, each at its place, in one message, so that one run
// finds every slip. A list read only once is left to the run, and so are
// the inputs read only once (CheckInput). inputs is set to how many there
// are, or to -1 when a list is left to the run. An input that is the file
// the output replaces (output, when set, by its device and inode: the same
// name, a link, or a path through other folders) may hold one image only:
// the new animation keeps only the first, so replacing it would lose the rest.
Status CheckInputs(const CommandLine& commandLine, const std::optional<struct stat>& output, int& inputs) {
    std::string report;
    std::optional<ErrorCode> firstCode;  // the report's code: its first failure's
    int count = 0;
    bool counted = true;
    const InputVisitor check = [&](const std::string& name, const FrameOptions&, const std::string& place) {
        ++count;
        struct stat info;
        Status checked = CheckInput(name);
        if (checked.ok() && output && stat(name.c_str(), &info) == 0 && info.st_dev == output->st_dev &&
            info.st_ino == output->st_ino) {
            checked = CheckReplacedInput(name);
        }
        if (!checked.ok()) {
            Error error = checked.error();
            error.place = place;
            report += Located(error);
            if (!firstCode) firstCode = checked.error().code;
        }
        return Status{};
    };
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kFile) {
            static_cast<void>(check(step.name, step.frame, {}));
        } else if (step.kind == Step::Kind::kStream || (step.kind == Step::Kind::kList && ReadOnce(step.name))) {
            counted = false;
        } else if (step.kind == Step::Kind::kList) {
            Status status = VisitListedFiles(step, check);
            if (!status.ok()) {
                report += status.error().message;
                if (!firstCode) firstCode = status.error().code;
            }
        }
    }
    inputs = counted ? count : -1;
    if (firstCode) return Error{*firstCode, report};
    return {};
}

// Standard input, when it is a stream of frames, or the first list file that
// gives its names only once (a pipe, a terminal):
// the inputs cannot then be walked twice. Empty when there is none.
std::string ListReadOnce(const CommandLine& commandLine) {
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kStream) return kStandardInputName;
        struct stat info;
        if (step.kind == Step::Kind::kList && stat(step.name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return step.name;
        }
    }
    return {};
}

// The threads to re-encode with: -j's, or 0, which the library takes as one
// per core. Debug traces come from deep inside the making of a frame, and
// the traces of the options are said as the walk reaches them, so a run that
// asks for them makes one frame at a time; progress messages (-v) come in
// order from the animation on any number.
int Threads(const CommandLine& commandLine) {
    for (const Step& step : commandLine.steps) {
        if (step.frame.debugLevel > 0) return 1;
    }
    return commandLine.threads.value_or(0);
}

// The animation's options from the command line.
AnimationOptions Options(const CommandLine& commandLine) {
    AnimationOptions options;
    options.loopCount = commandLine.loopCount;
    options.background = commandLine.background;
    options.comment = commandLine.comment;
    if (commandLine.sharedPalette) options.palette = PaletteSource::kAllFrames;
    options.threads = Threads(commandLine);
    if (commandLine.memoryMiB) options.memoryMiB = *commandLine.memoryMiB;
    options.quiet = commandLine.quiet;
    return options;
}

// Runs the steps into the animation, which walks them twice when its options
// need a first pass, and finishes it. Traces and progress come with the walk
// that makes the frames.
Status Assemble(Animation& animation, const CommandLine& commandLine, Output& output, Progress& progress) {
    int reached = 0;
    const InputWalk walk = [&](const InputAdder& add, bool firstPass) {
        return VisitInputs(commandLine, firstPass ? nullptr : &progress,
                           [&](const std::string& name, const FrameOptions& frame, const std::string& place) {
                               if (firstPass) return add(name, frame, place);
                               progress.Show(++reached);
                               Status added = add(name, frame, place);
                               StartWriteback(output);
                               return added;
                           },
                           [&](const FrameOptions& frame) {
                               // Standard input is read once: never in a first pass.
                               if (firstPass) return Status{};
                               progress.Show(++reached);
                               Status added = animation.AddStream(stdin, kStandardInputName, frame);
                               StartWriteback(output);
                               return added;
                           });
    };
    Status status = animation.AddInputs(walk, ListReadOnce(commandLine));
    if (status.ok()) status = animation.Finish();
    if (!status.ok()) return Error{status.error().code, Located(Worded(status.error(), commandLine))};
    return {};
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, bool outputClosed) {
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    const CommandLine::Action action = parsed.commandLine.action;
    // Help and the version are answers of their own: no banner, no warning.
    const bool answer = !parsed.error && (action == CommandLine::Action::kHelp || action == CommandLine::Action::kVersion);
    if (!parsed.quiet && !answer) {
        Say(Format(kBannerFormat, kVersion));
        Say(parsed.warnings);
    }
    if (parsed.error) {
        Say(parsed.error->message);
        if (parsed.error->showUsage) Say(UsageText());
        return kFailure;
    }
    const CommandLine& commandLine = parsed.commandLine;
    switch (commandLine.action) {
    case CommandLine::Action::kUsage:
        Say(UsageText());
        return kSuccess;
    case CommandLine::Action::kHelp:
        std::fputs(HelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    case CommandLine::Action::kVersion:
        std::printf(kVersionFormat, kVersion);
        return std::fflush(stdout) == 0 ? kSuccess : kFailure;
    case CommandLine::Action::kRun:
        break;
    }

    // -o /dev/stdout is standard output by another name.
    const bool toStandardOutput = !commandLine.output || *commandLine.output == "-" ||
                                  NamedDescriptor(*commandLine.output) == STDOUT_FILENO;
    struct stat target;
    if (commandLine.outputMisreadFrom && !toStandardOutput && stat(commandLine.output->c_str(), &target) == 0) {
        // Another tool's option that the letter rule reads as -output
        // (-optimize a.gif b.gif) would replace a file the user most
        // likely meant as an input.
        const std::string name = ShownName(*commandLine.output);
        Say(Format(kMsgMisreadOutputExists, ShownName(*commandLine.outputMisreadFrom).c_str(), name.c_str(),
                   name.c_str()));
        return kFailure;
    }
    if (toStandardOutput && isatty(STDOUT_FILENO)) {
        Say(kMsgOutputIsTerminal);
        return kFailure;
    }
    if (toStandardOutput && outputClosed) {
        // Written to the /dev/null that took its place, the animation would
        // be lost with status 0.
        Say(kMsgOutputIsClosed);
        return kFailure;
    }
    // The regular file the output would replace, if one stands there.
    std::optional<struct stat> replaced;
    if (!toStandardOutput && stat(commandLine.output->c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        replaced = target;
    }
    int inputs = 0;
    Status status = CheckInputs(commandLine, replaced, inputs);
    if (!status.ok()) {
        Say(status.error().message);
        return kFailure;
    }
    Output output;
    status = OpenOutput(commandLine.output, output);
    if (!status.ok()) {
        Say(status.error().message);
        return kFailure;
    }
    Progress progress(!commandLine.quiet && isatty(STDERR_FILENO), inputs);
    Animation animation([&output](const uint8_t* bytes, size_t size) { return WriteOutput(output, bytes, size); },
                        Options(commandLine), [&progress](const std::string& text) { progress.Say(text); });
    try {
        status = Assemble(animation, commandLine, output, progress);
    } catch (const std::bad_alloc&) {
        // Working memory is small and fixed, but a frame's raster may still
        // not fit.
        status = Error{ErrorCode::kNoMemory, kMsgNoMemory};
    }
    if (status.ok()) status = CommitOutput(output);
    if (!status.ok() && status.error().code == ErrorCode::kWrite) status = OutputWriteError(output, status.error());
    if (!status.ok()) {
        // Standard output keeps what was made (and the warnings of the
        // frames made are told before the error); a temporary file goes.
        animation.FlushWritten();
        progress.Say(status.error().message);
        DiscardOutput(output);
        return kFailure;
    }
    progress.Clear();
    if (!commandLine.quiet) Say(Format(kMsgProcessed, animation.frames()));
    return kSuccess;
}

}  // namespace flipreel
