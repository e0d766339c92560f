// Assembling the animation: each input becomes one frame. Its logical screen
// is read (and, for the first input, written), the blocks up to its first
// image are skipped, and the image is passed through byte for byte or
// decoded, remapped, cropped and encoded again. Only the first image of an
// input is used.
//
// A frame is made whole in memory (with the first one, the screen it
// brings) before any of it reaches the output, so that an input that fails
// leaves the animation as it was; until a frame is made, each input is the
// first. Only a write error ends the animation.
//
// With worker threads, the inputs are still read here, one after the other;
// the image data of a frame to be re-encoded is read into memory, and its
// decoding, remapping, cropping and compression run on a worker, into
// memory, while the next inputs are read. So does the check of a frame
// copied through (its header and image data read into memory here, its
// codes walked there), which takes about as long as reading the frame.
// Finished frames are written
// strictly in order, with the messages each one gave, so the output and the
// messages are the same as without workers; a frame that failed there is
// left out in its turn (see WriteOldest). Only the crop looks at another frame (the previous picture); a
// worker waits for that picture, which its frame's worker hands over as soon
// as it is remapped. Workers take frames in order, so the one waited for is
// always under way. A window of 2 x threads frames bounds the memory, and so
// does a budget (Settings::memoryMiB): a frame waits to be handed over while
// the frames in progress and it would take more.
//
// With transparent patches, the last frame written is held back until the
// next one is made: an input that shows the same picture as the frame before
// is then merged into it, its delay added to that frame's, instead of being
// written as a one-pixel frame.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <new>

#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "gif/frame_plan.h"
#include "gif/input.h"
#include "gif/passes.h"
#include "gif/pipeline.h"
#include "gif/pixels.h"
#include "gif/workers.h"
#include "png/frames.h"

