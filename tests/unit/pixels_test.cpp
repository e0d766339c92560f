// Frames from pixels: indexed and RGBA frames handed to the library, made
// through the same remap, crop and encode as decoded frames, and read back
// with giflib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "gif/pixels.h"
#include "gif/remap.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

// An indexed picture with its own storage.
struct Indexed {
    std::vector<uint8_t> indices;  // rows of stride bytes
    IndexedFrame frame;

    // Frame with its pointer into indices.
    const IndexedFrame& Frame() {
        frame.indices = indices.data();
        return frame;
    }
};

// width x height indices of colors.size() colours at left, top; rows padded
// to stride bytes with index 255, which no pixel may show.
Indexed IndexedPicture(int width, int height, std::vector<Rgb> colors, int seed, int left = 0, int top = 0,
                       std::optional<uint8_t> transparent = std::nullopt, size_t stride = 0) {
    Indexed picture;
    const size_t rowBytes = stride == 0 ? static_cast<size_t>(width) : stride;
    picture.indices.assign(rowBytes * static_cast<size_t>(height), 255);
    const std::vector<uint8_t> pattern = PatternPixels(width, height, static_cast<int>(colors.size()), seed);
    for (int y = 0; y < height; ++y) {
        std::copy_n(pattern.begin() + y * width, width, picture.indices.begin() + static_cast<long>(y * rowBytes));
    }
    picture.frame.width = width;
    picture.frame.height = height;
    picture.frame.stride = stride;
    picture.frame.colors = std::move(colors);
    picture.frame.transparent = transparent;
    picture.frame.left = left;
    picture.frame.top = top;
    return picture;
}

// An RGBA picture with its own storage: rows of 4 x width bytes.
struct RgbaPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::optional<Rgb> matte;

    RgbaFrame Frame() const {
        RgbaFrame frame;
        frame.width = width;
        frame.height = height;
        frame.pixels = pixels.data();
        frame.matte = matte;
        return frame;
    }
    uint8_t* At(int x, int y) { return &pixels[4 * (static_cast<size_t>(y) * width + x)]; }
};

// colour(x, y) gives each pixel's RGBA.
RgbaPicture Drawn(int width, int height, const std::function<Rgba(int, int)>& color) {
    RgbaPicture picture{width, height, std::vector<uint8_t>(4 * static_cast<size_t>(width) * height), {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = color(x, y);
            uint8_t* p = picture.At(x, y);
            p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = c.alpha;
        }
    }
    return picture;
}

// A disc of color with a soft edge two pixels wide, on transparency.
RgbaPicture SoftDisc(int size, Rgb color) {
    const double centre = (size - 1) / 2.0, radius = size / 2.0 - 3;
    return Drawn(size, size, [&](int x, int y) {
        const double d = std::hypot(x - centre, y - centre);
        const double coverage = std::clamp((radius + 1 - d) / 2, 0.0, 1.0);
        return Rgba{color.red, color.green, color.blue, static_cast<uint8_t>(std::lround(255 * coverage))};
    });
}

// The screen after each frame, drawn by hand: frames left in place, their
// transparent pixels showing what lies beneath.
std::vector<std::vector<Rgba>> Canvases(int width, int height, const std::vector<IndexedFrame>& frames) {
    std::vector<std::vector<Rgba>> canvases;
    std::vector<Rgba> screen(static_cast<size_t>(width) * height);
    for (const IndexedFrame& f : frames) {
        const size_t stride = f.stride == 0 ? static_cast<size_t>(f.width) : f.stride;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const uint8_t index = f.indices[y * stride + static_cast<size_t>(x)];
                if (f.transparent == index || f.left + x >= width || f.top + y >= height) continue;
                screen[static_cast<size_t>(f.top + y) * width + f.left + x] = Opaque(f.colors[index]);
            }
        }
        canvases.push_back(screen);
    }
    return canvases;
}

// The same for RGBA frames without a matte: alpha from one half up shows.
std::vector<Rgba> Shown(const RgbaPicture& picture, std::vector<Rgba> screen, int screenWidth) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = &picture.pixels[4 * (static_cast<size_t>(y) * picture.width + x)];
            if (p[3] >= 128) screen[static_cast<size_t>(y) * screenWidth + x] = Rgba{p[0], p[1], p[2], 255};
        }
    }
    return screen;
}

