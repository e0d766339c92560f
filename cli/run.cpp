#include "cli/run.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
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

// Where an input was named: on the command line, or on a line of a list file.
struct Place {
    std::string list;  // empty: the command line
    int line = 0;
};

// The message of a failure, with the place of the input it concerns: the list
// file and line, then the input when the message does not name it.
std::string Located(const Error& error, const Place& place) {
    std::string text;
    if (!place.list.empty()) text = Format("%s:%d: ", ShownName(place.list).c_str(), place.line);
    if (!error.input.empty()) text += ShownName(error.input) + ": ";
    return text + error.message;
}

// What a pass does with each input file: its name, the settings in force and
// where it was named. A failure it answers is located already.
using InputVisitor = std::function<Status(const std::string& name, const Settings& settings, const Place& place)>;

// Visits every file named in a list file, one name per line. A line is taken
// whole; the line end (LF, or CR LF from files written on Windows) is not
// part of the name, and empty lines are skipped.
Status VisitListedFiles(const Step& step, const InputVisitor& visit) {
    std::FILE* list = std::fopen(step.name.c_str(), "r");
    if (list == nullptr) return ErrorF(ErrorCode::kCannotOpen, kMsgCannotReadList, ShownName(step.name).c_str(), std::strerror(errno));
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
            if (c == '\0') holdsNul = true;
            // No file name is longer than a path can be; a longer line is not
            // a name, and is not kept in memory.
            if (line.size() <= PATH_MAX) line.push_back(static_cast<char>(c));
            else tooLong = true;
        }
        more = c != EOF;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (tooLong || line.size() > PATH_MAX) {
            status = ErrorF(ErrorCode::kBadArgument, kMsgListLineTooLong, ShownName(step.name).c_str(), lineNumber, PATH_MAX);
        } else if (holdsNul) {
            status = ErrorF(ErrorCode::kBadArgument, kMsgListLineNul, ShownName(step.name).c_str(), lineNumber);
        } else if (!line.empty()) {
            status = visit(line, step.settings, Place{step.name, lineNumber});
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
Status VisitInputs(const CommandLine& commandLine, Progress* traces, const InputVisitor& visit) {
    for (const Step& step : commandLine.steps) {
        if (traces != nullptr && !step.traces.empty()) traces->Say(step.traces);
        Status status;
        if (step.kind == Step::Kind::kFile) {
            status = visit(step.name, step.settings, Place{});
        } else if (step.kind == Step::Kind::kList) {
            status = VisitListedFiles(step, visit);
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
// are, or to -1 when a list is left to the run.
Status CheckInputs(const CommandLine& commandLine, int& inputs) {
    std::string report;
    std::optional<ErrorCode> firstCode;  // the report's code: its first failure's
    int count = 0;
    bool counted = true;
    const InputVisitor check = [&](const std::string& name, const Settings&, const Place& place) {
        ++count;
        Status checked = CheckInput(name);
        if (!checked.ok()) {
            report += Located(checked.error(), place);
            if (!firstCode) firstCode = checked.error().code;
        }
        return Status{};
    };
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kFile) {
            static_cast<void>(check(step.name, step.settings, Place{}));
        } else if (step.kind == Step::Kind::kList && ReadOnce(step.name)) {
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

// A file read twice must be a regular file: a pipe or a terminal gives its
// bytes once.
Status CheckReadTwice(const std::string& name) {
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return ErrorF(ErrorCode::kBadArgument, kMsgPaletteNeedsFiles, ShownName(name).c_str());
    }
    return {};
}

// Where the inputs not yet done with were named. With several threads, an
// input's failure can come back while later inputs are read; it is told at
// its own place: that of the input numbered by how many were done before it.
class PendingPlaces {
public:
    void Add(const Place& place) { places_.push_back(place); }
    // The first done inputs are done with.
    void Done(int done) {
        for (; first_ < done; ++first_) places_.pop_front();
    }
    // The failure of the input after the first done ones, at its place.
    Error Locate(const Error& error, int done) const {
        const size_t index = static_cast<size_t>(done - first_);
        return index < places_.size() ? Error{error.code, Located(error, places_[index])} : error;
    }

private:
    std::deque<Place> places_;
    int first_ = 0;  // the number of the input at places_.front()
};

// The first pass over the inputs (all regular files): every input's colours,
// counted on threads; and, with changes, the colours each one changes
// pixels to (which the order of the table needs).
Status CountColours(const CommandLine& commandLine, PaletteBuilder& builder, bool changes) {
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kList) {
            Status status = CheckReadTwice(step.name);
            if (!status.ok()) return status;
        }
    }
    PendingPlaces places;
    Status status = VisitInputs(commandLine, nullptr, [&](const std::string& name, const Settings& settings,
                                                        const Place& place) -> Status {
        places.Add(place);
        Status added = CheckReadTwice(name);
        // The inputs before fail first.
        if (!added.ok()) {
            Status before = builder.Finish();
            if (!before.ok()) added = before;
        }
        if (added.ok()) {
            // Not comparing an input with the one before spares the count
            // and lets the threads count inputs without waiting for others.
            if (!changes) builder.SkipInput();
            added = builder.AddFile(name, settings.transparency);
        }
        if (!added.ok()) return places.Locate(added.error(), builder.inputs());
        places.Done(builder.inputs());
        return Status{};
    });
    if (!status.ok()) {
        // What the visits answer is located already. As for frames: the
        // inputs named before a list that fails fail first.
        Status before = builder.Finish();
        if (!before.ok()) return places.Locate(before.error(), builder.inputs());
        return status;
    }
    status = builder.Finish();
    if (!status.ok()) return places.Locate(status.error(), builder.inputs());
    return {};
}

// The first pass of -p: the colours of every input, made into one table.
Status BuildPalette(const CommandLine& commandLine, int threads, std::vector<Rgb>& palette) {
    // The table keeps free the entry the first transparency asked for
    // names (its index, or its colour's lowest entry).
    std::optional<Transparency> transparency;
    bool cropped = false;
    for (const Step& step : commandLine.steps) {
        if (step.settings.minimize || step.settings.transparentUnchanged) cropped = true;
        if (step.kind != Step::Kind::kOption && !transparency &&
            step.settings.transparency.mode != Transparency::Mode::kNone) {
            transparency = step.settings.transparency;
        }
    }
    PaletteBuilder builder(threads);
    Status status = CountColours(commandLine, builder, cropped);
    if (!status.ok()) return status;
    // The order of the table only pays when frames are cropped to what
    // changed: a crop whose colours lie at low indices takes shorter codes.
    // Whole frames code the same whatever the order.
    palette = builder.Build(false, cropped, transparency.value_or(Transparency{}));
    return {};
}

// Whether the frames are re-encoded with transparent patches from the first
// input on, and no option names an index of the first file's table (-trans
// INDEX, -b), whose colours a reordered table would move.
bool PatchesFromTheStart(const CommandLine& commandLine) {
    bool fromTheStart = false, first = true;
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kOption) continue;
        if (first) fromTheStart = step.settings.transparentUnchanged;
        first = false;
        if (step.settings.transparency.mode == Transparency::Mode::kIndex || step.settings.background) return false;
    }
    return fromTheStart;
}

