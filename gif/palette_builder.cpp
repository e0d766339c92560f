// The palette builder: the counting of a first pass over the inputs (see
// passes.cpp).
//
// Each input's first image is decoded and counted: the pixels of each colour,
// and those that changed since the input before. With worker threads, the
// inputs are read here in order and their image data goes to a worker, which
// decodes and counts it, comparing with the image before as soon as that one
// is decoded (workers take inputs in order, so it always is or soon will
// be). The counts are added here in input order, so the histograms, and the
// tables built from them, do not depend on the threads.
#include "gif/palette_builder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>

#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "gif/blocks.h"
#include "gif/input.h"
#include "gif/palette.h"
#include "gif/pipeline.h"
#include "gif/pixels.h"
#include "gif/workers.h"
#include "png/frames.h"

namespace flipreel {

namespace {

// The most distinct colours the histogram keeps of frames from pixels
// before it merges them into coarser cells (ColorHistogram::Coarsen): 3 MiB
// of table, and twice the colours the quantiser takes part in.
constexpr size_t kMaxShownColors = size_t{1} << 17;

using ImagePtr = std::shared_ptr<const FrameImage>;

constexpr size_t kRgbaBytes = 4;

// The entries a PNG's own table keeps free when it follows the frames
// under patches (see QuantizeRgba's keepEntryFree): one for transparent or
// unchanged pixels, unless its colours fill the table exactly.
int FreeEntries(const ShownCounts& counts) {
    return counts.transparent != 0 || counts.colors.size() > static_cast<size_t>(kMaxColors) ? 1 : 0;
}

// One input counted on a worker.
struct CountJob {
    FrameImage image;           // its header; the worker decodes the raster
    std::vector<uint8_t> data;  // its image data, until decoded
    PngFile png;                // or, for a PNG, its chunks
    bool isPng = false;
    DitherPlace dither;         // how the PNG's frame dithers, and where it stands
    // A PNG whose pixels are kept (DecodedPngs): its number among the
    // inputs added, and where its pixels go (or null).
    size_t index = 0;
    uint8_t* kept = nullptr;
    int width = 0, height = 0;
    ImagePtr counted;           // this one, once decoded
    FrameCounts counts;         // a GIF's
    ShownCounts shownCounts;    // a PNG's
    bool measureOwn = false;    // its error under a table of its own is measured
    // Hands on its decoded image; ordered.previous is the image before.
    OrderedPart<ImagePtr> ordered;
};

// A PNG's pixels as they show, as the frame will show them: alpha below one
// half is transparent or, dithered, partial alpha shows at the places its
// pattern says. The pixels are decoded into kept, when not null.
Status DecodeShown(const PngFile& png, const std::string& name, const DitherPlace& dither, FrameImage& image,
                   uint8_t* kept) {
    ByteBuffer own;
    const size_t bytes = size_t{png.header.width} * png.header.height * kRgbaBytes;
    if (kept == nullptr) own.resize(bytes);
    uint8_t* const rgba = kept != nullptr ? kept : own.data();
    Status status = DecodePngInto(png, name, rgba);
    if (!status.ok()) return status;
    const int width = static_cast<int>(png.header.width), height = static_cast<int>(png.header.height);
    const ThresholdPattern* alphaPattern = AlphaPattern(dither.method, std::nullopt);
    image.rect = Rect{0, 0, width, height};
    image.shown.resize(bytes / kRgbaBytes);
    // Equal pixels show the same colour: a run is worked out once.
    uint32_t word = 0, color = 0;
    bool partial = false;
    size_t p = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++p) {
            const uint8_t* pixel = &rgba[kRgbaBytes * p];
            uint32_t next;
            std::memcpy(&next, pixel, sizeof next);
            if (p == 0 || next != word) {
                word = next;
                partial = alphaPattern != nullptr && IsPartialAlpha(pixel);
                color = partial ? PackRgb(Rgb{pixel[0], pixel[1], pixel[2]}) : ShownColor(pixel, std::nullopt);
            }
            image.shown[p] = partial && !PartialAlphaShows(pixel, *alphaPattern, dither.left + x, dither.top + y)
                                 ? kTransparentPixel
                                 : color;
        }
    }
    return {};
}