struct Mode {
    const char* name;
    FrameMode mode;
    bool minimize;
};
const Mode kModes[] = {
    {"copy", FrameMode::kCopy, false},
    {"globmap", FrameMode::kRemap, false},
    {"minimize", FrameMode::kMinimize, true},
    {"patches", FrameMode::kPatches, true},
};

FrameOptions SettingsFor(const Mode& mode) {
    FrameOptions settings;
    settings.mode = mode.mode;
    return settings;
}

// No comment, and no warnings: remapping by nearest colour warns.
AnimationOptions Options(int threads = 1) {
    AnimationOptions options;
    options.threads = threads;
    options.quiet = true;
    options.comment = "";
    return options;
}

TEST(Pixels, IndexedFramesShowExactlyWhatWasDrawn) {
    // The first frame at 4,2 sets a 16x12 screen; the second brings three
    // colours of its own (padded to four), given with a stride wider than
    // its rows; the third has a transparent index.
    std::vector<Indexed> pictures;
    pictures.push_back(IndexedPicture(12, 10, RampTable(4), 0, 4, 2));
    pictures.push_back(IndexedPicture(12, 10, {{9, 9, 9}, {200, 10, 10}, {10, 200, 10}}, 1, 4, 2, {}, 17));
    pictures.push_back(IndexedPicture(12, 10, GreyTable(5), 2, 4, 2, uint8_t{3}));
    std::vector<IndexedFrame> frames;
    for (Indexed& p : pictures) frames.push_back(p.Frame());
    const std::vector<std::vector<Rgba>> expected = Canvases(16, 12, frames);
    // Remapping onto the first table by nearest colour changes colours.
    for (const Mode& mode : {kModes[0], kModes[3]}) {
        SCOPED_TRACE(mode.name);
        Bytes output;
        Animation animation(output, Options());
        for (const IndexedFrame& frame : frames) ASSERT_TRUE(animation.AddIndexed(frame, SettingsFor(mode)).ok());
        ASSERT_TRUE(animation.Finish().ok());
        const DecodedGif gif = DecodeGif(output);
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_EQ(gif.width, 16);
        EXPECT_EQ(gif.height, 12);
        EXPECT_EQ(gif.globalTable, RampTable(4));
        ASSERT_EQ(gif.frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(gif.frames[i].canvas == expected[i]) << "frame " << i;
    }
}

// The same pictures given as GIF files, each with its colours as its global
// table and its transparent index in a graphic control extension, make the
// same bytes: frames from pixels take the path decoded frames take.
TEST(Pixels, IndexedFramesMakeTheBytesOfTheSameFramesGivenAsFiles) {
    std::vector<Indexed> pictures;
    pictures.push_back(IndexedPicture(9, 7, RampTable(8), 0, 3, 1));
    pictures.push_back(IndexedPicture(9, 7, RampTable(8), 0, 3, 1));  // unchanged: merged under patches
    pictures.push_back(IndexedPicture(9, 7, GreyTable(4), 5, 3, 1, uint8_t{2}));
    pictures.push_back(IndexedPicture(9, 7, RampTable(8), 3, 3, 1, uint8_t{7}));
    for (Indexed& p : pictures) {
        for (size_t i = 0; i < p.indices.size(); i += 3) p.indices[i] = 1;  // repeats to crop and compress
    }
    for (const Mode& mode : kModes) {
        for (Disposal disposal : {Disposal::kNone, Disposal::kBackground}) {
            SCOPED_TRACE(std::string(mode.name) + (disposal == Disposal::kNone ? "" : ", back"));
            FrameOptions settings = SettingsFor(mode);
            settings.disposal = disposal;
            settings.delay = 7;
            Bytes fromPixels, fromFiles;
            Animation pixels(fromPixels, Options()), files(fromFiles, Options());
            for (size_t i = 0; i < pictures.size(); ++i) {
                const IndexedFrame& f = pictures[i].Frame();
                ASSERT_TRUE(pixels.AddIndexed(f, settings).ok());
                FixtureGif gif = OneFrameGif(f.left + f.width, f.top + f.height, f.colors, pictures[i].indices);
                FixtureFrame& image = gif.frames[0];
                image.left = f.left, image.top = f.top, image.width = f.width, image.height = f.height;
                if (f.transparent) image.blocksBefore = {::GraphicControl(0, 0, *f.transparent)};
                const Bytes file = BuildGif(gif);
                ASSERT_TRUE(files.AddMemory(file.data(), file.size(), "", settings).ok());
            }
            ASSERT_TRUE(pixels.Finish().ok());
            ASSERT_TRUE(files.Finish().ok());
            // Copied through, a file's frame keeps its image data as it was
            // coded; frames from pixels are coded by our encoder.
            // Under globmap, a file whose colours are the global table's is
            // copied through too.
            if (!mode.minimize) {
                EXPECT_EQ(DecodeGif(fromPixels).frames.back().canvas, DecodeGif(fromFiles).frames.back().canvas);
            } else {
                EXPECT_EQ(fromPixels, fromFiles);
            }
        }
    }
}

TEST(Pixels, RgbaFramesAreExactWhenTheirColoursFit) {
    // 255 colours and transparent pixels (alpha 0 and 100); then 256 opaque
    // colours, which fill a table of their own.
    const RgbaPicture first = Drawn(20, 16, [](int x, int y) {
        const int i = y * 20 + x;
        if (i % 5 == 4) return Rgba{1, 2, 3, static_cast<uint8_t>(i % 2 == 0 ? 0 : 100)};
        return Rgba{static_cast<uint8_t>(i % 255), 40, static_cast<uint8_t>(200 - i % 255 / 2),
                    static_cast<uint8_t>(i % 3 == 0 ? 128 : 255)};
    });
    const RgbaPicture second = Drawn(20, 16, [](int x, int y) {
        const int i = (y * 20 + x) % 256;
        return Rgba{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 255};
    });
    for (const Mode& mode : {kModes[0], kModes[3]}) {
        SCOPED_TRACE(mode.name);
        Bytes output;
        Animation animation(output, Options());
        ASSERT_TRUE(animation.AddRgba(first.Frame(), SettingsFor(mode)).ok());
        FrameOptions disposed = SettingsFor(mode);
        disposed.disposal = Disposal::kBackground;  // the second frame shows alone
        ASSERT_TRUE(animation.AddRgba(second.Frame(), disposed).ok());
        ASSERT_TRUE(animation.Finish().ok());
        const DecodedGif gif = DecodeGif(output);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        const std::vector<Rgba> empty(20 * 16);
        EXPECT_TRUE(gif.frames[0].canvas == Shown(first, empty, 20));
        EXPECT_TRUE(gif.frames[1].canvas == Shown(second, gif.frames[0].canvas, 20));
    }
}

TEST(Pixels, RgbaFramesOfManyColoursComeClose) {
    // 4096 colours of a smooth gradient, quantised to 256.
    const RgbaPicture picture = Drawn(64, 64, [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(128 + x - y), 255};
    });
    Bytes output;
    Animation animation(output, Options());
    ASSERT_TRUE(animation.AddRgba(picture.Frame(), FrameOptions{}).ok());
    ASSERT_TRUE(animation.Finish().ok());
    const DecodedGif gif = DecodeGif(output);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.globalTable.size(), 256u);
    int worst = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgba& shown = gif.frames[0].canvas[static_cast<size_t>(y) * 64 + x];
            const uint8_t* drawn = &picture.pixels[4 * (static_cast<size_t>(y) * 64 + x)];
            ASSERT_EQ(shown.alpha, 255);
            worst = std::max({worst, std::abs(shown.red - drawn[0]), std::abs(shown.green - drawn[1]),
                              std::abs(shown.blue - drawn[2])});
        }
    }
    // 256 entries over a 64 x 64 plane: cells of about 4 x 4 steps of 4.
    EXPECT_LE(worst, 10);
}