// With -u from the start, when some input brings colours of its own: a table
// that holds exactly the colours of every input, ordered as -p orders its
// table for cropped frames, when they fit in one. Every frame then goes on
// the one global table, no colour changed and no local table needed. When
// they do not fit, the colours the most frames change pixels to: a frame's
// patch whose colours are all among them needs no local table (frames that
// each bring a dithered palette of 256 colours change to many of the same).
// A damaged input stops the pass (empty: the first file's table), and the
// run then reports it.
std::vector<Rgb> ExactTable(const std::vector<std::string>& names, int threads) {
    PaletteBuilder builder(threads);
    for (const std::string& name : names) {
        if (!builder.AddFile(name).ok()) return {};
    }
    if (!builder.Finish().ok()) return {};
    return builder.FitsOneTable() ? builder.Build(false, true) : builder.MostChangedColors();
}

// With -u from the start, the first file's colour table is reordered so that
// the frames' patches find their colours at low indices and take shorter
// codes (OrderByChanges). It needs a first pass over the
// inputs, so it is done only when they are all regular files; otherwise, or
// when the pass meets a damaged input (which the run then reports), the
// table stays as it is.
//
// The order pays when the frames are drawn from the first file's colours.
// At the first input with a table of its own (video turned into GIF,
// typically) this pass stops, and the table of every input's colours
// (ExactTable) replaces the first file's when they fit in one.
//
// The order only needs to know which colours changed pixels take, not how
// many frames in all: pairs of consecutive inputs, at most kOrderPairs of
// them spread evenly from the first input to the last, are counted, so
// that the pass costs a bounded number of decodes however many frames follow.
std::vector<Rgb> FirstTableByChanges(const CommandLine& commandLine, int threads) {
    constexpr size_t kOrderPairs = 256;
    for (const Step& step : commandLine.steps) {
        if (step.kind == Step::Kind::kList && !CheckReadTwice(step.name).ok()) return {};
    }
    std::vector<std::string> names;
    Status status = VisitInputs(commandLine, nullptr, [&](const std::string& name, const Settings&, const Place&) {
        names.push_back(name);
        return CheckReadTwice(name);
    });
    if (!status.ok() || names.empty()) return {};
    PaletteBuilder builder(threads);
    const size_t pairs = std::min(kOrderPairs, std::max<size_t>(1, names.size() - 1));
    size_t next = 0;  // the first input not yet counted
    for (size_t pair = 0; pair < pairs && builder.AllOnFirstTable(); ++pair) {
        // Spread from the first input to the last.
        const size_t first = pair * (names.size() - 1) / pairs;
        if (first > next) builder.SkipInput();  // not compared with an input further back
        for (size_t i = std::max(first, next); i <= first + 1 && i < names.size(); ++i) {
            if (!builder.AddFile(names[i]).ok()) return {};
        }
        next = first + 2;
    }
    if (!builder.Finish().ok()) return {};
    if (!builder.AllOnFirstTable()) return ExactTable(names, threads);
    return builder.FirstTableByChanges();
}