// A worker's part: decode, hand the image over, count against the one before.
Status CountInput(CountJob& job, LzwEncoder&) {
    Status status;
    if (job.isPng) {
        status = DecodeShown(job.png, job.ordered.name, job.dither, job.image, job.kept);
        job.png = {};
    } else {
        InStream input;
        StreamAttachMemory(input, job.data.data(), job.data.size());
        status = DecodeFrame(input, job.image.rect, job.image.interlaced, job.ordered.name, Log{}, job.image.raster);
        job.data = {};
    }
    if (!status.ok()) return status;
    job.counted = std::make_shared<const FrameImage>(std::move(job.image));
    job.ordered.Hand(job.counted);
    const ImagePtr previous = job.ordered.TakePrevious();
    if (job.isPng) {
        job.shownCounts = CountShown(*job.counted, previous.get());
        if (job.measureOwn) {
            job.shownCounts.ownError = OwnTableError(job.shownCounts.colors, FreeEntries(job.shownCounts));
            job.shownCounts.measured = true;
        }
    } else {
        job.counts = CountFrame(*job.counted, previous.get());
    }
    return {};
}

}  // namespace

struct PaletteBuilder::State {
    ColorHistogram histogram;
    ChangeLog changes;                      // colours of the pixels that differ from the frame before
    int inputs = 0;                         // inputs counted
    std::vector<Rgb> firstTable;            // the first input's global table
    ColorTable firstGlobal;                 // the same
    bool allOnFirstTable = true;            // every input counted shows the first one's global table
    bool measureOwn = false;                // the PNGs added are measured under tables of their own
    double ownErrors = 0;                   // their errors, each times its pixels
    uint64_t ownPixels = 0;                 // and those pixels
    std::shared_future<ImagePtr> previous;  // the last input's image
    OrderedJobs<CountJob, ImagePtr> pending;  // in input order; without workers, one input at a time
    size_t added = 0;                       // inputs added
    DecodedPngs* kept = nullptr;            // where PNGs keep their pixels, if anywhere
};