// Partial alpha: without a matte, a pixel shows its own colour from alpha
// one half up, so a soft edge has no fringe of another colour; with a matte,
// the edge shown over the matte colour is the alpha blend over it, dithered
// or not (the matte leaves no partial alpha to dither).
TEST(Pixels, SoftEdgesShowNoHalo) {
    const Rgb red{220, 30, 40};
    RgbaPicture disc = SoftDisc(24, red);
    struct Case {
        std::optional<Rgb> matte;
        Dither dither;
    };
    for (const Case& c : {Case{std::nullopt, Dither::kNone}, Case{Rgb{255, 255, 255}, Dither::kNone},
                          Case{Rgb{255, 255, 255}, Dither::kOrdered}}) {
        const std::optional<Rgb>& matte = c.matte;
        SCOPED_TRACE(testing::Message() << (matte ? "matte" : "threshold") << ", dither " << static_cast<int>(c.dither));
        disc.matte = matte;
        FrameOptions frameOptions;
        frameOptions.dither = c.dither;
        Bytes output;
        Animation animation(output, Options());
        ASSERT_TRUE(animation.AddRgba(disc.Frame(), frameOptions).ok());
        ASSERT_TRUE(animation.Finish().ok());
        const DecodedGif gif = DecodeGif(output);
        ASSERT_TRUE(gif.ok) << gif.error;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const Rgba& shown = gif.frames[0].canvas[static_cast<size_t>(y) * 24 + x];
                const int alpha = disc.At(x, y)[3];
                if (!matte) {
                    EXPECT_EQ(shown, alpha >= 128 ? Opaque(red) : Rgba{}) << x << "," << y;
                    continue;
                }
                auto over = [&](int c) { return static_cast<uint8_t>((c * alpha + 255 * (255 - alpha) + 127) / 255); };
                const Rgba blend{over(red.red), over(red.green), over(red.blue), 255};
                EXPECT_EQ(shown, alpha == 0 ? Rgba{} : blend)
                    << x << "," << y;
            }
        }
    }
}