namespace flipreel {

namespace {

// A frame being re-encoded is reckoned at this many bytes a pixel: its
// raster, which becomes its picture, and the picture before it, which a
// crop compares it with (or the alternatives of close colours); a frame
// from RGBA pixels that keeps its sources (KeepsSources) adds a word a
// pixel for them, one for the sources of the picture before, and a byte
// for its raster as made, kept aside where it takes a table of the colours
// it draws (KeepDrawnColors).
constexpr int64_t kBytesPerPixelInProgress = 2;
constexpr int64_t kSourceBytesPerPixel = 2 * sizeof(uint32_t) + 1;
constexpr int64_t kBytesPerMiB = int64_t{1} << 20;

// What a frame warns of besides its colours (FramePlan::colorError), noted
// as its input is read and counted once the frame is written.
struct FrameWarnings {
    bool beyondScreen = false;  // it reaches beyond the logical screen
    bool moreImages = false;    // its input holds more than one image
    int64_t missingPixels = 0;  // its image data ends this many pixels before the frame is whole
};

// A frame made on a worker thread.
struct FrameJob {
    FramePlan plan;
    Settings settings;
    FirstFile first;
    std::vector<uint8_t> data;                    // its image data, until decoded or copied
    // A frame copied through: bytes hold its header, headerSize bytes, and
    // its image data as read, which is checked there; what reading its
    // input met comes after what the check finds, as it does when the frame
    // is copied at once.
    bool copied = false;
    size_t headerSize = 0;
    Status readStatus;
    RasterMaker make;                             // or, for a frame from pixels, what makes its raster
    // Its picture once made, and the one it was cropped against: when a
    // frame before it fails, it is cropped again against the last frame
    // taken (see WriteOldest).
    PicturePtr made;
    PicturePtr against;
    MadeColors asMade;                            // its raster and table before KeepDrawnColors changed them
    std::string messages;                         // everything it says, in order
    FrameWarnings warnings;
    MessageSink sink;                             // appends to messages
    std::vector<uint8_t> bytes;                   // the frame as written
    Written written;                              // what it tells the writer
    int64_t memory = 0;                           // what it is reckoned to take, in bytes
    bool sources = false;                         // its picture keeps its sources
    // Hands on its picture; ordered.previous is the picture it is cropped
    // against.
    OrderedPart<PicturePtr> ordered;
};
using FrameJobs = OrderedJobs<FrameJob, PicturePtr>;

// What a frame of rect's size is reckoned to take while it is re-encoded,
// besides its image data (see Settings::memoryMiB), with its sources when
// it keeps them.
int64_t FrameMemory(const Rect& rect, bool sources = false) {
    const int64_t perPixel = kBytesPerPixelInProgress + (sources ? kSourceBytesPerPixel : 0);
    return perPixel * int64_t{rect.width} * int64_t{rect.height};
}

// A frame that alone needs more than the settings allow is refused, before
// any of it is read; one beyond kMaxReencodePixels is refused as it is
// decoded, for its size.
Status CheckFrameMemory(const Rect& rect, const Settings& settings, const std::string& name, bool sources = false) {
    const int64_t memory = FrameMemory(rect, sources);
    if (int64_t{rect.width} * rect.height > kMaxReencodePixels || memory <= settings.memoryMiB * kBytesPerMiB) {
        return {};
    }
    return Error{ErrorCode::kFrameOutOfRange,
                 Format(kMsgFrameOverMemory, rect.width, rect.height,
                        static_cast<long long>((memory + kBytesPerMiB - 1) / kBytesPerMiB),
                        static_cast<long long>(settings.memoryMiB)),
                 name};
}

// Settings no frame can be made with.
Status CheckSettings(const Settings& settings) {
    if (settings.threads < 0) return ErrorF(ErrorCode::kBadArgument, kMsgBadThreads, settings.threads);
    if (settings.memoryMiB < 1) {
        return ErrorF(ErrorCode::kBadArgument, kMsgBadMemory, static_cast<long long>(settings.memoryMiB));
    }
    return {};
}

// Makes the raster of a frame from pixels; its colours then decide, as an
// input image's table does, whether it needs a table of its own.
Status MakePixelRaster(const RasterMaker& make, FramePlan& plan, const FirstFile& first, Raster& raster,
                       std::vector<uint32_t>& sources) {
    Status status = make(plan, raster, sources);
    plan.needsLocalTable =
        plan.hasColors && !(first.hasGlobalTable && SameColors(plan.colors, first.globalTable));
    return status;
}

// A worker's part of a frame copied through: its image data, read after
// its header, checked in place (see CopyImageData).
Status CopyFrameData(FrameJob& job) {
    Status status = CheckImageData(job.bytes, job.headerSize, job.plan.rect, job.warnings.missingPixels);
    if (!status.ok()) return ForInput(status.error(), job.plan.input);
    return job.readStatus;
}

// A worker's part of a frame: its raster made or decoded, its picture made
// and handed on, the frame cropped against the picture before and written.
Status MakeFrame(FrameJob& job, LzwEncoder& encoder) {
    if (job.copied) return CopyFrameData(job);
    const Log log{job.settings.verbose, job.settings.debugLevel, &job.sink};
    Raster raster;
    std::vector<uint32_t> sources;
    Status status;
    if (job.make) {
        status = MakePixelRaster(job.make, job.plan, job.first, raster, sources);
        job.make = nullptr;
    } else {
        InStream input;
        StreamAttachMemory(input, job.data.data(), job.data.size());
        status = DecodeFrame(input, job.plan.rect, job.plan.interlaced, job.plan.input, log, raster,
                             &job.warnings.missingPixels);
    }
    job.data = {};
    if (!status.ok()) return status;
    std::shared_ptr<Picture> made = MakePicture(std::move(raster), job.plan, job.settings, job.first, log);
    if (sources.empty()) {
        job.made = made;
        job.ordered.Hand(job.made);
        job.against = job.ordered.TakePrevious();
    } else {
        // What this picture keeps of the screen depends on the picture
        // before: it is handed on once that is known.
        made->sources = std::move(sources);
        job.against = job.ordered.TakePrevious();
        KeepDrawnColors(*made, job.against.get(), job.plan, job.settings, job.first, job.asMade);
        NoteKeptPixels(*made, job.against.get(), job.plan, job.settings);
        job.made = made;
        job.ordered.Hand(job.made);
    }
    OutStream output;
    StreamAttachMemory(output, job.bytes);
    status = WritePicture(encoder, output, job.plan, job.settings, job.first, job.against.get(), *job.made, log,
                          job.written);
    StreamFlush(output);
    return status;
}

}  // namespace

// The warnings of the frames written so far, each kind told once, in one
// line, when the animation ends or fails: a line per frame buried real
// errors under hundreds. Frames are counted in their turn, as they are
// written, so the lines are the same for any number of threads.
struct Warnings {
    int colorsChanged = 0;        // frames remapped with some colour changed
    int worstError = 0;           // the largest squared colour error among them
    std::string worstInput;       // and where
    int worstNumber = 0;
    bool colorsKeepable = false;  // some of them remapped by -g or -m
    int beyondScreen = 0;         // frames reaching beyond the logical screen
    int64_t farthest = -1;        // the farthest one reaches out by
    std::string farthestInput;
    Rect farthestRect;
    int moreImages = 0;           // inputs holding more than one image
    std::string firstMoreImages;
    int shortData = 0;            // frames whose image data ends before they are whole
    std::string firstShort;
    int64_t firstShortMissing = 0;
    Rect firstShortRect;
};

struct Animation::State {
    OutStream output;
    MessageSink messages;
    AnimationOptions options;
    SharedTable table;  // the global table the animation chose, if it chose one
    // With PaletteSource::kAuto and no such table, after a first frame from
    // a PNG: the table in force for the next PNG frame (see TableLink).
    std::shared_future<KeptTable> keptTable;
    // Where the inputs not yet written were named, from the input numbered
    // firstPlace on: a failure is that of the input after the frames made.
    std::deque<std::string> places;
    int firstPlace = 0;
    int frames = 0;
    FirstFile first;
    // The picture of the last re-encoded frame taken: the next one is
    // cropped against it (or against the picture of the frame queued before
    // it, while that one is in progress).
    PicturePtr accepted;
    FrameJobs pending;  // in output order; without workers, one frame at a time
    // The last frame made with transparent patches, not yet written, and its
    // disposal: the next input may be merged into it.
    std::optional<std::vector<uint8_t>> held;
    Disposal heldDisposal = Disposal::kNone;
    // The output's global table is a shared palette, not the first file's
    // colours (for the warnings' words).
    bool sharedPalette = false;
    bool quiet = false;  // the last input's settings asked for no warnings
    Warnings warnings;
    // What the last call that failed had made of its frame (the first
    // input's screen, a frame header and the image data copied before the
    // damage): never part of the animation, only handed to the output by
    // FlushWritten, so that a stream that ends there keeps what was made.
    std::vector<uint8_t> unfinished;
    // The stream a call makes its frame through, into unfinished, and the
    // buffers of the image data copied through: kept from call to call, so
    // that a frame copied through allocates nothing.
    OutStream made;
    CopyBuffers copyBuffers;
    LzwEncoder encoder;  // for the frames re-encoded here; each worker has its own
};

namespace {

Status WriteStatus(const OutStream& output) {
    if (output.error == 0) return {};
    return ErrorF(ErrorCode::kWrite, kMsgWriteError, std::strerror(output.error));
}

// A screen whose global table is palette (padded with its last colour to a
// size the format can hold).
LogicalScreen WithGlobalTable(const LogicalScreen& screen, const std::vector<Rgb>& palette) {
    LogicalScreen result = screen;
    ColorTable& table = result.globalTable;
    table.sizeField = 0;
    while (table.size() < static_cast<int>(palette.size()) && table.size() < kMaxColors) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        table.entries[i] = palette[std::min(static_cast<size_t>(i), palette.size() - 1)];
    }
    result.hasGlobalTable = true;
    uint8_t& packed = result.descriptor[4];
    packed = static_cast<uint8_t>((packed & kColorResolutionMask) | kGlobalTableFlag | table.sizeField);
    return result;
}

// The image's place on the screen with the offsets added; positions are
// 16-bit on the wire, so one moved off 0..65535 cannot be written.
Status PlaceImage(const ImageDescriptor& image, const Settings& settings, const std::string& input, Rect& rect) {
    int64_t left = int64_t{image.rect.left} + settings.offsetX;
    int64_t top = int64_t{image.rect.top} + settings.offsetY;
    if (left < 0 || left > kMaxPosition || top < 0 || top > kMaxPosition) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPositionOutOfRange, static_cast<long long>(left), static_cast<long long>(top),
                            image.rect.left, image.rect.top, settings.offsetX, settings.offsetY),
                     input};
    }
    rect = Rect{static_cast<int>(left), static_cast<int>(top), image.rect.width, image.rect.height};
    return {};
}

void Say(const Animation::State& state, const std::string& text) {
    if (!text.empty()) Log{0, 0, &state.messages}.Print("%s", text.c_str());
}

// Counts what a frame written in its turn warns of.
void NoteWarnings(Animation::State& state, const FramePlan& plan, const FrameWarnings& frame,
                  const Settings& settings) {
    if (settings.quiet) return;
    Warnings& all = state.warnings;
    if (plan.colorError > 0) {
        ++all.colorsChanged;
        if (plan.colorError > all.worstError) {
            all.worstError = plan.colorError;
            all.worstInput = plan.input;
            all.worstNumber = plan.number + 1;
        }
        if (!settings.transparentUnchanged && !state.sharedPalette) all.colorsKeepable = true;
    }
    if (frame.beyondScreen) {
        ++all.beyondScreen;
        const Rect& r = plan.rect;
        const int64_t reach = std::max(int64_t{r.left} + r.width - state.first.screenWidth,
                                       int64_t{r.top} + r.height - state.first.screenHeight);
        if (reach > all.farthest) {
            all.farthest = reach;
            all.farthestInput = plan.input;
            all.farthestRect = r;
        }
    }
    if (frame.moreImages && all.moreImages++ == 0) all.firstMoreImages = plan.input;
    if (frame.missingPixels > 0 && all.shortData++ == 0) {
        all.firstShort = plan.input;
        all.firstShortMissing = frame.missingPixels;
        all.firstShortRect = plan.rect;
    }
}

