// Throughput of our LZW codec against giflib's on the same 1920x1080
// rasters (photo-like with 256 colours, flat, noise), in megapixels per
// second, then the ratios ours/giflib, then the encoder's heap peak for
// rasters of different sizes (it must not grow with the raster).
//
// Both decoders decode the same bytes (giflib's encoding). giflib reads and
// writes memory through its callbacks; ours reads and writes a temporary
// file through its buffered streams, as it does in a run.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "lzw/lzw.h"

// Heap accounting for the memory check: every operator new of the program
// carries its size in a header.
namespace {
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);  // the header: kHeader bytes before the caller's
    long long now = heapNow += static_cast<long long>(size);
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

// Not inlined: seen through an inlined delete, the step back to the header
// looks to the compiler like an access before the object.
__attribute__((noinline)) void CountedFree(void* pointer) {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    heapNow -= static_cast<long long>(size);
    std::free(block);
}
}  // namespace

void* operator new(size_t size) {
    void* p = CountedAlloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

using Bytes = std::vector<uint8_t>;
using flipreel::InStream;
using flipreel::OutStream;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

Bytes PhotoRaster() {
    // Smooth light and shade with a little sensor noise, 256 levels.
    std::mt19937 random(1);
    Bytes raster(static_cast<size_t>(kPixels));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double v = 128 + 70 * std::sin(x / 97.0 + y / 151.0) + 45 * std::cos(x / 41.0 - y / 73.0) * std::sin(y / 33.0);
            v += static_cast<int>(random() % 5) - 2;
            raster[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return raster;
}

Bytes NoiseRaster(size_t pixels) {
    std::mt19937 random(2);
    Bytes raster(pixels);
    for (auto& p : raster) p = static_cast<uint8_t>(random());
    return raster;
}

struct MemoryFile {
    Bytes bytes;
    size_t pos = 0;
};

int GiflibRead(GifFileType* gif, GifByteType* dest, int n) {
    auto* file = static_cast<MemoryFile*>(gif->UserData);
    size_t take = std::min(static_cast<size_t>(n), file->bytes.size() - file->pos);
    std::memcpy(dest, file->bytes.data() + file->pos, take);
    file->pos += take;
    return static_cast<int>(take);
}

int GiflibWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    static_cast<MemoryFile*>(gif->UserData)->bytes.insert(static_cast<MemoryFile*>(gif->UserData)->bytes.end(), bytes,
                                                          bytes + n);
    return n;
}

ColorMapObject* GreyMap() { return GifMakeMapObject(256, nullptr); }

// A whole GIF file of one 8-bit image, written by giflib.
Bytes GiflibEncodeFile(const Bytes& raster, ColorMapObject* map, MemoryFile& file) {
    file.bytes.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&file, GiflibWrite, &error);
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    EGifPutLine(gif, const_cast<GifPixelType*>(raster.data()), static_cast<int>(raster.size()));
    EGifCloseFile(gif, &error);
    return file.bytes;
}

bool GiflibDecodeFile(MemoryFile& file, Bytes& raster) {
    file.pos = 0;
    int error = 0;
    GifFileType* gif = DGifOpen(&file, GiflibRead, &error);
    GifRecordType type;
    bool ok = gif != nullptr && DGifGetRecordType(gif, &type) == GIF_OK && DGifGetImageDesc(gif) == GIF_OK &&
              DGifGetLine(gif, raster.data(), static_cast<int>(raster.size())) == GIF_OK;
    if (gif != nullptr) DGifCloseFile(gif, &error);
    return ok;
}

// The streams get their buffers at their first use, before any heap peak is
// taken: the buffers belong to the codec's caller and stay out of the
// encoder's figure.
InStream input;
OutStream output;
const flipreel::Log quiet;  // debug level 0: the codec says nothing

// A temporary file holding bytes, read from its start.
std::FILE* FileOf(const Bytes& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    return file;
}

bool OursDecode(std::FILE* imageData, Bytes& raster) {
    std::rewind(imageData);
    flipreel::StreamAttachRead(input, imageData);
    return flipreel::LzwDecodeImage(input, raster.data(), flipreel::LzwRaster{kWidth, kHeight, false}, quiet).ok();
}

// Encodes into a temporary file from its start; answers the bytes written.
size_t OursEncode(const uint8_t* raster, int64_t pixels, std::FILE* file) {
    std::rewind(file);
    flipreel::StreamAttach(output, file);
    flipreel::LzwEncodeImage(output, raster, 8, pixels, quiet);
    flipreel::StreamFlush(output);
    return static_cast<size_t>(std::ftell(file));
}

struct Subject {
    std::string name;
    Bytes raster;
    MemoryFile giflibFile;  // giflib's encoding, whole file
    Bytes imageData;        // the same image data, from the minimum code size byte
    std::FILE* imageFile;   // imageData in a temporary file
};

std::vector<Subject> subjects;