// A palette given in the settings takes every RGBA frame by nearest colour;
// the transparent pixels take the highest entry no shown pixel takes, or,
// when every one is taken, the entry of the fewest pixels.
TEST(Pixels, RgbaFramesTakeAPaletteGiven) {
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    struct Case {
        const char* name;
        std::vector<Rgba> pixels;
        std::vector<uint8_t> indices;
    };
    const Case cases[] = {
        {"free entry", {{250, 10, 0, 255}, {0, 0, 0, 0}, {0, 200, 30, 255}, {9, 9, 9, 255}}, {1, 3, 2, 0}},
        {"every entry taken",
         {{250, 10, 0, 255}, {0, 0, 0, 0}, {0, 200, 30, 255}, {9, 9, 9, 255}, {0, 0, 240, 255}, {250, 0, 0, 255},
          {0, 255, 0, 255}, {0, 0, 255, 255}},
         {1, 0, 2, 3, 3, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgba;
        for (const Rgba& p : c.pixels) rgba.insert(rgba.end(), {p.red, p.green, p.blue, p.alpha});
        FramePlan plan;
        Raster raster;
        ASSERT_TRUE(QuantizeRgba(rgba.data(), static_cast<int>(c.pixels.size()), 1, {}, palette, plan, raster).ok());
        EXPECT_EQ(std::vector<uint8_t>(raster.get(), raster.get() + c.pixels.size()), c.indices);
        EXPECT_TRUE(SameColors(plan.colors, TableOf(palette)));
        EXPECT_EQ(plan.inputTransparent, std::optional<uint8_t>{c.indices[1]});
    }
    // In an animation, the palette is the global table and frames need no
    // table of their own.
    const RgbaPicture picture = Drawn(2, 2, [](int x, int y) {
        return x == 1 && y == 1 ? Rgba{} : Rgba{static_cast<uint8_t>(250 * x), static_cast<uint8_t>(240 * y), 3, 255};
    });
    AnimationOptions options = Options();
    options.palette = PaletteSource::kGiven;
    options.colors = palette;
    Bytes output;
    Animation animation(output, options);
    ASSERT_TRUE(animation.AddRgba(picture.Frame(), FrameOptions{}).ok());
    ASSERT_TRUE(animation.AddRgba(picture.Frame(), FrameOptions{}).ok());
    ASSERT_TRUE(animation.Finish().ok());
    const DecodedGif gif = DecodeGif(output);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.globalTable, palette);
    ASSERT_EQ(gif.frames.size(), 2u);
    for (const DecodedFrame& frame : gif.frames) {
        EXPECT_TRUE(frame.localTable.empty());
        EXPECT_EQ(frame.indices, (std::vector<uint8_t>{0, 1, 2, 3}));
        EXPECT_EQ(frame.transparent, 3);
    }
}

// Every pixel takes the nearest entry of the frame's table, the highest of
// equally near ones, whatever shortcut finds it: checked against a search of
// every entry, for thousands of scattered colours (more than a table holds,
// in runs and alone), on a given palette with repeated and equally near
// entries and on the frame's own quantised table.
TEST(Pixels, EveryPixelTakesTheNearestEntry) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    std::vector<uint8_t> rgba;
    for (int p = 0; p < 20000; ++p) {
        const uint8_t r = next(), g = next(), b = next();
        const int run = p % 7 == 0 ? 5 : 1;
        for (int i = 0; i < run; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    }
    std::vector<Rgb> palette;
    for (int i = 0; i < 200; ++i) palette.push_back(Rgb{next(), next(), next()});
    palette.push_back(palette[3]);  // a repeated entry
    palette.push_back(Rgb{10, 10, 10});
    palette.push_back(Rgb{12, 10, 10});
    // The repeated colour, and one as near to the last two entries.
    rgba.insert(rgba.end(), {palette[3].red, palette[3].green, palette[3].blue, 255, 11, 10, 10, 255});
    const int pixels = static_cast<int>(rgba.size() / 4);
    for (const std::vector<Rgb>& given : {palette, std::vector<Rgb>{}}) {
        SCOPED_TRACE(given.empty() ? "own table" : "palette given");
        FramePlan plan;
        Raster raster;
        ASSERT_TRUE(QuantizeRgba(rgba.data(), pixels, 1, {}, given, plan, raster).ok());
        for (int p = 0; p < pixels; ++p) {
            const Rgb color{rgba[4 * p], rgba[4 * p + 1], rgba[4 * p + 2]};
            int best = 0;
            for (int j = 0; j < plan.colors.size(); ++j) {
                if (ColorDistance(color, plan.colors.entries[j]) <= ColorDistance(color, plan.colors.entries[best])) {
                    best = j;
                }
            }
            ASSERT_EQ(raster.get()[p], best) << "pixel " << p;
        }
    }
}

// Ordered dithering draws a colour the table lacks as a mix of its nearest
// entry and the one beyond it, in the share rounded down to quarters, and a
// colour the table holds, or one too close to its entry to mix (less than a
// quarter of the way to the next), as that entry; transparent pixels keep
// their own entry, which no shown pixel takes. Without dithering every pixel
// takes the nearest entry.
TEST(Pixels, DitheringMixesTheEntriesAroundAColour) {
    const std::vector<Rgb> greys = {{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {255, 255, 255}};
    constexpr int kSide = 32;  // a whole tile of either pattern
    struct Case {
        int grey;
        std::vector<int> shown;  // the greys its pixels may show, the nearest first
        int mean;                // of the pixels shown, dithered
    };
    // Shares go by quarters, rounded down: 96 lies halfway between 128 and
    // 64, so half its pixels show each; 100, 28/64 of the way from 128 to 64,
    // and 150, 22/64 of the way from 128 to 192, show the second on a quarter.
    const Case cases[] = {{64, {64}, 64},         {72, {64}, 64},         {96, {128, 64}, 96},
                          {100, {128, 64}, 112},  {150, {128, 192}, 144}, {230, {255, 192}, 239}};
    for (Dither method : {Dither::kNone, Dither::kOrdered, Dither::kBlueNoise}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << ", grey " << c.grey);
            // The last row is transparent.
            const RgbaPicture picture = Drawn(kSide, kSide + 1, [&c](int, int y) {
                const uint8_t v = static_cast<uint8_t>(c.grey);
                return Rgba{v, v, v, static_cast<uint8_t>(y < kSide ? 255 : 0)};
            });
            FramePlan plan;
            Raster raster;
            ASSERT_TRUE(QuantizeRgba(picture.pixels.data(), kSide, kSide + 1, {}, greys, plan, raster,
                                     nullptr, DitherPlace{method, 0, 0})
                            .ok());
            ASSERT_TRUE(plan.inputTransparent.has_value());
            double sum = 0;
            for (int p = 0; p < kSide * kSide; ++p) {
                const uint8_t index = raster.get()[p];
                ASSERT_NE(index, *plan.inputTransparent) << "pixel " << p;
                const int grey = plan.colors.entries[index].red;
                if (method == Dither::kNone) {
                    ASSERT_EQ(grey, c.shown[0]) << "pixel " << p;
                } else {
                    ASSERT_NE(std::find(c.shown.begin(), c.shown.end(), grey), c.shown.end()) << "pixel " << p;
                }
                sum += grey;
            }
            for (int p = kSide * kSide; p < kSide * (kSide + 1); ++p) ASSERT_EQ(raster.get()[p], *plan.inputTransparent);
            if (method != Dither::kNone) {
                EXPECT_NEAR(sum / (kSide * kSide), c.mean, 1.0);
            }
        }
    }
}