// The threads to re-encode with: -j's, or 0, which the library takes as one
// per core. Debug traces come from deep inside the making of a frame, so a
// run that asks for them makes one frame at a time; progress messages (-v)
// come in order from the animation on any number.
int Threads(const CommandLine& commandLine) {
    for (const Step& step : commandLine.steps) {
        if (step.settings.debugLevel > 0) return 1;
    }
    return commandLine.threads.value_or(0);
}

// Runs the steps into the animation and finishes it.
Status Assemble(Animation& animation, const CommandLine& commandLine, const std::vector<Rgb>& palette,
                Output& output, Progress& progress) {
    const int threads = Threads(commandLine);
    PendingPlaces unwritten;
    bool firstInput = true;
    int reached = 0;
    Status status = VisitInputs(commandLine, &progress, [&](const std::string& name, const Settings& settings,
                                                       const Place& place) -> Status {
        Settings shared = settings;
        shared.threads = threads;
        shared.quiet = commandLine.quiet;
        if (!palette.empty()) {
            // Every frame is remapped onto the shared table, which the
            // first frame brings.
            shared.globmap = true;
            shared.closeColors = true;
            if (firstInput) shared.palette = palette;
        }
        firstInput = false;
        // -u keeps every colour; -p, whose table is the point, remaps onto it.
        if (shared.transparentUnchanged && !commandLine.sharedPalette) shared.exactColors = true;
        unwritten.Add(place);
        progress.Show(++reached);
        Status added = animation.AddFile(name, shared);
        StartWriteback(output);
        if (!added.ok()) return unwritten.Locate(added.error(), animation.frames());
        unwritten.Done(animation.frames());
        return {};
    });
    if (!status.ok()) {
        // A failure met between inputs (a list that cannot be read) comes
        // after the frames named before it, whatever the threads.
        Status before = animation.WriteFramesInProgress();
        if (!before.ok()) return unwritten.Locate(before.error(), animation.frames());
        return status;
    }
    status = animation.Finish(commandLine.comment);
    if (!status.ok()) return unwritten.Locate(status.error(), animation.frames());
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

    const bool toStandardOutput = !commandLine.output || *commandLine.output == "-";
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
    int inputs = 0;
    Status status = CheckInputs(commandLine, inputs);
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
    Animation animation(output.file, [&progress](const std::string& text) { progress.Say(text); });
    try {
        std::vector<Rgb> palette;
        if (commandLine.sharedPalette) {
            status = BuildPalette(commandLine, Threads(commandLine), palette);
        } else if (PatchesFromTheStart(commandLine)) {
            palette = FirstTableByChanges(commandLine, Threads(commandLine));
        }
        if (status.ok()) status = Assemble(animation, commandLine, palette, output, progress);
    } catch (const std::bad_alloc&) {
        // Working memory is small and fixed, but a frame's raster may still
        // not fit.
        status = Error{ErrorCode::kNoMemory, kMsgNoMemory};
    }
    if (status.ok()) status = CommitOutput(output);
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