// Tells the warnings counted so far, one line for each kind, and starts
// counting anew.
void TellWarnings(Animation::State& state) {
    const Warnings& all = state.warnings;
    const Log log{0, 0, &state.messages};
    if (all.moreImages == 1) log.Print(kMsgMoreImages, ShownName(all.firstMoreImages).c_str());
    if (all.moreImages > 1) log.Print(kMsgMoreImagesInputs, all.moreImages, ShownName(all.firstMoreImages).c_str());
    if (all.shortData == 1) {
        log.Print(kMsgShortData, ShownName(all.firstShort).c_str(), static_cast<long long>(all.firstShortMissing),
                  all.firstShortRect.width, all.firstShortRect.height);
    }
    if (all.shortData > 1) {
        log.Print(kMsgShortDataFrames, all.shortData, ShownName(all.firstShort).c_str(),
                  static_cast<long long>(all.firstShortMissing));
    }
    const Rect& r = all.farthestRect;
    const int width = state.first.screenWidth, height = state.first.screenHeight;
    if (all.beyondScreen == 1) {
        log.Print(kMsgBeyondScreen, ShownName(all.farthestInput).c_str(), r.width, r.height, r.left, r.top, width,
                  height);
    }
    if (all.beyondScreen > 1) {
        log.Print(kMsgBeyondScreenFrames, all.beyondScreen, width, height, ShownName(all.farthestInput).c_str(),
                  r.width, r.height, r.left, r.top);
    }
    const char* palette = state.sharedPalette ? kPaletteShared : kPaletteFirstFile;
    const char* hint = all.colorsKeepable ? kHintKeepColors : "";
    const double worst = std::sqrt(static_cast<double>(all.worstError));
    if (all.colorsChanged == 1) log.Print(kMsgColorsChanged, ShownName(all.worstInput).c_str(), palette, worst, hint);
    if (all.colorsChanged > 1) {
        log.Print(kMsgColorsChangedFrames, all.colorsChanged, state.frames, palette, worst,
                  ShownName(all.worstInput).c_str(), all.worstNumber, hint);
    }
    state.warnings = Warnings{};
}

// Writes the frame held back, if any.
Status Release(Animation::State& state) {
    if (!state.held) return {};
    StreamWrite(state.output, state.held->data(), state.held->size());
    state.held.reset();
    return WriteStatus(state.output);
}

// Takes a re-encoded frame's bytes, made with settings, in its turn. A frame
// that shows the same picture as the frame held back is merged into it when
// nothing but the delay would tell the two apart: the same disposal, and a
// sum of the delays that fits. A frame made with transparent patches is held
// back; any other is written. A frame written over the one held back, left in
// place, makes that one's disposal "none".
Status Accept(Animation::State& state, std::vector<uint8_t>& bytes, const Written& written, const Settings& settings,
              const Log& log) {
    if (written.unchanged && state.held && state.heldDisposal == settings.disposal &&
        AddFrameDelay(*state.held, settings.delay)) {
        if (settings.verbose > 0) log.Print(kMsgMerged, static_cast<unsigned>(settings.delay));
        ++state.frames;
        return {};
    }
    if (written.previousLeft && state.held) SetFrameDisposal(*state.held, Disposal::kNone);
    Status status = Release(state);
    if (!status.ok()) return status;
    if (settings.transparentUnchanged) {
        state.held = std::move(bytes);
        state.heldDisposal = settings.disposal;
    } else {
        StreamWrite(state.output, bytes.data(), bytes.size());
        status = WriteStatus(state.output);
        if (!status.ok()) return status;
    }
    ++state.frames;
    return {};
}

// Takes a frame copied through in its turn: the frame held back goes
// first. A frame that could not be written is not counted.
Status AcceptCopied(Animation::State& state, const std::vector<uint8_t>& bytes) {
    Status status = Release(state);
    if (!status.ok()) return status;
    StreamWrite(state.output, bytes.data(), bytes.size());
    status = WriteStatus(state.output);
    if (!status.ok()) return status;
    ++state.frames;
    return {};
}

// A copy of raster, of bytes bytes; null for null.
Raster CopyOf(const Raster& raster, size_t bytes) {
    if (!raster) return {};
    Raster copy = NewRaster(bytes);
    std::memcpy(copy.get(), raster.get(), bytes);
    return copy;
}

// A copy of picture, which keeps its sources, with the colours it draws
// (KeepDrawnColors, from its raster and table as made, asMade where it
// changed them) and what it keeps of the screen (NoteKeptPixels) worked out
// again against previous, as when it was made after previous: the frame
// after one that failed is so cropped as if that one had never been added.
PicturePtr NotedAgain(const Picture& picture, const MadeColors& asMade, const Picture* previous, FramePlan& plan,
                      const Settings& settings, const FirstFile& first) {
    auto copy = std::make_shared<Picture>();
    const size_t pixels = static_cast<size_t>(picture.rect.width) * static_cast<size_t>(picture.rect.height);
    const bool changed = asMade.raster != nullptr;
    copy->raster = CopyOf(changed ? asMade.raster : picture.raster, pixels);
    copy->rect = picture.rect;
    copy->hasColors = picture.hasColors;
    copy->colors = changed ? asMade.colors : picture.colors;
    if (changed) {
        plan.colors = asMade.colors;
        plan.needsLocalTable = asMade.needsLocalTable;
    }
    copy->disposal = picture.disposal;
    copy->transparentIndex = picture.transparentIndex;
    copy->alternatives = CopyOf(picture.alternatives, pixels);
    copy->sources = picture.sources;
    for (uint32_t& source : copy->sources) source &= ~kScreenKept;
    MadeColors again;  // the copy is written at once
    KeepDrawnColors(*copy, previous, plan, settings, first, again);
    NoteKeptPixels(*copy, previous, plan, settings);
    return copy;
}