// The pattern lies over the logical screen: a frame placed anywhere gives
// each place the colour a frame covering the whole screen gives it there,
// for the same pixels, and leaves the same places transparent where alpha
// is partial.
TEST(Pixels, DitheringDependsOnThePlaceOnTheScreen) {
    const std::vector<Rgb> ramp = RampTable(16);
    auto color = [](int x, int y) {
        const uint8_t alpha = y % 3 == 0 ? static_cast<uint8_t>(7 * x + 11 * y) : 255;
        return Rgba{static_cast<uint8_t>(3 * x + y), static_cast<uint8_t>(5 * y), static_cast<uint8_t>(x * y), alpha};
    };
    // What an index shows: its colour, or nothing where it is transparent.
    auto shown = [](const FramePlan& plan, uint8_t index) {
        return plan.inputTransparent == index ? Rgba{} : Opaque(plan.colors.entries[index]);
    };
    const RgbaPicture whole = Drawn(40, 40, color);
    const RgbaPicture part = Drawn(17, 9, [&color](int x, int y) { return color(x + 13, y + 22); });
    for (Dither method : {Dither::kOrdered, Dither::kBlueNoise}) {
        SCOPED_TRACE(static_cast<int>(method));
        FramePlan wholePlan, partPlan;
        Raster wholeRaster, partRaster;
        ASSERT_TRUE(QuantizeRgba(whole.pixels.data(), 40, 40, {}, ramp, wholePlan, wholeRaster,
                                 nullptr, DitherPlace{method, 0, 0})
                        .ok());
        ASSERT_TRUE(QuantizeRgba(part.pixels.data(), 17, 9, {}, ramp, partPlan, partRaster,
                                 nullptr, DitherPlace{method, 13, 22})
                        .ok());
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 17; ++x) {
                ASSERT_EQ(shown(partPlan, partRaster.get()[y * 17 + x]),
                          shown(wholePlan, wholeRaster.get()[(y + 22) * 40 + x + 13]))
                    << x << "," << y;
            }
        }
    }
}

