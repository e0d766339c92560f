// palette_quality: how well one shared colour table serves a sequence of GIF
// frames, and what it costs.
//
//   palette_quality [--reserve N] [--dither] [--quiet] [-o OUT.gif] FRAME...
//       Builds the shared table from every frame (gif/palette.h), remaps each
//       frame onto it by nearest colour (gif/remap.h, or Floyd-Steinberg
//       error diffusion with --dither), encodes it again with our LZW encoder
//       and writes the frames as one animation (to OUT.gif, or only counted),
//       as the pipeline does with one global table. Prints the PSNR of every
//       frame against its input in RGB, their minimum and mean, the output's
//       size and the time of each pass. --quiet prints nothing but errors,
//       for timing the whole run.
//
//   palette_quality --compare ANIMATION FRAME...
//       Decodes ANIMATION with giflib, draws its frames one over another as
//       a viewer does, and prints the PSNR of the picture after frame i
//       against FRAME i (decoded with giflib too). For another tool's output,
//       or our own as an independent check.
//
// PSNR is 10 log10(255^2 / MSE), the mean squared error taken over the red,
// green and blue of every pixel of the frame. A frame shown without loss is
// reported as 99 dB, so that means stay finite.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/stream.h"
#include "gif/blocks.h"
#include "gif/palette.h"
#include "gif/remap.h"
#include "lzw/lzw.h"

using namespace flipreel;

namespace {

constexpr double kLosslessPsnr = 99.0;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double Psnr(double squaredError, double samples) {
    if (squaredError <= 0 || samples <= 0) return kLosslessPsnr;
    return std::min(kLosslessPsnr, 10.0 * std::log10(255.0 * 255.0 * samples / squaredError));
}

int Distance(const Rgb& a, const Rgb& b) {
    return SquaredByteDifference(a.red, b.red) + SquaredByteDifference(a.green, b.green) +
           SquaredByteDifference(a.blue, b.blue);
}

struct FrameScores {
    std::vector<double> psnr;