// Writes the oldest frame in progress once it is made. A frame that failed
// is left out; the frames queued after it go on as if it had never been
// added: its number is given to the next one, and the next one, cropped
// against its picture (or against none, when it failed before it had one),
// is cropped again against the last frame taken.
Status WriteOldest(Animation::State& state) {
    std::unique_ptr<FrameJob> job = state.pending.TakeOldest();
    Say(state, job->messages);
    job->plan.number = state.frames;
    if (job->made && job->against != state.accepted) {
        const MessageSink sink = [&state](const std::string& text) { Say(state, text); };
        const Log log{job->settings.verbose, job->settings.debugLevel, &sink};
        job->bytes.clear();
        OutStream output;
        StreamAttachMemory(output, job->bytes);
        // A picture that keeps its sources noted what it keeps of the screen
        // against the picture it was made after; the frames after it have
        // since taken it as theirs, and read it: a copy is noted again.
        if (!job->made->sources.empty()) {
            job->made = NotedAgain(*job->made, job->asMade, state.accepted.get(), job->plan, job->settings, job->first);
        }
        job->ordered.status = WritePicture(state.encoder, output, job->plan, job->settings, job->first,
                                           state.accepted.get(), *job->made, log, job->written);
        StreamFlush(output);
    }
    if (!job->ordered.status.ok()) {
        // A re-encoded frame that failed still tells where it stood and what
        // its colours became; whether more images follow was not looked at.
        // A frame copied through fails before it is planned further.
        if (job->copied) return job->ordered.status;
        job->warnings.moreImages = false;
        NoteWarnings(state, job->plan, job->warnings, job->settings);
        return job->ordered.status;
    }
    Status status = job->copied ? AcceptCopied(state, job->bytes)
                                : Accept(state, job->bytes, job->written, job->settings, Log{});
    if (!status.ok()) {
        // The output failed: no frame can follow.
        state.pending.Abandon();
        return status;
    }
    // A frame copied through has no picture: the next frame cropped is
    // written whole.
    state.accepted = std::move(job->made);
    NoteWarnings(state, job->plan, job->warnings, job->settings);
    return {};
}

// Writes every frame in progress, up to the first that failed: that one's
// failure is the answer, and the frames after it stay in progress, to be
// written by the next call.
Status WritePending(Animation::State& state) {
    while (!state.pending.empty()) {
        Status status = WriteOldest(state);
        if (!status.ok()) return status;
    }
    return {};
}

// Writes the frames in progress that are made, oldest first, and waits for
// the oldest while the window has no room for one more; stops at a failure
// as WritePending does.
Status WriteFinished(Animation::State& state) {
    while (!state.pending.empty()) {
        if (!state.pending.OldestDone() && !state.pending.full()) break;
        Status status = WriteOldest(state);
        if (!status.ok()) return status;
    }
    return {};
}

// Whether every colour of palette is one of table's: a table reordered from
// the first file's (as -u's first pass makes it) still shows its colours.
bool AllColorsIn(const std::vector<Rgb>& palette, const ColorTable& table) {
    // Sorted, the table's colours are found by halving: a frame asks this
    // of a table of 256 entries.
    std::vector<uint32_t> colors(static_cast<size_t>(table.size()));
    std::transform(table.entries.begin(), table.entries.begin() + table.size(), colors.begin(), PackRgb);
    std::sort(colors.begin(), colors.end());
    return std::all_of(palette.begin(), palette.end(), [&](const Rgb& color) {
        return std::binary_search(colors.begin(), colors.end(), PackRgb(color));
    });
}

// Writes the frames in progress that are made, then hands a frame to the
// workers, cropped against the picture of the frame queued before it, or of
// the last one taken. When a frame before it failed, the failure is the
// answer and the frame is not taken.
Status Queue(Animation::State& state, std::unique_ptr<FrameJob> job) {
    Status status = WriteFinished(state);
    if (!status.ok()) return status;
    // The frames in progress make room for this one, oldest first. A frame
    // copied through holds only its bytes.
    job->memory = job->copied ? static_cast<int64_t>(job->bytes.size())
                              : FrameMemory(job->plan.rect, job->sources) + static_cast<int64_t>(job->data.size());
    const int64_t budget = job->settings.memoryMiB * kBytesPerMiB;
    for (;;) {
        int64_t inProgress = job->memory;
        for (const auto& pending : state.pending.jobs()) inProgress += pending->memory;
        if (state.pending.empty() || inProgress <= budget) break;
        status = WriteOldest(state);
        if (!status.ok()) return status;
    }
    FrameJob* made = job.get();
    job->sink = [made](const std::string& text) { made->messages += text; };
    job->ordered.name = job->plan.input;
    job->ordered.previous = state.pending.LastHanded(state.accepted);
    // Frames copied through take less time to check than the next input
    // takes to read: they are handed over in batches, one wake for several.
    const bool batched = job->copied;
    state.pending.Push(std::move(job), MakeFrame, batched);
    return {};
}

// Writes the bytes a call made of its frame, now whole, to the output.
Status WriteMade(Animation::State& state, OutStream& made) {
    StreamFlush(made);
    StreamWrite(state.output, state.unfinished.data(), state.unfinished.size());
    state.unfinished.clear();
    return WriteStatus(state.output);
}