TEST(Pixels, TheSameBytesForAnyNumberOfThreads) {
    std::vector<Indexed> indexed;
    std::vector<RgbaPicture> rgba;
    for (int i = 0; i < 6; ++i) {
        indexed.push_back(IndexedPicture(40, 30, i % 2 == 0 ? RampTable(16) : GreyTable(9), i, 0, 0,
                                         i % 3 == 0 ? std::optional<uint8_t>{2} : std::nullopt));
        rgba.push_back(Drawn(40, 30, [i](int x, int y) {
            const bool clear = (x - 3 * i) * (x - 3 * i) + (y - 15) * (y - 15) < 60;
            return Rgba{static_cast<uint8_t>(x * 6 + i), static_cast<uint8_t>(y * 8), static_cast<uint8_t>(x * y),
                        static_cast<uint8_t>(clear ? 0 : 255)};
        }));
    }
    for (const Mode& mode : kModes) {
        for (Dither dither : {Dither::kNone, Dither::kOrdered, Dither::kBlueNoise}) {
            SCOPED_TRACE(testing::Message() << mode.name << ", dither " << static_cast<int>(dither));
            FrameOptions settings = SettingsFor(mode);
            settings.dither = dither;
            Bytes made[2];
            for (int t = 0; t < 2; ++t) {
                Animation animation(made[t], Options(t == 0 ? 1 : 4));
                for (size_t i = 0; i < indexed.size(); ++i) {
                    ASSERT_TRUE(animation.AddRgba(rgba[i].Frame(), settings).ok());
                    ASSERT_TRUE(animation.AddIndexed(indexed[i].Frame(), settings).ok());
                }
                ASSERT_TRUE(animation.Finish().ok());
            }
            EXPECT_EQ(made[0], made[1]);
            EXPECT_TRUE(DecodeGif(made[1]).ok);
        }
    }
}

