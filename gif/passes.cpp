// The run's policy over its inputs. A frame's mode says which steps make it
// (remap, crop, transparent patches, every colour kept); a table built or
// given makes every frame remapped onto it. Two options need to see every
// input before the first frame is written, and so a first pass over a walk
// of the inputs (Animation::AddInputs):
// - a table from every frame's colours (PaletteSource::kAllFrames): each
//   input is decoded and counted (PaletteBuilder, on threads), and the
//   pixels of the first PNGs are kept for the second pass (DecodedPngs);
// - the first table ordered for patches (orderForPatches): the colours that
//   patches change to take the first entries, and with them short codes.
//
// The first walk keeps each input's name, options and place, and stops at
// an input that cannot be read twice (a pipe, a terminal, a device). The
// counting then goes over what it kept, so the failures of the inputs named
// before such an input come first, as they would in the run itself.
#include "gif/passes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/log.h"
#include "gif/messages.h"
#include "gif/palette_builder.h"
#include "gif/pixels.h"
#include "png/frames.h"

namespace flipreel {

namespace {

// An input the first walk named.
struct NamedInput {
    std::string path;
    FrameOptions options;
    std::string place;
    InputStamp stamp;
};

std::vector<InputStamp> Stamps(const std::vector<NamedInput>& inputs) {
    std::vector<InputStamp> stamps;
    for (const NamedInput& input : inputs) stamps.push_back(input.stamp);
    return stamps;
}

bool SameFile(const InputStamp& a, const InputStamp& b) {
    return a.path == b.path && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// A file read twice must be a regular file: a pipe or a terminal gives its
// bytes once.
Status CheckReadTwice(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Error{ErrorCode::kBadArgument, kMsgPaletteNeedsFiles, path};
    }
    return {};
}

// Walks the inputs once and keeps them, up to the first that is not a
// regular file (whose failure, placed, it answers) or to the walk's own
// failure. With onlyPatches, a first input made without patches ends the
// walk at once, as success.
Status NameInputs(const InputWalk& walk, std::vector<NamedInput>& inputs, bool onlyPatches = false) {
    bool stopped = false;
    Status status = walk(
        [&](const std::string& path, const FrameOptions& options, const std::string& place) -> Status {
            Status readable = CheckReadTwice(path);
            if (!readable.ok()) return Placed(readable.error(), place);
            inputs.push_back(NamedInput{path, options, place, StampOf(path)});
            if (onlyPatches && inputs.size() == 1 && options.mode != FrameMode::kPatches) {
                stopped = true;
                return Error{ErrorCode::kNoFrames, {}};  // only ends the walk
            }
            return {};
        },
        true);
    return stopped ? Status{} : status;
}

// How an input's frame dithers, and where it stands: a PNG's pixels of
// partial alpha count where the frame will show them.
DitherPlace DitherOf(const FrameOptions& options) {
    return DitherPlace{options.dither, options.offsetX, options.offsetY};
}

bool Cropped(const FrameOptions& options) {
    return options.mode == FrameMode::kMinimize || options.mode == FrameMode::kPatches;
}

// A table that holds exactly the colours of every input, ordered as the
// table of every frame is ordered for cropped frames, when they fit in one.
// Every frame then goes on the one global table, no colour changed and no
// local table needed. When they do not fit, the colours the most frames
// change pixels to: a frame's patch whose colours are all among them needs
// no local table (frames that each bring a dithered palette of 256 colours
// change to many of the same). A damaged input stops the pass (empty: the
// first file's table), and the run then reports it.
std::vector<Rgb> ExactTable(const std::vector<NamedInput>& inputs, int threads) {
    PaletteBuilder builder(threads);
    for (const NamedInput& input : inputs) {
        if (!builder.AddFile(input.path, {}, DitherOf(input.options)).ok()) return {};
    }
    if (!builder.Finish().ok()) return {};
    return builder.FitsOneTable() ? builder.Build(false, true) : builder.MostChangedColors();
}

}  // namespace

InputStamp StampOf(const std::string& path) {
    InputStamp stamp;
    stamp.path = path;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return stamp;
}

Status CheckSameInput(const std::vector<InputStamp>& first, size_t index, const std::string& path) {
    if (index >= first.size()) {
        return ErrorF(ErrorCode::kRead, kMsgInputAdded, ShownName(path).c_str());
    }
    if (first[index].path != path) {
        return ErrorF(ErrorCode::kRead, kMsgInputRenamed, ShownName(path).c_str(),
                      ShownName(first[index].path).c_str());
    }
    if (!SameFile(StampOf(path), first[index])) return ErrorF(ErrorCode::kRead, kMsgInputChanged, ShownName(path).c_str());
    return {};
}

Status CheckNoInputLeftOut(const std::vector<InputStamp>& first, size_t count) {
    if (count < first.size()) return ErrorF(ErrorCode::kRead, kMsgInputLeftOut, ShownName(first[count].path).c_str());
    return {};
}

bool AllPngFiles(const InputWalk& walk) {
    bool all = true, any = false;
    (void)walk(
        [&](const std::string& path, const FrameOptions&, const std::string&) -> Status {
            struct stat info;
            uint8_t head[kPngSignatureSize] = {};
            std::FILE* file = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? std::fopen(path.c_str(), "rb")
                                                                                        : nullptr;
            const size_t got = file != nullptr ? std::fread(head, 1, sizeof head, file) : 0;
            if (file != nullptr) std::fclose(file);
            any = true;
            all = IsPngSignature(head, got);
            return all ? Status{} : Error{ErrorCode::kNoFrames, {}};  // only ends the walk
        },
        true);
    return any && all;
}

Error Placed(Error error, const std::string& place) {
    if (error.place.empty()) error.place = place;
    return error;
}

Settings MakeSettings(const AnimationOptions& animation, const FrameOptions& frame, const SharedTable& table) {
    Settings settings;
    settings.delay = frame.delay;
    settings.disposal = frame.disposal;
    settings.transparency = frame.transparency;
    settings.offsetX = frame.offsetX;
    settings.offsetY = frame.offsetY;
    settings.dither = frame.dither;
    settings.verbose = frame.verbose;
    settings.debugLevel = frame.debugLevel;
    settings.globmap = frame.mode != FrameMode::kCopy;
    settings.minimize = Cropped(frame);
    settings.transparentUnchanged = frame.mode == FrameMode::kPatches;
    if (!table.colors.empty()) {
        // Every frame is remapped onto the animation's table, which the
        // first frame brings.
        settings.globmap = true;
        settings.closeColors = true;
        settings.palette = table.colors;
    }
    // Patches keep every colour; a table built or given, which is the
    // point, is remapped onto.
    settings.exactColors = settings.transparentUnchanged && !table.approximate;
    // A table the animation chose for PNG frames by default, or a frame's
    // own, serves where the frames' colours do not fit: a patch whose
    // colours fit keeps them. A table asked for (-p) or given is every
    // frame's.
    settings.exactPatches = settings.transparentUnchanged &&
                            (table.colors.empty() || (table.approximate && animation.palette == PaletteSource::kAuto));
    settings.loopCount = animation.loopCount;
    settings.background = animation.background;
    settings.threads = animation.threads;
    settings.memoryMiB = animation.memoryMiB;
    settings.quiet = animation.quiet;
    return settings;
}

namespace {

// The frames whose own tables TableOfAllFrames measures, at most.
constexpr size_t kOwnTableSamples = 8;

}  // namespace

size_t DecodedPngsBudget(int64_t memoryMiB) {
    constexpr int64_t kBytesPerMiB = int64_t{1} << 20;
    constexpr int64_t kShare = 4;  // of the memory for the frames in progress
    const int64_t share = std::max<int64_t>(memoryMiB, 0) * kBytesPerMiB / kShare;
    return static_cast<size_t>(std::min(kDecodedPngsMiB * kBytesPerMiB, share));
}

Status TableOfAllFrames(const InputWalk& walk, const std::string& readOnce, int threads, bool mayFollowFrames,
                        std::vector<Rgb>& table, std::vector<InputStamp>& stamps, DecodedPngs& kept) {
    if (!readOnce.empty()) return Error{ErrorCode::kBadArgument, kMsgPaletteNeedsFiles, readOnce};
    std::vector<NamedInput> inputs;
    const Status named = NameInputs(walk, inputs);
    // The order of the table only pays when frames are cropped to what
    // changed: a crop whose colours lie at low indices takes shorter codes.
    // Whole frames code the same whatever the order.
    const bool cropped = std::any_of(inputs.begin(), inputs.end(),
                                     [](const NamedInput& input) { return Cropped(input.options); });
    // The table keeps free the entry the first transparency asked for
    // names (its index, or its colour's lowest entry).
    std::optional<Transparency> transparency;
    for (const NamedInput& input : inputs) {
        if (!transparency && input.options.transparency.mode != Transparency::Mode::kNone) {
            transparency = input.options.transparency;
        }
    }
    // Tables may follow the frames only where every frame is a patch over
    // the one before, whose unchanged pixels keep their colours whatever
    // the tables: a frame written whole in a new table would flicker. Nor
    // where frames are dithered, which hides one table's bands: tables that
    // follow dithered gradients cost half as many bytes again.
    const bool follow = mayFollowFrames && std::all_of(inputs.begin(), inputs.end(), [](const NamedInput& input) {
                            return input.options.mode == FrameMode::kPatches && input.options.dither == Dither::kNone;
                        });
    // A frame's own table is measured on at most kOwnTableSamples frames
    // spread evenly from the first: its error drifts slowly along an
    // animation, and a quantisation of every frame would cost a third of
    // the run.
    const size_t every = std::max<size_t>(1, (inputs.size() + kOwnTableSamples - 1) / kOwnTableSamples);
    // One table serves when it shows the frames within the bound a table
    // kept from frame to frame is held to (TableLink), measured against the
    // tables the frames would make of their own colours: colours that drift
    // (smooth gradients, fades) spread one table too thin, and each frame
    // is better shown by the table that follows it.
    auto serves = [](double oneTableError, double ownError) {
        return oneTableError <= kKeptErrorGrowth * ownError + kKeptErrorSlack;
    };
    // The sampled frames alone are counted first: where one table of their
    // colours already fails them, one table of every frame's fails too, and
    // the pass over every frame, whose table would go unused, is left out.
    // Otherwise (or when a sampled frame fails: the pass over every frame
    // then finds the first failure) every frame is counted, and its table
    // measured against the sampled frames' own tables.
    std::optional<double> ownError;
    if (follow && named.ok()) {
        PaletteBuilder probe(threads);
        probe.MeasureOwnTables(true);
        bool probed = true;
        for (size_t i = 0; i < inputs.size() && probed; i += every) {
            probe.SkipInput();
            probed = probe.AddFile(inputs[i].path, inputs[i].options.transparency, DitherOf(inputs[i].options)).ok();
        }
        if (probed && probe.Finish().ok()) {
            ownError = probe.OwnTablesError();
            if (!serves(probe.ErrorOf(probe.Build(false, false, transparency.value_or(Transparency{}))), *ownError)) {
                table.clear();
                stamps = Stamps(inputs);
                return {};
            }
        }
    }
    PaletteBuilder builder(threads);
    builder.KeepPixels(&kept);
    size_t number = 0;
    // A failure comes back, with threads, at a later input: it is the
    // failure of the input after those counted.
    auto place = [&](const Status& status) {
        const size_t index = static_cast<size_t>(builder.inputs());
        return index < inputs.size() ? Placed(status.error(), inputs[index].place) : status.error();
    };
    for (const NamedInput& input : inputs) {
        // Not comparing an input with the one before spares the count and
        // lets the threads count inputs without waiting for others.
        if (!cropped) builder.SkipInput();
        if (follow && !ownError) builder.MeasureOwnTables(number++ % every == 0);
        Status added = builder.AddFile(input.path, input.options.transparency, DitherOf(input.options));
        if (!added.ok()) return place(added);
    }
    Status counted = builder.Finish();
    if (!counted.ok()) return place(counted);
    // The inputs named before a failure of the walk fail first.
    if (!named.ok()) return named;
    table = builder.Build(false, cropped, transparency.value_or(Transparency{}));
    stamps = Stamps(inputs);
    if (follow && !serves(builder.ErrorOf(table), ownError.value_or(builder.OwnTablesError()))) table.clear();
    return {};
}

// The order only needs to know which colours changed pixels take, not how
// many frames in all: pairs of consecutive inputs, at most kOrderPairs of
// them spread evenly from the first input to the last, are counted, so that
// the pass costs a bounded number of decodes however many frames follow.
// The order pays when the frames are drawn from the first file's colours; at
// the first input with a table of its own (video turned into GIF, typically)
// the counting stops, and the table of every input's colours (ExactTable)
// replaces the first file's when they fit in one.
std::vector<Rgb> TableForPatches(const InputWalk& walk, const std::string& readOnce, int threads,
                                 bool backgroundGiven, std::vector<InputStamp>& stamps) {
    constexpr size_t kOrderPairs = 256;
    if (!readOnce.empty() || backgroundGiven) return {};
    std::vector<NamedInput> inputs;
    // The walk stops at once when the first input is not made with patches.
    const Status named = NameInputs(walk, inputs, true);
    if (!named.ok() || inputs.empty() || inputs.front().options.mode != FrameMode::kPatches) return {};
    // A transparent index names an entry of the first table, whose colour
    // a reordered table would move.
    for (const NamedInput& input : inputs) {
        if (input.options.transparency.mode == Transparency::Mode::kIndex) return {};
    }
    PaletteBuilder builder(threads);
    const size_t pairs = std::min(kOrderPairs, std::max<size_t>(1, inputs.size() - 1));
    size_t next = 0;  // the first input not yet counted
    for (size_t pair = 0; pair < pairs && builder.AllOnFirstTable(); ++pair) {
        // Spread from the first input to the last.
        const size_t first = pair * (inputs.size() - 1) / pairs;
        if (first > next) builder.SkipInput();  // not compared with an input further back
        for (size_t i = std::max(first, next); i <= first + 1 && i < inputs.size(); ++i) {
            if (!builder.AddFile(inputs[i].path, {}, DitherOf(inputs[i].options)).ok()) return {};
        }
        next = first + 2;
    }
    if (!builder.Finish().ok()) return {};
    const std::vector<Rgb> table =
        builder.AllOnFirstTable() ? builder.FirstTableByChanges() : ExactTable(inputs, threads);
    if (!table.empty()) stamps = Stamps(inputs);
    return table;
}

}  // namespace flipreel