// Adds one input as the next frame. Everything the frame brings is made in
// memory first (for the first input, its logical screen, global table and
// the looping extension with it) and reaches the output only once the whole
// frame is made, so that an input that fails leaves the animation as it
// was.
Status AddInput(Animation::State& state, InStream& input, const std::string& name, const Settings& settings) {
    // The first input made into a frame brings the screen; until one is,
    // every input is the first.
    const bool firstFile = state.frames == 0 && state.pending.empty();
    // The workers start with the first input: frames copied through have
    // their codes checked there too.
    state.pending.Start(settings.threads);
    // A frame that may be made in the background keeps what it says until
    // the frames before it are written. Progress messages and traces are
    // said as they come, so such frames are made here, after the others.
    // So is the first frame, whose screen the later frames are planned on.
    const bool inBackground =
        !firstFile && state.pending.running() && settings.verbose == 0 && settings.debugLevel == 0;
    if (!inBackground) {
        Status status = WritePending(state);
        if (!status.ok()) return status;
    }
    std::string said;
    bool keep = inBackground;
    const MessageSink frameSink = [&](const std::string& text) {
        if (keep) said += text;
        else Say(state, text);
    };
    const Log log{settings.verbose, settings.debugLevel, &frameSink};
    // The bytes of this frame, as they are made (see WriteMade).
    OutStream& output = state.made;
    StreamAttachMemory(output, state.unfinished);
    // Writes the frames in progress and what this one said so far; from then
    // on this frame says things as they come.
    auto catchUp = [&]() -> Status {
        if (!keep) return {};
        Status status = WritePending(state);
        if (!status.ok()) return status;
        keep = false;
        Say(state, said);
        return {};
    };
    // A failure of this input comes after those of the frames before it.
    auto fail = [&](Status failure) -> Status {
        StreamFlush(output);
        Status status = catchUp();
        return status.ok() ? failure : status;
    };
    // Settings no animation can follow are refused before the input is read.
    if (Status checked = CheckSettings(settings); !checked.ok()) return fail(checked);
    if (settings.palette.size() > static_cast<size_t>(kMaxColors)) {
        return fail(ErrorF(ErrorCode::kBadArgument, kMsgPaletteTooLarge, settings.palette.size(), kMaxColors));
    }

    InputHead head;
    const Status read = ReadInputHead(input, name, head);
    const LogicalScreen& screen = head.screen;
    if (!IsGifSignature(screen.signature)) return fail(read);
    uint8_t background = screen.background;
    // The output's screen: the first file's, with a shared palette in place
    // of its global table when one was built.
    const LogicalScreen outputScreen = settings.palette.empty() ? screen : WithGlobalTable(screen, settings.palette);
    FirstFile first = state.first;
    bool sharedPalette = state.sharedPalette;
    if (firstFile) {
        if (settings.verbose > 0) log.Print("%s", kMsgFirstTime);
        if (settings.background) {
            background = *settings.background;
        } else if (!settings.palette.empty() && screen.hasGlobalTable) {
            // The background index names a colour of the file's table: it
            // names the same colour in the table that replaces it.
            const Rgb color = screen.globalTable.entries[background];
            if (std::optional<int> index = LowestIndexOf(outputScreen.globalTable, color, Log{})) {
                background = static_cast<uint8_t>(*index);
            }
        }
        WriteLogicalScreen(output, outputScreen, background);
        sharedPalette = !settings.palette.empty() &&
                        !(screen.hasGlobalTable && AllColorsIn(settings.palette, screen.globalTable));
    }
    if (settings.verbose > 0) {
        log.Print(kMsgScreen, state.frames, screen.width, screen.height, screen.globalTable.size(),
                  screen.hasGlobalTable ? kGlobalTableFlag : 0, screen.colorResolution, background,
                  screen.globalTable.sizeField);
    }
    if (firstFile && outputScreen.hasGlobalTable && settings.transparency.mode == Transparency::Mode::kColor &&
        settings.debugLevel > 1) {
        // Traces the search of the output's global table for a transparent
        // colour given as RGB (each frame that shows it looks it up).
        LowestIndexOf(outputScreen.globalTable, settings.transparency.color, log);
    }

    if (!read.ok()) return fail(read);
    if (firstFile) {
        first.screenWidth = screen.width;
        first.screenHeight = screen.height;
        first.hasGlobalTable = outputScreen.hasGlobalTable;
        first.globalTable = outputScreen.globalTable;
        if (settings.loopCount) {
            WriteLoopExtension(output, *settings.loopCount);
            if (settings.verbose > 0) log.Print("%s", kMsgWroteLoop);
        }
    }
    // Takes the frame made: what this call made goes to the output, and the
    // first frame's screen becomes the animation's.
    auto commit = [&]() {
        if (firstFile) {
            state.first = first;
            state.sharedPalette = sharedPalette;
        }
        state.quiet = settings.quiet;
    };

    const ImageDescriptor& image = head.image;
    FramePlan plan;
    plan.number = state.frames + static_cast<int>(state.pending.size());
    plan.input = name;
    plan.interlaced = image.interlaced;
    plan.inputTransparent = head.intro.transparentIndex;
    Status status = PlaceImage(image, settings, name, plan.rect);
    if (!status.ok()) return fail(status);
    const Rect& r = plan.rect;
    FrameWarnings warnings;
    warnings.beyondScreen =
        int64_t{r.left} + r.width > first.screenWidth || int64_t{r.top} + r.height > first.screenHeight;
    // A failure of this frame, after those of the frames before it, with
    // what it warns of.
    auto failFrame = [&](Status failure) -> Status {
        StreamFlush(output);
        Status status = catchUp();
        if (!status.ok()) return status;
        NoteWarnings(state, plan, warnings, settings);
        return failure;
    };
    if (settings.verbose > 0) {
        log.Print(kMsgImage, plan.rect.width, plan.rect.height, image.localTable.size(), plan.rect.left,
                  plan.rect.top, image.hasLocalTable ? kLocalTableFlag : 0, image.interlaced ? kInterlaceFlag : 0,
                  image.localTable.sizeField);
    }
    if (image.hasLocalTable) {
        if (settings.debugLevel > 0) log.Print(kMsgTransferMap, screen.globalTable.size());
        plan.hasColors = true;
        plan.colors = image.localTable;
    } else {
        // An image without a table of its own uses its file's global table;
        // with neither, its indices name no colours of the file, and the
        // frame shows the output's global table.
        plan.hasColors = screen.hasGlobalTable;
        plan.colors = screen.globalTable;
    }
    // The frame needs no table of its own when its colours are exactly the
    // first file's global table, which the output carries.
    plan.needsLocalTable = plan.hasColors && !(first.hasGlobalTable && SameColors(plan.colors, first.globalTable));

    if (settings.minimize || (settings.globmap && plan.needsLocalTable)) {
        status = CheckFrameMemory(plan.rect, settings, name);
        if (!status.ok()) return failFrame(status);
        if (settings.verbose > 0) log.Print("%s", kMsgDecoding);
        std::vector<uint8_t> data;
        InStream rest;
        InStream* source = &input;
        if (keep) {
            if (ReadImageDataAhead(input, plan.rect, data, rest)) {
                const bool moreImages = AnotherImageFollows(input);
                status = ReadStatus(input, name);
                if (!status.ok()) return fail(status);
                auto job = std::make_unique<FrameJob>();
                job->plan = std::move(plan);
                job->settings = settings;
                job->first = first;
                job->data = std::move(data);
                job->messages = std::move(said);
                job->warnings = warnings;
                job->warnings.moreImages = moreImages;
                status = Queue(state, std::move(job));
                if (status.ok()) state.quiet = settings.quiet;
                return status;
            }
            // Far more data than the frame can need: it is decoded here,
            // after the frames before it, from what was read and then from
            // the input.
            status = catchUp();
            if (!status.ok()) return status;
            source = &rest;
        }
        Raster raster;
        status = DecodeFrame(*source, plan.rect, plan.interlaced, name, log, raster, &warnings.missingPixels);
        if (!status.ok()) return failFrame(status);
        PicturePtr picture = MakePicture(std::move(raster), plan, settings, first, log);
        std::vector<uint8_t> bytes;
        OutStream frame;
        StreamAttachMemory(frame, bytes);
        Written written;
        status = WritePicture(state.encoder, frame, plan, settings, first, state.accepted.get(), *picture, log,
                              written);
        StreamFlush(frame);
        // A frame that could not be made is not counted.
        if (!status.ok()) return failFrame(status);
        warnings.moreImages = AnotherImageFollows(input);
        status = ReadStatus(input, name);
        if (!status.ok()) return failFrame(status);
        commit();
        status = WriteMade(state, output);
        if (status.ok()) status = Accept(state, bytes, written, settings, log);
        if (!status.ok()) return status;
        state.accepted = std::move(picture);
        NoteWarnings(state, plan, warnings, settings);
    } else if (keep) {
        // Copied on a worker, which checks the codes; the header and the
        // image data as they stand are read here.
        WritePlannedHeader(output, plan, settings, first, log);
        StreamFlush(output);
        auto job = std::make_unique<FrameJob>();
        job->bytes.swap(state.unfinished);
        job->headerSize = job->bytes.size();
        ReadImageData(input, job->bytes, std::numeric_limits<size_t>::max());
        warnings.moreImages = AnotherImageFollows(input);
        job->readStatus = ReadStatus(input, name);
        job->copied = true;
        job->plan = std::move(plan);
        job->settings = settings;
        job->warnings = warnings;
        job->messages = std::move(said);
        status = Queue(state, std::move(job));
        if (status.ok()) state.quiet = settings.quiet;
        return status;
    } else {
        status = catchUp();
        if (!status.ok()) return status;
        // A frame that fails leaves nothing of its own in what this call
        // made (only the first input's screen), as when it fails on a worker.
        StreamFlush(output);
        const size_t madeBefore = state.unfinished.size();
        auto failCopy = [&](Status failure) -> Status {
            StreamFlush(output);
            state.unfinished.resize(madeBefore);
            return fail(std::move(failure));
        };
        WritePlannedHeader(output, plan, settings, first, log);
        status = CopyImageData(input, output, plan.rect, warnings.missingPixels, state.copyBuffers);
        if (!status.ok()) return failCopy(ForInput(status.error(), name));
        warnings.moreImages = AnotherImageFollows(input);
        status = ReadStatus(input, name);
        if (!status.ok()) return failCopy(status);
        commit();
        // The frame held back goes first; a frame that could not be written
        // is not counted.
        status = Release(state);
        if (status.ok()) status = WriteMade(state, output);
        if (!status.ok()) return status;
        ++state.frames;
        // The screen now shows this frame, whose picture was never decoded:
        // a frame cropped next has no picture to be cropped against and is
        // written whole.
        state.accepted = nullptr;
        NoteWarnings(state, plan, warnings, settings);
    }
    return {};
}

}  // namespace