// Under -u each RGBA frame of more colours than a table holds makes a table
// of its own, so tables change from frame to frame. The left half stays
// still in the second frame while the right half turns to other colours,
// which move the table's entries: the still pixels keep what the screen
// showed, though the new table shows some of them otherwise. In the third
// frame the left half's rows swap in pairs: the same colours, so the same
// table as the second frame's, and each pixel must be drawn again, its
// nearest colour in that table, even where its index is the one the second
// frame gave it (the screen showed the first frame's colour there). The
// same bytes on 1 and 4 threads.
TEST(Pixels, StillPixelsStayWhenTablesChange) {
    constexpr int kSide = 16;
    auto left = [](int x, int y, int swap) {
        const int row = y ^ swap;
        return Rgba{static_cast<uint8_t>(16 * x + row), static_cast<uint8_t>(7 * row), 40, 255};
    };
    const std::vector<RgbaPicture> frames = {
        Drawn(2 * kSide, kSide,
              [&](int x, int y) {
                  return x < kSide ? left(x, y, 0) : Rgba{30, static_cast<uint8_t>(16 * (x - kSide) + y), 200, 255};
              }),
        Drawn(2 * kSide, kSide,
              [&](int x, int y) {
                  return x < kSide ? left(x, y, 0)
                                   : Rgba{static_cast<uint8_t>(200 + x), 20, static_cast<uint8_t>(16 * (x - kSide) + y),
                                          255};
              }),
        Drawn(2 * kSide, kSide, [&](int x, int y) {
            return x < kSide ? left(x, y, 1)
                             : Rgba{static_cast<uint8_t>(200 + x), 20, static_cast<uint8_t>(16 * (x - kSide) + y), 255};
        })};
    FrameOptions patches;
    patches.mode = FrameMode::kPatches;
    Bytes made[2];
    for (int t = 0; t < 2; ++t) {
        Animation animation(made[t], Options(t == 0 ? 1 : 4));
        for (const RgbaPicture& frame : frames) ASSERT_TRUE(animation.AddRgba(frame.Frame(), patches).ok());
        ASSERT_TRUE(animation.Finish().ok());
    }
    EXPECT_EQ(made[0], made[1]);
    const DecodedGif gif = DecodeGif(made[0]);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), frames.size());
    auto distance = [](const Rgba& a, const uint8_t* b) {
        const int dr = a.red - b[0], dg = a.green - b[1], db = a.blue - b[2];
        return dr * dr + dg * dg + db * db;
    };
    // The least distance from a source pixel to a colour of frame i's table.
    auto nearest = [&](size_t i, const uint8_t* source) {
        const std::vector<Rgb>& table = gif.frames[i].localTable.empty() ? gif.globalTable : gif.frames[i].localTable;
        int best = std::numeric_limits<int>::max();
        for (const Rgb& c : table) best = std::min(best, distance(Opaque(c), source));
        return best;
    };
    int moved = 0;  // still pixels the second frame's table shows otherwise
    for (size_t i = 0; i < frames.size(); ++i) {
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < 2 * kSide; ++x) {
                SCOPED_TRACE(testing::Message() << "frame " << i << " at " << x << "," << y);
                const size_t p = static_cast<size_t>(y) * 2 * kSide + x;
                const uint8_t* source = &frames[i].pixels[4 * p];
                const Rgba shown = gif.frames[i].canvas[p];
                if (i > 0 && std::memcmp(source, &frames[i - 1].pixels[4 * p], 4) == 0) {
                    EXPECT_EQ(shown, gif.frames[i - 1].canvas[p]);
                    moved += i == 1 && distance(shown, source) != nearest(i, source);
                } else {
                    EXPECT_EQ(distance(shown, source), nearest(i, source));
                }
            }
        }
    }
    EXPECT_GT(moved, 0) << "the second frame's table shows the still pixels as the first did";
}