namespace {

// Adds an input's counts, in input order.
void AddCounts(PaletteBuilder::State& state, const FrameImage& image, const FrameCounts& counts) {
    AddFrameCounts(image, counts, state.histogram, state.changes);
    if (state.inputs == 0 && image.hasGlobalTable) {
        const ColorTable& table = image.globalTable;
        state.firstTable.assign(table.entries.begin(), table.entries.begin() + table.size());
        state.firstGlobal = table;
    }
    if (!image.hasTable || state.firstTable.empty() || !SameColors(image.table, state.firstGlobal)) {
        state.allOnFirstTable = false;
    }
    ++state.inputs;
}

// Adds a PNG's counts, in input order. Its colours are the frame's own, as
// it shows them, not a table's.
void AddShownCounts(PaletteBuilder::State& state, const ShownCounts& counts) {
    for (const auto& [packed, pixels] : counts.colors) state.histogram.Add(UnpackRgb(packed), pixels);
    state.histogram.AddTransparent(counts.transparent);
    while (state.histogram.distinct() > kMaxShownColors) state.histogram.Coarsen();
    state.changes.Add(counts.changed);
    state.changes.Bound();
    state.allOnFirstTable = false;
    if (counts.measured) {
        uint64_t pixels = 0;
        for (const auto& entry : counts.colors) pixels += entry.second;
        state.ownErrors += counts.ownError * static_cast<double>(pixels);
        state.ownPixels += pixels;
    }
    ++state.inputs;
}

// Keeps a PNG's pixels, decoded into the room its job was given.
void KeepPixels(PaletteBuilder::State& state, const CountJob& job) {
    state.kept->Keep(job.index, job.width, job.height, job.kept);
}

Status AddOldest(PaletteBuilder::State& state) {
    std::unique_ptr<CountJob> job = state.pending.TakeOldest();
    if (!job->ordered.status.ok()) return job->ordered.status;
    if (job->isPng) {
        AddShownCounts(state, job->shownCounts);
        if (job->kept != nullptr) KeepPixels(state, *job);
    } else {
        AddCounts(state, *job->counted, job->counts);
    }
    return {};
}

// Adds every input in progress; the first failure abandons the rest.
Status AddPending(PaletteBuilder::State& state, size_t keep = 0) {
    while (state.pending.size() > keep) {
        Status status = AddOldest(state);
        if (!status.ok()) {
            state.pending.Abandon();
            return status;
        }
    }
    return {};
}

// The index the run makes transparent in an input: the one asked for, the
// lowest entry of the colour asked for in the input's table, or the input's
// own.
std::optional<uint8_t> TransparentIndexOf(const FrameImage& image, const Transparency& transparency) {
    switch (transparency.mode) {
    case Transparency::Mode::kIndex:
        return transparency.index;
    case Transparency::Mode::kColor:
        for (int i = 0; image.hasTable && i < image.table.size(); ++i) {
            if (image.table.entries[i] == transparency.color) return static_cast<uint8_t>(i);
        }
        return std::nullopt;
    case Transparency::Mode::kNone:
        break;
    }
    return image.transparentIndex;
}

// Counts an image decoded here, after the inputs in progress.
Status CountHere(PaletteBuilder::State& state, FrameImage image) {
    const ImagePtr previous = state.previous.valid() ? state.previous.get() : nullptr;
    auto counted = std::make_shared<const FrameImage>(std::move(image));
    AddCounts(state, *counted, CountFrame(*counted, previous.get()));
    state.previous = Ready(std::move(counted));
    return {};
}

Status AddInput(PaletteBuilder::State& state, InStream& input, const std::string& name,
                const Transparency& transparency, const DitherPlace& dither) {
    const size_t index = state.added++;
    if (NextIsPng(input)) {
        // A PNG is counted as its frame will show it: each pixel's colour,
        // alpha deciding what is transparent. Its chunks are read here, and
        // decoded and counted on a worker when there are any.
        auto job = std::make_unique<CountJob>();
        job->isPng = true;
        job->dither = dither;
        job->measureOwn = state.measureOwn;
        job->ordered.name = name;
        Status status = ReadPng(input, name, job->png);
        if (status.ok() && state.kept != nullptr) {
            job->index = index;
            job->width = static_cast<int>(job->png.header.width);
            job->height = static_cast<int>(job->png.header.height);
            job->kept = state.kept->Reserve(size_t{job->png.header.width} * job->png.header.height * kRgbaBytes);
        }
        if (status.ok() && state.pending.running()) {
            job->ordered.previous = state.previous;
            state.previous = job->ordered.handed;
            state.pending.Push(std::move(job), CountInput);
            while (state.pending.full()) {
                Status added = AddPending(state, state.pending.size() - 1);
                if (!added.ok()) return added;
            }
            return {};
        }
        FrameImage image;
        if (status.ok()) status = DecodeShown(job->png, name, dither, image, job->kept);
        Status pending = AddPending(state);
        if (!pending.ok()) return pending;
        if (!status.ok()) return status;
        const ImagePtr previous = state.previous.valid() ? state.previous.get() : nullptr;
        auto counted = std::make_shared<const FrameImage>(std::move(image));
        ShownCounts counts = CountShown(*counted, previous.get());
        if (state.measureOwn) {
            counts.ownError = OwnTableError(counts.colors, FreeEntries(counts));
            counts.measured = true;
        }
        AddShownCounts(state, counts);
        if (job->kept != nullptr) KeepPixels(state, *job);
        state.previous = Ready(ImagePtr{std::move(counted)});
        return {};
    }
    FrameImage image;
    Status status = ReadFrameHeader(input, name, image);
    image.transparentIndex = TransparentIndexOf(image, transparency);
    if (status.ok() && state.pending.running()) {
        auto job = std::make_unique<CountJob>();
        // As for frames: data far beyond what the image can need is decoded
        // as it is read, here.
        InStream rest;
        if (ReadImageDataAhead(input, image.rect, job->data, rest)) {
            job->ordered.name = name;
            job->ordered.previous = state.previous;
            state.previous = job->ordered.handed;
            job->image = std::move(image);
            state.pending.Push(std::move(job), CountInput);
            // The oldest are counted while the workers hold as many as they should.
            while (state.pending.full()) {
                Status added = AddPending(state, state.pending.size() - 1);
                if (!added.ok()) return added;
            }
            return {};
        }
        status = AddPending(state);
        if (status.ok()) status = DecodeFrame(rest, image.rect, image.interlaced, name, Log{}, image.raster);
    } else if (status.ok()) {
        status = DecodeFrame(input, image.rect, image.interlaced, name, Log{}, image.raster);
    }
    // The inputs before fail first.
    Status pending = AddPending(state);
    if (!pending.ok()) return pending;
    if (!status.ok()) return status;
    return CountHere(state, std::move(image));
}

}  // namespace