namespace {

void Start(Animation::State& state, AnimationOptions options, MessageSink messages) {
    state.messages = std::move(messages);
    if (options.palette == PaletteSource::kGiven) state.table = SharedTable{options.colors, true};
    state.options = std::move(options);
}

}  // namespace

Animation::Animation(std::FILE* output, AnimationOptions options, MessageSink messages) : state_(new State) {
    StreamAttach(state_->output, output);
    Start(*state_, std::move(options), std::move(messages));
}

Animation::Animation(std::vector<uint8_t>& output, AnimationOptions options, MessageSink messages) : state_(new State) {
    StreamAttachMemory(state_->output, output);
    Start(*state_, std::move(options), std::move(messages));
}

Animation::Animation(ByteWriter output, AnimationOptions options, MessageSink messages) : state_(new State) {
    StreamAttachWriter(state_->output, std::move(output));
    Start(*state_, std::move(options), std::move(messages));
}

Animation::~Animation() = default;

namespace {

Status AddPixels(Animation::State& state, PixelFrame frame, const Settings& given);

// How a PNG's frame is had: its chunks read (ReadPngFrame), or its pixels
// decoded before (DecodedPngFrame).
using PngFrameReader = std::function<Status(PixelFrame& frame, std::shared_ptr<TableLink> link)>;

// A PNG as a frame from pixels. Its chunks are read here, in order (unless
// a first pass decoded it already); a failure there comes after those of
// the frames before it.
Status AddPng(Animation::State& state, const Settings& settings, const PngFrameReader& read) {
    PixelFrame frame;
    // PNG frames that no table of all frames serves keep the first one's
    // table while it serves them (see TableLink).
    const bool keep = state.options.palette == PaletteSource::kAuto && settings.palette.empty();
    const bool first = state.frames == 0 && state.pending.empty();
    if (keep && first) {
        // The first frame makes a table of its own, the first in force.
        std::promise<KeptTable> none;
        none.set_value(nullptr);
        state.keptTable = none.get_future().share();
    }
    std::shared_ptr<TableLink> link;
    if (keep && state.keptTable.valid()) link = std::make_shared<TableLink>();
    Status status = read(frame, link);
    if (!status.ok()) {
        Status pending = WritePending(state);
        return pending.ok() ? status : pending;
    }
    if (link != nullptr) {
        link->before = state.keptTable;
        state.keptTable = link->after.get_future().share();
        link.reset();  // the frame holds it
    }
    return AddPixels(state, std::move(frame), settings);
}

// Adds an input that begins as a PNG or a GIF.
Status AddAnyInput(Animation::State& state, InStream& input, const std::string& name, const Settings& settings) {
    if (NextIsPng(input)) {
        return AddPng(state, settings, [&](PixelFrame& frame, std::shared_ptr<TableLink> link) {
            return ReadPngFrame(input, name, settings, frame, std::move(link));
        });
    }
    return AddInput(state, input, name, settings);
}

Status AddPath(Animation::State& state, const std::string& path, const Settings& settings) {
    // The frames before this input fail first. A read error is met before
    // the frame is taken (see ReadStatus).
    return ReadInputFile(
        path, [&state] { return WritePending(state); },
        [&](InStream& input) { return AddAnyInput(state, input, path, settings); });
}

// A failure: the warnings of the frames written before it are told, so
// that none is lost when the caller stops there.
Status Told(Animation::State& state, Status status) {
    if (!status.ok()) TellWarnings(state);
    return status;
}

// What every call that adds or ends does first: what a failed call before
// it made is dropped, and once the output has failed, every call fails with
// its error (the bytes it lost cannot be made again).
Status Begin(Animation::State& state) {
    state.unfinished.clear();
    return WriteStatus(state.output);
}

// Adds a frame from pixels. It is made as a re-encoded input's frame is,
// from the raster its maker gives in place of decoded image data: on a
// worker when the animation has them, except the first frame, whose colours
// the logical screen written before it needs. That frame's screen is as
// large as the frame's rectangle reaches, and its colours (or the palette
// given) are the global table; the screen is written once the frame is made.
Status AddPixels(Animation::State& state, PixelFrame frame, const Settings& given) {
    const Settings settings = PixelSettings(given, frame.alpha);
    // The first frame made brings the screen; until one is, every frame is
    // the first.
    const bool firstFrame = state.frames == 0 && state.pending.empty();
    const Rect& r = frame.rect;
    if (firstFrame && (int64_t{r.left} + r.width > kMaxPosition || int64_t{r.top} + r.height > kMaxPosition)) {
        return Error{ErrorCode::kFrameOutOfRange,
                     Format(kMsgPixelScreen, r.width, r.height, r.left, r.top, kMaxPosition, kMaxPosition),
                     frame.name};
    }
    if (Status checked = CheckSettings(settings); !checked.ok()) return checked;
    const bool sources = frame.alpha && KeepsSources(settings);
    if (Status fits = CheckFrameMemory(frame.rect, settings, frame.name, sources); !fits.ok()) return fits;
    state.pending.Start(settings.threads);
    const bool inBackground =
        !firstFrame && state.pending.running() && settings.verbose == 0 && settings.debugLevel == 0;
    if (!inBackground) {
        Status status = WritePending(state);
        if (!status.ok()) return status;
    }
    FramePlan plan;
    plan.number = state.frames + static_cast<int>(state.pending.size());
    plan.input = frame.name;
    plan.rect = frame.rect;
    FrameWarnings warnings;
    warnings.beyondScreen = !firstFrame && (int64_t{r.left} + r.width > state.first.screenWidth ||
                                            int64_t{r.top} + r.height > state.first.screenHeight);
    if (inBackground) {
        auto job = std::make_unique<FrameJob>();
        job->plan = std::move(plan);
        job->settings = settings;
        job->first = state.first;
        job->make = std::move(frame.make);
        job->sources = sources;
        job->warnings = warnings;
        Status status = Queue(state, std::move(job));
        if (status.ok()) state.quiet = settings.quiet;
        return status;
    }

    const MessageSink sink = [&state](const std::string& text) { Say(state, text); };
    const Log log{settings.verbose, settings.debugLevel, &sink};
    FirstFile first = state.first;
    Raster raster;
    std::vector<uint32_t> shown;
    Status status;
    if (firstFrame) {
        status = frame.make(plan, raster, shown);
        if (!status.ok()) return status;
        first.screenWidth = r.left + r.width;
        first.screenHeight = r.top + r.height;
        first.hasGlobalTable = true;
        first.globalTable = settings.palette.empty() ? plan.colors : PaddedTable(settings.palette);
        plan.needsLocalTable = !SameColors(plan.colors, first.globalTable);
    } else {
        status = MakePixelRaster(frame.make, plan, first, raster, shown);
        if (!status.ok()) return status;
    }
    const bool sharedPalette = !settings.palette.empty() && !AllColorsIn(settings.palette, plan.colors);
    std::shared_ptr<Picture> picture = MakePicture(std::move(raster), plan, settings, first, log);
    if (!shown.empty()) {
        picture->sources = std::move(shown);
        MadeColors asMade;  // the frame is written at once, against the picture it was made after
        KeepDrawnColors(*picture, state.accepted.get(), plan, settings, first, asMade);
        NoteKeptPixels(*picture, state.accepted.get(), plan, settings);
    }
    std::vector<uint8_t> bytes;
    OutStream made;
    StreamAttachMemory(made, bytes);
    Written written;
    status = WritePicture(state.encoder, made, plan, settings, first, state.accepted.get(), *picture, log, written);
    StreamFlush(made);
    if (!status.ok()) return status;
    // The frame is whole: the screen it brings, then the frame.
    if (firstFrame) {
        state.first = first;
        state.sharedPalette = sharedPalette;
        WriteLogicalScreen(state.output, PixelScreen(plan.rect, first.globalTable), settings.background.value_or(0));
        if (settings.loopCount) WriteLoopExtension(state.output, *settings.loopCount);
    }
    state.quiet = settings.quiet;
    status = Accept(state, bytes, written, settings, log);
    if (!status.ok()) return status;
    state.accepted = std::move(picture);
    NoteWarnings(state, plan, warnings, settings);
    return {};
}

}  // namespace