// A frame that cannot be made is refused before anything is written, as the
// first frame or after one: the animation finishes as if it had not been
// offered.
TEST(Pixels, ARefusedFrameLeavesTheAnimationAsItWas) {
    struct Case {
        const char* name;
        std::function<Status(Animation&)> add;
        std::string message;
    };
    Indexed good = IndexedPicture(6, 4, GreyTable(4), 0);
    const RgbaPicture rgba = Drawn(6, 4, [](int x, int) { return Rgba{static_cast<uint8_t>(x), 0, 0, 255}; });
    auto indexed = [&good](std::function<void(IndexedFrame&, FrameOptions&)> change) {
        return [&good, change](Animation& animation) {
            IndexedFrame frame = good.Frame();
            FrameOptions settings;
            change(frame, settings);
            return animation.AddIndexed(frame, settings);
        };
    };
    auto rgbaFrame = [&rgba](std::function<void(RgbaFrame&, FrameOptions&)> change) {
        return [&rgba, change](Animation& animation) {
            RgbaFrame frame = rgba.Frame();
            FrameOptions settings;
            change(frame, settings);
            return animation.AddRgba(frame, settings);
        };
    };
    std::vector<uint8_t> beyond(6 * 4, 0);
    beyond[4] = 4;  // pixel 4,0 names a fifth colour of four
    const Case cases[] = {
        {"zero width", indexed([](IndexedFrame& f, FrameOptions&) { f.width = 0; }), Format(kMsgPixelSize, 0, 4, 65535)},
        {"too high", rgbaFrame([](RgbaFrame& f, FrameOptions&) { f.height = 70000; }),
         Format(kMsgPixelSize, 6, 70000, 65535)},
        {"too large", indexed([](IndexedFrame& f, FrameOptions&) { f.width = f.height = 20000; }),
         Format(kMsgFrameTooLarge, 20000, 20000, static_cast<long long>(kMaxReencodePixels))},
        {"no pixels", rgbaFrame([](RgbaFrame& f, FrameOptions&) { f.pixels = nullptr; }), Format(kMsgPixelNoData, 6, 4)},
        {"short stride", indexed([](IndexedFrame& f, FrameOptions&) { f.stride = 5; }), Format(kMsgPixelStride, size_t{5}, size_t{6})},
        {"short RGBA stride", rgbaFrame([](RgbaFrame& f, FrameOptions&) { f.stride = 23; }),
         Format(kMsgPixelStride, size_t{23}, size_t{24})},
        {"no colours", indexed([](IndexedFrame& f, FrameOptions&) { f.colors.clear(); }),
         Format(kMsgPixelTableSize, size_t{0}, 256)},
        {"257 colours", indexed([](IndexedFrame& f, FrameOptions&) { f.colors = std::vector<Rgb>(257); }),
         Format(kMsgPixelTableSize, size_t{257}, 256)},
        {"transparent index beyond", indexed([](IndexedFrame& f, FrameOptions&) { f.transparent = 4; }),
         Format(kMsgPixelTransparent, 4, size_t{4})},
        {"index beyond", indexed([&beyond](IndexedFrame& f, FrameOptions&) { f.indices = beyond.data(); }),
         Format(kMsgPixelIndex, 4, 0, 4, size_t{4})},
        {"position", rgbaFrame([](RgbaFrame& f, FrameOptions& s) { f.left = 5, s.offsetX = -9; }),
         Format(kMsgPositionOutOfRange, -4LL, 0LL, 5, 0, -9, 0)},
    };
    for (const Case& c : cases) {
        for (bool asFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (asFirst ? " as the first frame" : " after one"));
            Bytes expected, output;
            Animation reference(expected), animation(output);
            if (!asFirst) {
                ASSERT_TRUE(reference.AddIndexed(good.Frame(), FrameOptions{}).ok());
                ASSERT_TRUE(animation.AddIndexed(good.Frame(), FrameOptions{}).ok());
            }
            const Status refused = c.add(animation);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().message, c.message);
            EXPECT_EQ(animation.frames(), asFirst ? 0 : 1);
            ASSERT_TRUE(reference.AddRgba(rgba.Frame(), FrameOptions{}).ok());
            ASSERT_TRUE(animation.AddRgba(rgba.Frame(), FrameOptions{}).ok());
            ASSERT_TRUE(reference.Finish().ok());
            ASSERT_TRUE(animation.Finish().ok());
            EXPECT_EQ(output, expected);
            EXPECT_TRUE(DecodeGif(output).ok);
        }
    }
    // A table given of more than a GIF table holds refuses every frame.
    AnimationOptions tooMany;
    tooMany.palette = PaletteSource::kGiven;
    tooMany.colors = std::vector<Rgb>(257);
    Bytes none;
    Animation withTooMany(none, tooMany);
    const Status palette = withTooMany.AddRgba(rgba.Frame(), FrameOptions{});
    ASSERT_FALSE(palette.ok());
    EXPECT_EQ(palette.error().message, Format(kMsgPixelTableSize, size_t{257}, 256));
    EXPECT_TRUE(none.empty());

    // The first frame's screen must fit 16 bits.
    Bytes output;
    Animation animation(output);
    IndexedFrame far = good.Frame();
    far.left = 65533;
    const Status refused = animation.AddIndexed(far, FrameOptions{});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, Format(kMsgPixelScreen, 6, 4, 65533, 0, 65535, 65535));
    EXPECT_TRUE(animation.AddIndexed(good.Frame(), FrameOptions{}).ok());
    EXPECT_TRUE(animation.Finish().ok());
    EXPECT_EQ(DecodeGif(output).width, 6);
}

}  // namespace
