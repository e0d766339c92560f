// frame_gen: writes a numbered sequence of GIF89a frames for flipreel's
// examples and benchmarks, encoded by giflib.
//
//   frame_gen OUTDIR COUNT [--size WxH] [--motion orbit|small] [--recolor K] [--prefix NAME]
//
// Every frame is one full-screen image over a 256-colour palette: an evening
// sky gradient with hills, ordered-dithered so that it compresses like a
// photograph converted to GIF rather than like flat bands, and a shaded ball.
//   orbit  the ball (radius height/7) circles the sky once over COUNT frames,
//          so the sequence loops without a jump;
//   small  a small ball (radius height/60) moves 2 pixels per frame: little
//          changes between frames, as minimizing expects.
// All frames share one palette, except frame K (0-based) with --recolor K,
// whose ball has other colours: a file with a palette of its own.
// Files are OUTDIR/NAME01.gif, ... (NAME defaults to "frame"; at least two
// digits, more when COUNT needs them).
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Palette layout.
constexpr int kSkyFirst = 0, kSkyLevels = 192;
constexpr int kBallFirst = 192, kBallLevels = 48;
constexpr int kHillFirst = 240, kHillLevels = 16;
constexpr int kPaletteSize = 256;

struct Color {
    double r, g, b;
};

Color Mix(Color a, Color b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A colour along a path of stops, t from 0 to 1.
Color Along(const std::vector<Color>& stops, double t) {
    t = std::clamp(t, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
    size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
    return Mix(stops[i], stops[i + 1], t - static_cast<double>(i));
}

void FillRange(GifColorType* colors, int first, int count, const std::vector<Color>& stops) {
    for (int i = 0; i < count; ++i) {
        Color c = Along(stops, count > 1 ? static_cast<double>(i) / (count - 1) : 0.0);
        colors[first + i] = {static_cast<GifByteType>(std::lround(c.r)), static_cast<GifByteType>(std::lround(c.g)),
                             static_cast<GifByteType>(std::lround(c.b))};
    }
}

void MakePalette(GifColorType* colors, bool recolored) {
    FillRange(colors, kSkyFirst, kSkyLevels,
              {{14, 22, 64}, {70, 40, 118}, {196, 84, 120}, {246, 150, 86}, {255, 224, 158}});
    if (recolored)
        FillRange(colors, kBallFirst, kBallLevels, {{6, 40, 70}, {20, 150, 170}, {190, 255, 245}});
    else
        FillRange(colors, kBallFirst, kBallLevels, {{110, 24, 8}, {236, 110, 30}, {255, 244, 200}});
    FillRange(colors, kHillFirst, kHillLevels, {{18, 30, 30}, {44, 84, 62}});
}

// 8x8 Bayer matrix: thresholds 0..63 spread evenly over every 8x8 square.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Level 0..levels-1 for a value t from 0 to 1, dithered at (x, y).
int Dither(double t, int levels, int x, int y) {
    double v = std::clamp(t, 0.0, 1.0) * (levels - 1) + (kBayer[y & 7][x & 7] + 0.5) / 64.0;
    return std::min(static_cast<int>(v), levels - 1);
}

struct Options {
    std::string outDir;
    int count = 0;
    int width = 160, height = 120;
    std::string motion = "orbit";
    int recolor = -1;
    std::string prefix = "frame";
};

struct Ball {
    double x, y, radius;
};

Ball BallAt(const Options& o, int k) {
    const double w = o.width, h = o.height;
    if (o.motion == "small") {
        double radius = std::max(3.0, h / 60.0);
        double span = w * 0.8;
        double x = w * 0.1 + std::fmod(2.0 * k, span);
        double y = h * 0.3 + h * 0.05 * std::sin(k / 12.0);
        return {x, y, radius};
    }
    double angle = 2.0 * M_PI * k / o.count;
    return {w * 0.5 + w * 0.3 * std::cos(angle), h * 0.4 + h * 0.2 * std::sin(angle), h / 7.0};
}

void Render(const Options& o, int k, std::vector<GifByteType>& pixels) {
    const double w = o.width, h = o.height;
    const Ball ball = BallAt(o, k);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            double hill = h * 0.8 + h * 0.05 * std::sin(x / w * 3.0 * M_PI + 0.6) + h * 0.02 * std::sin(x / w * 11.0);
            int index;
            double dx = x - ball.x, dy = y - ball.y;
            if (dx * dx + dy * dy <= ball.radius * ball.radius) {
                // Lit from the upper left: brightest a third of the radius from the centre.
                double lx = x - (ball.x - ball.radius / 3), ly = y - (ball.y - ball.radius / 3);
                double shade = 1.0 - std::sqrt(lx * lx + ly * ly) / (1.35 * ball.radius);
                index = kBallFirst + Dither(shade, kBallLevels, x, y);
            } else if (y >= hill) {
                index = kHillFirst + Dither((h - y) / (h - hill + 1.0) * 0.9, kHillLevels, x, y);
            } else {
                double t = (y / h) * 0.85 + (x / w) * 0.15;
                index = kSkyFirst + Dither(t, kSkyLevels, x, y);
            }
            pixels[static_cast<size_t>(y) * o.width + x] = static_cast<GifByteType>(index);
        }
    }
}

bool WriteFrame(const std::string& path, const Options& o, const std::vector<GifByteType>& pixels, bool recolored) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        std::fprintf(stderr, "frame_gen: cannot create %s: %s\n", path.c_str(), GifErrorString(error));
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(kPaletteSize, nullptr);
    MakePalette(map->Colors, recolored);
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, o.width, o.height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, o.width, o.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < o.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifByteType*>(&pixels[static_cast<size_t>(y) * o.width]), o.width) == GIF_OK;
    if (!ok) std::fprintf(stderr, "frame_gen: cannot write %s: %s\n", path.c_str(), GifErrorString(gif->Error));
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: frame_gen OUTDIR COUNT [--size WxH] [--motion orbit|small] [--recolor K] [--prefix NAME]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) Usage();
    Options o;
    o.outDir = argv[1];
    o.count = std::atoi(argv[2]);
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) Usage();
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2) Usage();
        } else if (option == "--motion") {
            o.motion = value;
        } else if (option == "--recolor") {
            o.recolor = std::atoi(value.c_str());
        } else if (option == "--prefix") {
            o.prefix = value;
        } else {
            Usage();
        }
    }
    if (o.count < 1 || o.width < 8 || o.height < 8 || o.width > 65535 || o.height > 65535 ||
        (o.motion != "orbit" && o.motion != "small"))
        Usage();

    const int digits = std::max(2, static_cast<int>(std::to_string(o.count).size()));
    std::vector<GifByteType> pixels(static_cast<size_t>(o.width) * o.height);
    for (int k = 0; k < o.count; ++k) {
        Render(o, k, pixels);
        std::string number = std::to_string(k + 1);
        number.insert(0, digits - number.size(), '0');
        if (!WriteFrame(o.outDir + "/" + o.prefix + number + ".gif", o, pixels, k == o.recolor)) return 1;
    }
    return 0;
}