namespace {

// Refuses animation options no frame can follow, before anything is read.
// A table from every frame's colours is built by AddInputs' first pass
// alone (walked).
Status CheckOptions(const Animation::State& state, bool walked) {
    const AnimationOptions& options = state.options;
    if (options.threads < 0) return ErrorF(ErrorCode::kBadArgument, kMsgBadThreads, options.threads);
    if (options.memoryMiB < 1) {
        return ErrorF(ErrorCode::kBadArgument, kMsgBadMemory, static_cast<long long>(options.memoryMiB));
    }
    if (options.palette == PaletteSource::kGiven && options.colors.empty()) {
        return ErrorF(ErrorCode::kBadArgument, kMsgPixelTableSize, options.colors.size(), kMaxColors);
    }
    if (options.palette == PaletteSource::kAllFrames && !walked) {
        return Error{ErrorCode::kBadArgument, kMsgAllFramesNeedsWalk};
    }
    return {};
}

// After an add (its place noted) or Finish: the inputs made into frames are
// done with, and a failure is given the place of the input it concerns,
// the one after those made (with threads it may be an earlier input's than
// the one being added). The failed frame is left out and a call that fails
// takes nothing of its own, so the places kept are those of the frames
// still in progress after the failed one.
Status Settle(Animation::State& state, Status status) {
    if (status.ok()) {
        for (; state.firstPlace < state.frames && !state.places.empty(); ++state.firstPlace) state.places.pop_front();
        state.firstPlace = std::max(state.firstPlace, state.frames);
        return status;
    }
    const size_t index = static_cast<size_t>(state.frames - state.firstPlace);
    Error error = index < state.places.size() ? Placed(status.error(), state.places[index]) : status.error();
    std::deque<std::string> kept;
    for (size_t i = index + 1; i < state.places.size() && kept.size() < state.pending.size(); ++i) {
        kept.push_back(state.places[i]);
    }
    state.places = std::move(kept);
    state.firstPlace = state.frames;
    return error;
}

// Adds the file at path, named at place; with decoded, a PNG whose pixels
// a first pass kept, which is not read again.
Status AddPathAt(Animation::State& state, const std::string& path, const FrameOptions& options,
                 const std::string& place, DecodedPng* decoded = nullptr) {
    Status written = Begin(state);
    if (!written.ok()) return Told(state, std::move(written));
    state.places.push_back(place);
    const Settings settings = MakeSettings(state.options, options, state.table);
    if (decoded != nullptr) {
        return Settle(state, Told(state, AddPng(state, settings,
                                                [&](PixelFrame& frame, std::shared_ptr<TableLink> link) {
                                                    return DecodedPngFrame(std::move(*decoded), path, settings,
                                                                           frame, std::move(link));
                                                })));
    }
    return Settle(state, Told(state, AddPath(state, path, settings)));
}

}  // namespace

Status Animation::AddInputs(const InputWalk& walk, const std::string& readOnce) {
    State& state = *state_;
    Status status = CheckOptions(state, true);
    if (!status.ok()) return status;
    const AnimationOptions& options = state.options;
    // What the first pass saw of the inputs its table was made from: the
    // second must find the same files, unchanged.
    std::vector<InputStamp> stamps;
    // And the pixels of the PNGs it decoded, as its budget allows.
    DecodedPngs kept(DecodedPngsBudget(options.memoryMiB));
    if (state.frames == 0 && state.pending.empty()) {
        // By default, PNG frames that can be read twice get one table of
        // them all: it beats a table per frame on bytes, and without
        // patches a frame in a new table would shift what stands still.
        // With patches, the first pass may find that one table shows the
        // frames much worse than their own would: then it leaves the table
        // empty, and the tables follow the frames (TableLink).
        const bool ofAllFrames = options.palette == PaletteSource::kAllFrames ||
                                 (options.palette == PaletteSource::kAuto && readOnce.empty() && AllPngFiles(walk));
        if (ofAllFrames) {
            std::vector<Rgb> table;
            status = TableOfAllFrames(walk, readOnce, options.threads, options.palette == PaletteSource::kAuto, table,
                                      stamps, kept);
            if (!status.ok()) return status;
            if (!table.empty()) state.table = SharedTable{std::move(table), true};
        } else if (options.palette != PaletteSource::kGiven && options.orderForPatches) {
            state.table = SharedTable{
                TableForPatches(walk, readOnce, options.threads, options.background.has_value(), stamps), false};
        }
    }
    // A failure of the walk's own (a list that cannot be read) or of the
    // inputs it names comes after the frames named before it, whatever the
    // threads.
    auto afterFramesBefore = [&state](Status failure) {
        Status before = Settle(state, Told(state, WritePending(state)));
        return before.ok() ? Told(state, std::move(failure)) : before;
    };
    Status failure;  // what an add answered
    size_t count = 0;
    status = walk(
        [&](const std::string& path, const FrameOptions& frame, const std::string& place) {
            DecodedPng decoded;
            bool wasKept = false;
            if (!stamps.empty()) {
                Status same = CheckSameInput(stamps, count, path);
                if (!same.ok()) return failure = afterFramesBefore(Placed(same.error(), place));
                // The same file, unchanged: the pixels the first pass
                // decoded from it are its own.
                wasKept = kept.Take(count++, decoded);
            }
            failure = AddPathAt(state, path, frame, place, wasKept ? &decoded : nullptr);
            return failure;
        },
        false);
    if (!failure.ok()) return failure;
    if (status.ok() && !stamps.empty()) status = CheckNoInputLeftOut(stamps, count);
    if (!status.ok()) return afterFramesBefore(status);
    return {};
}