void MakeSubjects() {
    ColorMapObject* map = GreyMap();
    subjects.push_back({"photo", PhotoRaster(), {}, {}, nullptr});
    subjects.push_back({"flat", Bytes(static_cast<size_t>(kPixels), 17), {}, {}, nullptr});
    subjects.push_back({"noise", NoiseRaster(static_cast<size_t>(kPixels)), {}, {}, nullptr});
    for (auto& s : subjects) {
        GiflibEncodeFile(s.raster, map, s.giflibFile);
        // Header 6, screen descriptor 7, table 768, image descriptor 10.
        const size_t start = 6 + 7 + 3 * 256 + 10;
        s.imageData.assign(s.giflibFile.bytes.begin() + static_cast<long>(start), s.giflibFile.bytes.end());
        s.imageFile = FileOf(s.imageData);
        Bytes check(s.raster.size());
        if (!OursDecode(s.imageFile, check) || check != s.raster) {
            std::fprintf(stderr, "our decoder disagrees with giflib's encoder on %s\n", s.name.c_str());
            std::exit(1);
        }
        if (!GiflibDecodeFile(s.giflibFile, check) || check != s.raster) {
            std::fprintf(stderr, "giflib cannot read back %s\n", s.name.c_str());
            std::exit(1);
        }
        std::FILE* ours = std::tmpfile();
        size_t oursSize = OursEncode(s.raster.data(), kPixels, ours);
        std::fclose(ours);
        std::printf("%-6s image data: giflib %8zu bytes, ours %8zu bytes\n", s.name.c_str(), s.imageData.size(),
                    oursSize);
    }
    GifFreeMapObject(map);
}

void SetRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_DecodeOurs(benchmark::State& state, const Subject* s) {
    Bytes raster(s->raster.size());
    for (auto _ : state) {
        OursDecode(s->imageFile, raster);
        benchmark::DoNotOptimize(raster.data());
    }
    SetRate(state);
}

void BM_DecodeGiflib(benchmark::State& state, const Subject* s) {
    Bytes raster(s->raster.size());
    MemoryFile file = s->giflibFile;
    for (auto _ : state) {
        GiflibDecodeFile(file, raster);
        benchmark::DoNotOptimize(raster.data());
    }
    SetRate(state);
}

void BM_EncodeOurs(benchmark::State& state, const Subject* s) {
    std::FILE* file = std::tmpfile();
    for (auto _ : state) benchmark::DoNotOptimize(OursEncode(s->raster.data(), kPixels, file));
    std::fclose(file);
    SetRate(state);
}

void BM_EncodeGiflib(benchmark::State& state, const Subject* s) {
    ColorMapObject* map = GreyMap();
    MemoryFile file;
    file.bytes.reserve(s->raster.size() * 2);
    for (auto _ : state) benchmark::DoNotOptimize(GiflibEncodeFile(s->raster, map, file).size());
    GifFreeMapObject(map);
    SetRate(state);
}

// Keeps each benchmark's CPU seconds per pass for the ratios (CPU time: the
// machine may be shared), the fastest repetition when repetitions are asked
// for: other load only ever slows a pass down.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> secondsPerPass;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if ((run.run_type == Run::RT_Iteration || fastest) && run.iterations > 0) {
                double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
                if (fastest) seconds = run.GetAdjustedCPUTime() * TimeUnitSeconds(run.time_unit);
                secondsPerPass[run.run_name.str()] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

private:
    static double TimeUnitSeconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-9;
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        default: return 1.0;
        }
    }
};

void PrintRatios(const RatioReporter& reporter) {
    std::printf("\n%-14s %12s %12s %8s\n", "", "ours MP/s", "giflib MP/s", "ratio");
    for (const char* direction : {"Decode", "Encode"}) {
        for (const auto& s : subjects) {
            auto ours = reporter.secondsPerPass.find(std::string(direction) + "/ours/" + s.name);
            auto theirs = reporter.secondsPerPass.find(std::string(direction) + "/giflib/" + s.name);
            if (ours == reporter.secondsPerPass.end() || theirs == reporter.secondsPerPass.end()) continue;
            double oursRate = kPixels / ours->second / 1e6;
            double theirRate = kPixels / theirs->second / 1e6;
            std::printf("%-14s %12.1f %12.1f %8.2f\n", (std::string(direction) + " " + s.name).c_str(), oursRate,
                        theirRate, oursRate / theirRate);
        }
    }
}

// The encoder's heap peak must be the same for every raster size.
void PrintEncoderMemory() {
    std::printf("\nencoder heap peak (noise rasters):\n");
    long long first = -1;
    bool fixed = true;
    for (int64_t side : {1, 64, 1024, 4096}) {
        Bytes raster = NoiseRaster(static_cast<size_t>(side * side));
        std::FILE* file = std::tmpfile();
        long long before = heapNow.load();
        heapPeak = before;
        OursEncode(raster.data(), side * side, file);
        std::fclose(file);
        long long peak = heapPeak.load() - before;
        std::printf("  %5lldx%-5lld %lld bytes\n", static_cast<long long>(side), static_cast<long long>(side), peak);
        if (first < 0) first = peak;
        fixed = fixed && peak == first;
    }
    std::printf("  %s\n", fixed ? "fixed: the same for every size" : "NOT FIXED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeSubjects();
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    for (const auto& s : subjects) {
        const std::pair<const char*, void (*)(benchmark::State&, const Subject*)> kinds[] = {
            {"Decode/ours/", BM_DecodeOurs},
            {"Decode/giflib/", BM_DecodeGiflib},
            {"Encode/ours/", BM_EncodeOurs},
            {"Encode/giflib/", BM_EncodeGiflib},
        };
        for (const auto& [prefix, function] : kinds) {
            benchmark::RegisterBenchmark((prefix + s.name).c_str(), function, &s)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", fastest);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintEncoderMemory();
    benchmark::Shutdown();
    return 0;
}