    void Print(const char* label, bool everyFrame) const {
        if (psnr.empty()) return;
        if (everyFrame) {
            for (size_t i = 0; i < psnr.size(); ++i) std::printf("frame %3zu  %6.2f dB\n", i + 1, psnr[i]);
        }
        double sum = 0;
        for (double p : psnr) sum += p;
        std::printf("%s PSNR: min %.2f dB, mean %.2f dB over %zu frames\n", label,
                    *std::min_element(psnr.begin(), psnr.end()), sum / static_cast<double>(psnr.size()),
                    psnr.size());
    }
};

void Fail(const std::string& name, const Status& status) {
    const Error& e = status.error();
    std::fprintf(stderr, "palette_quality: %s%s%s", e.input.empty() ? "" : e.input.c_str(),
                 e.input.empty() ? "" : ": ", e.message.c_str());
    if (e.input.empty() && e.message.find(name) == std::string::npos) std::fprintf(stderr, "  (%s)\n", name.c_str());
    std::exit(1);
}

bool Open(InStream& in, const std::string& path) {
    if (StreamOpenRead(in, path.c_str())) return true;
    std::fprintf(stderr, "palette_quality: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Our side: the shared table, remapping and encoding.

struct Options {
    int reserve = 0;
    bool dither = false;
    bool quiet = false;
    std::string output;
    std::string compare;
    std::vector<std::string> frames;
};

// The nearest entry of table for any colour, brute force with a cache over
// every 24-bit colour: error diffusion asks for colours no table holds.
class NearestCache {
public:
    explicit NearestCache(const ColorTable& table) : table_(table), cache_(size_t{1} << 24, -1) {}

    uint8_t Find(const Rgb& c) {
        int16_t& slot = cache_[PackRgb(c)];
        if (slot < 0) {
            int best = 0, bestDistance = 1 << 30;
            for (int j = table_.size() - 1; j >= 0; --j) {
                int d = Distance(table_.entries[j], c);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = j;
                }
            }
            slot = static_cast<int16_t>(best);
        }
        return static_cast<uint8_t>(slot);
    }

private:
    const ColorTable& table_;
    std::vector<int16_t> cache_;
};

// Floyd-Steinberg: each pixel takes the nearest entry to its colour plus the
// error its neighbours left, and hands its own error on to the right and to
// the row below (7/16, 3/16, 5/16, 1/16). Answers the squared error.
double DitherFrame(uint8_t* raster, int width, int height, const ColorTable& frameTable, NearestCache& nearest,
                   const ColorTable& shared) {
    std::vector<std::array<float, 3>> here(static_cast<size_t>(width) + 2), below(static_cast<size_t>(width) + 2);
    double error = 0;
    for (int y = 0; y < height; ++y) {
        std::fill(below.begin(), below.end(), std::array<float, 3>{});
        for (int x = 0; x < width; ++x) {
            uint8_t& pixel = raster[static_cast<size_t>(y) * width + x];
            const Rgb& source = frameTable.entries[pixel];
            const float want[3] = {source.red + here[x + 1][0], source.green + here[x + 1][1],
                                   source.blue + here[x + 1][2]};
            Rgb wanted{static_cast<uint8_t>(std::clamp(std::lround(want[0]), 0L, 255L)),
                       static_cast<uint8_t>(std::clamp(std::lround(want[1]), 0L, 255L)),
                       static_cast<uint8_t>(std::clamp(std::lround(want[2]), 0L, 255L))};
            uint8_t index = nearest.Find(wanted);
            const Rgb& got = shared.entries[index];
            error += Distance(got, source);
            const float diff[3] = {want[0] - got.red, want[1] - got.green, want[2] - got.blue};
            for (int k = 0; k < 3; ++k) {
                here[x + 2][k] += diff[k] * 7 / 16;
                below[x][k] += diff[k] * 3 / 16;
                below[x + 1][k] += diff[k] * 5 / 16;
                below[x + 2][k] += diff[k] * 1 / 16;
            }
            pixel = index;
        }
        std::swap(here, below);
    }
    return error;
}

int RunOurs(const Options& options) {
    const Log quiet;
    auto start = Clock::now();
    ColorHistogram histogram;
    for (const std::string& name : options.frames) {
        InStream in;
        Open(in, name);
        Status status = AddFrameColors(in, histogram, name);
        StreamClose(in);
        if (!status.ok()) Fail(name, status);
    }
    auto counted = Clock::now();
    const ColorTable shared = BuildSharedTable(histogram, options.reserve);
    auto built = Clock::now();

    std::vector<uint8_t> memory;
    OutStream out;
    std::FILE* file = nullptr;
    if (options.output.empty()) {
        StreamAttachMemory(out, memory);
    } else {
        file = std::fopen(options.output.c_str(), "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "palette_quality: cannot write %s\n", options.output.c_str());
            return 1;
        }
        StreamAttach(out, file);
    }
    std::unique_ptr<NearestCache> nearest;
    if (options.dither) nearest = std::make_unique<NearestCache>(shared);
    FrameScores scores;
    bool first = true;
    for (const std::string& name : options.frames) {
        InStream in;
        Open(in, name);
        LogicalScreen screen = ReadLogicalScreen(in);
        ImageIntro intro;
        Status scanned = SkipToImageSeparator(in, intro);
        if (!scanned.ok()) Fail(name, scanned);
        ImageDescriptor image = ReadImageDescriptor(in);
        if (first) {
            // The first file's screen with the shared table as its global table.
            LogicalScreen output = screen;
            output.hasGlobalTable = true;
            output.globalTable = shared;
            output.descriptor[4] = static_cast<uint8_t>(kGlobalTableFlag | kColorResolutionMask | shared.sizeField);
            WriteLogicalScreen(out, output, 0);
            first = false;
        }
        const int width = image.rect.width, height = image.rect.height;
        const int64_t pixels = int64_t{width} * height;
        std::vector<uint8_t> raster(static_cast<size_t>(std::max<int64_t>(pixels, 1)));
        LzwResult decoded =
            LzwDecodeImage(in, raster.data(), LzwRaster{width, height, image.interlaced, kMaxMinCodeSize}, quiet);
        StreamClose(in);
        if (!decoded.ok()) {
            std::fprintf(stderr, "palette_quality: %s: damaged image data\n", name.c_str());
            return 1;
        }
        const ColorTable& table = image.hasLocalTable ? image.localTable : screen.globalTable;
        double error = 0;
        if (options.dither) {
            error = DitherFrame(raster.data(), width, height, table, *nearest, shared);
        } else {
            std::array<int64_t, kMaxColors> counts{};
            for (int64_t p = 0; p < pixels; ++p) ++counts[raster[p]];
            IndexMap map = NearestColors(table, shared);
            for (int i = 0; i < kMaxColors; ++i) {
                if (counts[i] != 0) error += double(counts[i]) * Distance(table.entries[i], shared.entries[map[i]]);
            }
            RemapPixels(raster.data(), pixels, map);
        }
        scores.psnr.push_back(Psnr(error, 3.0 * double(pixels)));

        FrameHeader header;
        header.rect = image.rect;
        header.tableSizeField = shared.sizeField;
        WriteFrameHeader(out, header);
        if (!LzwEncodeImage(out, raster.data(), 1, pixels, quiet).ok()) {
            std::fprintf(stderr, "palette_quality: %s: cannot encode\n", name.c_str());
            return 1;
        }
        StreamPutByte(out, kBlockTerminator);
    }
    StreamPutByte(out, kTrailer);
    StreamFlush(out);
    long size = static_cast<long>(memory.size());
    if (file != nullptr) {
        size = std::ftell(file);
        std::fclose(file);
    }
    auto done = Clock::now();
    if (options.quiet) return 0;

    scores.Print("shared table", true);
    std::printf("distinct colours %zu, table of %d entries%s\n", histogram.distinct(), shared.size(),
                histogram.distinct() <= static_cast<size_t>(kMaxColors - options.reserve) ? " (exact)" : "");
    std::printf("output %ld bytes\n", size);
    std::printf("time: colours %.3f s, table %.3f s, remap and encode %.3f s, total %.3f s\n",
                Seconds(start, counted), Seconds(counted, built), Seconds(built, done), Seconds(start, done));
    return 0;
}

// ---------------------------------------------------------------------------
// Comparing an animation with its frames, both decoded by giflib.

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

GifFile Slurp(const std::string& path) {
    int error = 0;
    GifFile gif(DGifOpenFileName(path.c_str(), &error));
    if (gif == nullptr || DGifSlurp(gif.get()) != GIF_OK) {
        std::fprintf(stderr, "palette_quality: giflib cannot read %s: %s\n", path.c_str(),
                     GifErrorString(gif ? gif->Error : error));
        std::exit(1);
    }
    return gif;
}

Rgb ColorAt(const ColorMapObject* map, int index) {
    if (map == nullptr || index >= map->ColorCount) return Rgb{};
    const GifColorType& c = map->Colors[index];
    return Rgb{c.Red, c.Green, c.Blue};
}

int RunCompare(const Options& options) {
    GifFile animation = Slurp(options.compare);
    const int width = animation->SWidth, height = animation->SHeight;
    std::vector<Rgb> canvas(static_cast<size_t>(width) * height, ColorAt(animation->SColorMap, animation->SBackGroundColor));
    std::vector<Rgb> saved;
    if (static_cast<size_t>(animation->ImageCount) != options.frames.size()) {
        std::fprintf(stderr, "palette_quality: %s holds %d frames, %zu inputs given\n", options.compare.c_str(),
                     animation->ImageCount, options.frames.size());
        return 1;
    }
    FrameScores scores;
    for (int i = 0; i < animation->ImageCount; ++i) {
        const SavedImage& image = animation->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : animation->SColorMap;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(animation.get(), i, &control);
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
                int cx = d.Left + x, cy = d.Top + y;
                if (index == control.TransparentColor || cx >= width || cy >= height) continue;
                canvas[static_cast<size_t>(cy) * width + cx] = ColorAt(map, index);
            }
        }

        GifFile input = Slurp(options.frames[static_cast<size_t>(i)]);
        const SavedImage& frame = input->SavedImages[0];
        const GifImageDesc& f = frame.ImageDesc;
        const ColorMapObject* frameMap = f.ColorMap != nullptr ? f.ColorMap : input->SColorMap;
        double error = 0;
        for (int y = 0; y < f.Height; ++y) {
            for (int x = 0; x < f.Width; ++x) {
                int cx = f.Left + x, cy = f.Top + y;
                Rgb want = ColorAt(frameMap, frame.RasterBits[static_cast<size_t>(y) * f.Width + x]);
                Rgb got = cx < width && cy < height ? canvas[static_cast<size_t>(cy) * width + cx] : Rgb{};
                error += Distance(want, got);
            }
        }
        scores.psnr.push_back(Psnr(error, 3.0 * f.Width * f.Height));

        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            Rgb background = ColorAt(animation->SColorMap, animation->SBackGroundColor);
            for (int y = d.Top; y < std::min(height, d.Top + d.Height); ++y)
                for (int x = d.Left; x < std::min(width, d.Left + d.Width); ++x)
                    canvas[static_cast<size_t>(y) * width + x] = background;
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = saved;
        }
    }
    if (!options.quiet) scores.Print(options.compare.c_str(), true);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: palette_quality [--reserve N] [--dither] [--quiet] [-o OUT.gif] FRAME...\n"
                 "       palette_quality --compare ANIMATION FRAME...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--reserve" && i + 1 < argc) {
            options.reserve = std::atoi(argv[++i]);
        } else if (arg == "--dither") {
            options.dither = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-o" && i + 1 < argc) {
            options.output = argv[++i];
        } else if (arg == "--compare" && i + 1 < argc) {
            options.compare = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            options.frames.push_back(arg);
        }
    }
    if (options.frames.empty()) return Usage();
    return options.compare.empty() ? RunOurs(options) : RunCompare(options);
}