Status Animation::AddFile(const std::string& path, const FrameOptions& options) {
    Status status = CheckOptions(*state_, false);
    return status.ok() ? AddPathAt(*state_, path, options, {}) : status;
}

Status Animation::AddMemory(const uint8_t* data, size_t size, const std::string& name, const FrameOptions& options) {
    Status status = CheckOptions(*state_, false);
    if (status.ok()) status = Begin(*state_);
    if (!status.ok()) return Told(*state_, std::move(status));
    InStream input;
    StreamAttachMemory(input, data, size);
    state_->places.emplace_back();
    return Settle(*state_,
                  Told(*state_, AddAnyInput(*state_, input, name, MakeSettings(state_->options, options, state_->table))));
}

Status Animation::AddStream(std::FILE* input, const std::string& name, const FrameOptions& options) {
    State& state = *state_;
    Status status = CheckOptions(state, false);
    if (!status.ok()) return status;
    const Settings settings = MakeSettings(state.options, options, state.table);
    InStream stream;
    StreamAttachRead(stream, input);
    int number = 0;
    while (status.ok()) {
        if (StreamGetByte(stream) == kEndOfFile) break;
        --stream.pos;  // the byte stays unread
        ++number;
        // Each PNG is an input of its own, named on the same line.
        state.places.emplace_back();
        const std::string frameName = Format(kMsgStreamFrame, name.c_str(), number);
        status = Settle(state, Told(state, AddPng(state, settings,
                                                  [&](PixelFrame& frame, std::shared_ptr<TableLink> link) {
                                                      return ReadPngFrame(stream, frameName, settings, frame,
                                                                          std::move(link));
                                                  })));
    }
    if (!status.ok()) return status;
    if (stream.readError != 0) {
        // After the failures of the frames before.
        Status pending = Settle(state, Told(state, WritePending(state)));
        if (!pending.ok()) return pending;
        return Told(state, ErrorF(ErrorCode::kRead, kMsgReadError, ShownName(name).c_str(),
                                  std::strerror(stream.readError)));
    }
    if (number == 0) return Error{ErrorCode::kNoImage, kMsgStreamEmpty, name};
    return {};
}

namespace {

// Adds a frame from pixels that read makes into a PixelFrame; a frame
// refused as it is read changes nothing.
Status AddFromPixels(Animation::State& state, const FrameOptions& options, const std::string& name,
                     const std::function<Status(const Settings&, PixelFrame&)>& read) {
    Status status = CheckOptions(state, false);
    if (!status.ok()) return status;
    const Settings settings = MakeSettings(state.options, options, state.table);
    try {
        Status written = Begin(state);
        if (!written.ok()) return Told(state, std::move(written));
        PixelFrame pixels;
        status = read(settings, pixels);
        if (!status.ok()) return status;
        state.places.emplace_back();
        return Settle(state, Told(state, AddPixels(state, std::move(pixels), settings)));
    } catch (const std::bad_alloc&) {
        return Settle(state, Told(state, Error{ErrorCode::kNoMemory, kMsgNoMemory, name}));
    }
}

}  // namespace

Status Animation::AddIndexed(const IndexedFrame& frame, const FrameOptions& options) {
    return AddFromPixels(*state_, options, frame.name, [&frame](const Settings& settings, PixelFrame& pixels) {
        return ReadIndexedFrame(frame, settings, pixels);
    });
}

Status Animation::AddRgba(const RgbaFrame& frame, const FrameOptions& options) {
    return AddFromPixels(*state_, options, frame.name, [&frame](const Settings& settings, PixelFrame& pixels) {
        return ReadRgbaFrame(frame, settings, pixels);
    });
}

Status Animation::Finish() {
    Status status = Begin(*state_);
    if (status.ok()) status = WritePending(*state_);
    if (status.ok()) status = Release(*state_);
    TellWarnings(*state_);
    if (!status.ok()) return Settle(*state_, status);
    if (state_->frames == 0) return Error{ErrorCode::kNoFrames, kMsgNoFrames};
    const Log log{0, 0, &state_->messages};
    OutStream& output = state_->output;
    const std::optional<std::string>& comment = state_->options.comment;
    std::string text = comment ? *comment : DefaultComment(state_->frames);
    if (text.size() > kMaxCommentLength) {
        if (!state_->quiet) log.Print("%s", kMsgCommentTooLong);
    } else if (!text.empty()) {
        WriteComment(output, text);
    }
    StreamPutByte(output, kTrailer);
    StreamFlush(output);
    if (output.error == 0 && output.file != nullptr && std::fflush(output.file) != 0) {
        output.error = errno != 0 ? errno : EIO;
    }
    return WriteStatus(output);
}

Status Animation::WriteFramesInProgress() {
    // It makes no frame of its own: what a failed call made stays for
    // FlushWritten.
    Status status = WriteStatus(state_->output);
    return Settle(*state_, status.ok() ? WritePending(*state_) : status);
}

void Animation::FlushWritten() {
    // After a failure, which is what gets reported: a write error here
    // would only repeat it.
    static_cast<void>(Release(*state_));
    TellWarnings(*state_);
    StreamWrite(state_->output, state_->unfinished.data(), state_->unfinished.size());
    state_->unfinished.clear();
    StreamFlush(state_->output);
    if (state_->output.file != nullptr) std::fflush(state_->output.file);
}

int Animation::frames() const { return state_->frames; }

int Animation::inputs() const { return state_->frames + static_cast<int>(state_->pending.size()); }

std::string Animation::DefaultComment(int frames) {
    return Format(kDefaultCommentFormat, kVersion, frames, frames == 1 ? "image" : "images");
}

}  // namespace flipreel