namespace {

// Huge pages on x86-64 Linux.
constexpr size_t kHugePage = size_t{2} << 20;
// Each input's pixels start on a cache line.
constexpr size_t kPixelsAlign = 64;

}  // namespace

// The memory of DecodedPngs: one anonymous mapping, its start rounded up to
// a huge page.
struct DecodedPngs::Mapping {
    void* base = MAP_FAILED;
    size_t size = 0;
    uint8_t* start = nullptr;

    explicit Mapping(size_t bytes) : size(bytes + kHugePage) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        const uintptr_t at = reinterpret_cast<uintptr_t>(base);
        start = reinterpret_cast<uint8_t*>((at + kHugePage - 1) / kHugePage * kHugePage);
        // Only advice: without huge pages, the pages fault one by one.
        (void)madvise(start, bytes, MADV_HUGEPAGE);
    }
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
};

DecodedPngs::DecodedPngs(size_t budget) : budget_(budget) {}

DecodedPngs::~DecodedPngs() = default;

uint8_t* DecodedPngs::Reserve(size_t bytes) {
    // Each input kept also takes its entry, on the heap.
    const size_t room = (bytes + kPixelsAlign - 1) / kPixelsAlign * kPixelsAlign;
    const size_t entries = (reserved_ + 1) * sizeof(std::pair<size_t, DecodedPng>);
    full_ = full_ || bytes > budget_ || room + entries > budget_ - used_;
    if (!full_ && mapping_ == nullptr) mapping_ = std::make_shared<Mapping>(budget_);
    if (full_ || mapping_->start == nullptr) {
        full_ = true;
        return nullptr;
    }
    uint8_t* at = mapping_->start + used_;
    used_ += room;
    ++reserved_;
    return at;
}

void DecodedPngs::Keep(size_t index, int width, int height, const uint8_t* rgba) {
    kept_.emplace_back(index, DecodedPng{width, height, rgba, mapping_});
}

bool DecodedPngs::Take(size_t index, DecodedPng& png) {
    while (!kept_.empty() && kept_.front().first < index) kept_.pop_front();
    if (kept_.empty() || kept_.front().first != index) return false;
    png = std::move(kept_.front().second);
    kept_.pop_front();
    return true;
}

PaletteBuilder::PaletteBuilder(int threads) : state_(new State) { state_->pending.Start(threads); }

PaletteBuilder::~PaletteBuilder() = default;

Status PaletteBuilder::AddFile(const std::string& path, const Transparency& transparency, const DitherPlace& dither) {
    return ReadInputFile(
        path, [this] { return AddPending(*state_); },
        [&](InStream& input) { return AddInput(*state_, input, path, transparency, dither); });
}

Status PaletteBuilder::AddMemory(const uint8_t* data, size_t size, const std::string& name,
                                 const Transparency& transparency, const DitherPlace& dither) {
    InStream input;
    StreamAttachMemory(input, data, size);
    return AddInput(*state_, input, name, transparency, dither);
}

void PaletteBuilder::KeepPixels(DecodedPngs* kept) { state_->kept = kept; }

Status PaletteBuilder::Finish() { return AddPending(*state_); }

void PaletteBuilder::SkipInput() { state_->previous = Ready(ImagePtr{}); }

int PaletteBuilder::inputs() const { return state_->inputs; }

void PaletteBuilder::MeasureOwnTables(bool measure) { state_->measureOwn = measure; }

double PaletteBuilder::OwnTablesError() const {
    const State& state = *state_;
    return state.ownPixels == 0 ? 0 : state.ownErrors / static_cast<double>(state.ownPixels);
}

double PaletteBuilder::ErrorOf(const std::vector<Rgb>& table) const {
    return TableError(state_->histogram.Entries(), PaddedTable(table));
}

bool PaletteBuilder::AllOnFirstTable() const { return state_->allOnFirstTable; }

bool PaletteBuilder::FitsOneTable() const {
    const ColorHistogram& histogram = state_->histogram;
    const size_t spare = histogram.transparentPixels() != 0 ? 1 : 0;
    return histogram.distinct() + spare <= static_cast<size_t>(kMaxColors);
}

std::vector<Rgb> PaletteBuilder::Build(bool reserveTransparent, bool byChanges,
                                       const Transparency& transparency) const {
    const bool reserve = reserveTransparent || transparency.mode != Transparency::Mode::kNone ||
                         state_->histogram.transparentPixels() != 0;
    ColorTable table = BuildSharedTable(state_->histogram, reserve ? 1 : 0, byChanges ? &state_->changes : nullptr);
    std::vector<Rgb> palette(table.entries.begin(), table.entries.begin() + table.size());
    if (transparency.mode == Transparency::Mode::kColor) {
        // The colour's lowest entry is the transparent one; where a frame
        // shows the colour, it goes to another entry of it.
        palette[0] = transparency.color;
    } else if (transparency.mode == Transparency::Mode::kIndex) {
        // The free entry moves to the index asked for (the table grows to
        // hold it), and the colours before it move down one.
        const size_t at = transparency.index;
        size_t size = palette.size();
        while (size <= at) size *= 2;
        palette.resize(size, palette.back());
        std::rotate(palette.begin(), palette.begin() + 1, palette.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return palette;
}

std::vector<Rgb> PaletteBuilder::MostChangedColors() const {
    const State& state = *state_;
    const bool spare = state.histogram.transparentPixels() != 0;
    std::vector<std::pair<uint32_t, uint64_t>> entries = state.changes.frames().Entries();
    // Most frames first; of as many, the lower colour, so that the table
    // does not depend on the order the colours came in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const size_t room = static_cast<size_t>(kMaxColors) - (spare ? 1 : 0);
    std::vector<uint32_t> colors;
    for (size_t i = 0; i < entries.size() && colors.size() < room; ++i) colors.push_back(entries[i].first);
    if (colors.empty()) return {};
    // It pays only when it holds the colours of more frames' patches than
    // the first input's table does, by more than the frame it may leave
    // without its colours (the first: a local table of its own), counted
    // over the frames whose changes are kept.
    std::vector<uint32_t> first;
    for (const Rgb& c : state.firstTable) first.push_back(PackRgb(c));
    std::sort(first.begin(), first.end());
    std::vector<uint32_t> most = colors;
    std::sort(most.begin(), most.end());
    auto holds = [](const std::vector<uint32_t>& table, const std::vector<uint32_t>& set) {
        return std::includes(table.begin(), table.end(), set.begin(), set.end());
    };
    int gain = 0;
    for (const std::vector<uint32_t>& set : state.changes.sets()) gain += int{holds(most, set)} - int{holds(first, set)};
    if (gain < 2) return {};
    colors = OrderByChanges(std::move(colors), state.changes, &state.histogram);
    // The entry to spare comes first and repeats the first colour: remapping
    // takes the highest of equal entries, so no pixel is drawn to it.
    std::vector<Rgb> table;
    if (spare) table.push_back(UnpackRgb(colors.front()));
    for (uint32_t packed : colors) table.push_back(UnpackRgb(packed));
    size_t size = 2;
    while (size < table.size()) size *= 2;
    table.resize(size, table.back());
    return table;
}

std::vector<Rgb> PaletteBuilder::FirstTableByChanges() const {
    const State& state = *state_;
    if (state.firstTable.empty()) return {};
    // Each colour once: repeats (tables are often padded with black) would
    // draw pixels of their colour to the highest of them.
    ColorHistogram seen;
    std::vector<uint32_t> colors;
    for (const Rgb& c : state.firstTable) {
        if (seen.CountOf(c) == 0) colors.push_back(PackRgb(c));
        seen.Add(c, 1);
    }
    colors = OrderByChanges(std::move(colors), state.changes, &state.histogram);
    // The smallest table that holds them, with an entry to spare for
    // transparent pixels when some input has them; the spare entries hold a
    // colour no input shows, so that no pixel is drawn to them.
    const size_t needed = colors.size() + (state.histogram.transparentPixels() != 0 ? 1 : 0);
    size_t size = 2;
    while (size < needed && size < static_cast<size_t>(kMaxColors)) size *= 2;
    // The search walks every colour once at most: the inputs may show all
    // 256 shades of one channel, or (in theory) every colour there is, and
    // then the spare entries repeat a colour of the table.
    Rgb spare = UnpackRgb(colors.front());
    for (uint32_t packed = 1; packed <= kLargestPackedRgb; ++packed) {
        const Rgb candidate = UnpackRgb(packed);
        if (state.histogram.CountOf(candidate) == 0 && seen.CountOf(candidate) == 0) {
            spare = candidate;
            break;
        }
    }
    std::vector<Rgb> table;
    for (uint32_t packed : colors) table.push_back(UnpackRgb(packed));
    table.resize(std::max(size, table.size()), spare);
    return table;
}

}  // namespace flipreel
