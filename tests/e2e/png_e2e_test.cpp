// PNG frames through the built program: mixed with GIF inputs and list
// files under each mode, read as a stream from standard input, the same
// bytes for any -j, and damaged PNGs ending the run cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/png_fixture.h"
#include "support/run_tool.h"

namespace {

constexpr int kWidth = 13;
constexpr int kHeight = 11;

// The canvas after drawing shown over canvas (transparent pixels leave it).
std::vector<Rgba> Over(std::vector<Rgba> canvas, const std::vector<Rgba>& shown) {
    for (size_t p = 0; p < canvas.size(); ++p) {
        if (shown[p].alpha != 0) canvas[p] = shown[p];
    }
    return canvas;
}

std::vector<Rgba> GifPixels(const std::vector<Rgb>& table, const std::vector<uint8_t>& indices) {
    std::vector<Rgba> pixels;
    for (uint8_t i : indices) pixels.push_back(Opaque(table[i]));
    return pixels;
}

class PngE2E : public testing::Test {
protected:
    void SetUp() override {
        gifTable = {{0, 0, 0}, {0x20, 0x40, 0x60}, {0xFF, 0xFF, 0xFF}, {0x80, 0x10, 0x10}};
        gifIndices = PatternPixels(kWidth, kHeight, 4);
        WriteFileBytes(dir.File("a.gif"), BuildGif(OneFrameGif(kWidth, kHeight, gifTable, gifIndices)));
        specs = {PatternPng(kWidth, kHeight, kPngRgba, 8, 1), PatternPng(kWidth, kHeight, kPngIndexed, 4, 2),
                 PatternPng(kWidth, kHeight, kPngRgb, 16, 3)};
        specs[1].interlaced = true;
        for (size_t i = 0; i < specs.size(); ++i) {
            WriteFileBytes(dir.File("f" + std::to_string(i) + ".png"), EncodePng(specs[i]));
        }
    }

    // The canvases of a.gif, f0.png, then the list's f1.png and f2.png.
    std::vector<std::vector<Rgba>> ExpectedCanvases() const {
        std::vector<std::vector<Rgba>> canvases;
        std::vector<Rgba> canvas = GifPixels(gifTable, gifIndices);
        canvases.push_back(canvas);
        for (const PngSpec& spec : specs) {
            canvas = Over(canvas, ShownAsGif(ExpectedRgba(spec)));
            canvases.push_back(canvas);
        }
        return canvases;
    }

    TempDir dir;
    std::vector<Rgb> gifTable;
    std::vector<uint8_t> gifIndices;
    std::vector<PngSpec> specs;
};

// What the tool writes to standard output with args (quietly), which must
// succeed and be the same bytes on one thread and on four.
Bytes MadeOnOneAndFourThreads(const std::string& workDir, const std::vector<std::string>& args) {
    Bytes made;
    for (const char* threads : {"-j1", "-j4"}) {
        std::vector<std::string> all = {"-q", threads};
        all.insert(all.end(), args.begin(), args.end());
        ToolOptions options;
        options.workDir = workDir;
        const ToolResult r = RunTool(all, options);
        EXPECT_EQ(r.status, 0) << r.err;
        if (made.empty()) made = r.out;
        else EXPECT_EQ(r.out, made) << "-j4 wrote other bytes than -j1";
    }
    return made;
}

// The frame, a patch, lies within the square of side side at left, top:
// the only place its input changed.
void ExpectWithinSquare(const DecodedFrame& patch, int left, int top, int side) {
    EXPECT_GE(patch.left, left);
    EXPECT_GE(patch.top, top);
    EXPECT_LE(patch.left + patch.width, left + side);
    EXPECT_LE(patch.top + patch.height, top + side);
}

// GIF, PNG and a list naming more PNGs, under the modes that keep every
// colour (plain, -u) and -p, whose one table holds them all: each frame as
// its source shows it, and the same bytes on 1 and 4 threads.
TEST_F(PngE2E, MixedWithGifsAndListsUnderEachMode) {
    WriteFileText(dir.File("list.txt"), "f1.png\nf2.png\n");
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-u"}, {"-p"}}) {
        SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
        Bytes first;
        for (const char* threads : {"-j1", "-j4"}) {
            std::vector<std::string> args = {"-q", threads, "-o", "out.gif"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.insert(args.end(), {"a.gif", "f0.png", "-i", "list.txt"});
            ToolOptions options;
            options.workDir = dir.path;
            const ToolResult r = RunTool(args, options);
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes out = ReadFileBytes(dir.File("out.gif"));
            const DecodedGif gif = DecodeGif(out);
            ASSERT_TRUE(gif.ok) << gif.error;
            const std::vector<std::vector<Rgba>> expected = ExpectedCanvases();
            ASSERT_EQ(gif.frames.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gif.frames[i].canvas, expected[i]) << "frame " << i;
            if (first.empty()) first = out;
            else EXPECT_EQ(out, first) << "-j4 wrote other bytes than -j1";
        }
    }
}

// `-` reads PNGs from standard input, one frame each, between other inputs;
// -p refuses it, as it needs inputs it can read twice.
TEST_F(PngE2E, StandardInputIsAStreamOfFrames) {
    Bytes stream;
    for (size_t i = 0; i < specs.size(); ++i) {
        const Bytes png = ReadFileBytes(dir.File("f" + std::to_string(i) + ".png"));
        stream.insert(stream.end(), png.begin(), png.end());
    }
    WriteFileBytes(dir.File("stream.bin"), stream);
    Bytes first;
    for (const char* threads : {"-j1", "-j4"}) {
        ToolOptions options;
        options.workDir = dir.path;
        options.stdinFile = dir.File("stream.bin");
        const ToolResult r = RunTool({"-q", threads, "-u", "-o", "-", "a.gif", "-"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const DecodedGif gif = DecodeGif(r.out);
        ASSERT_TRUE(gif.ok) << gif.error;
        const std::vector<std::vector<Rgba>> expected = ExpectedCanvases();
        ASSERT_EQ(gif.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gif.frames[i].canvas, expected[i]) << "frame " << i;
        if (first.empty()) first = r.out;
        else EXPECT_EQ(r.out, first) << "-j4 wrote other bytes than -j1";
    }
    ToolOptions options;
    options.workDir = dir.path;
    options.stdinFile = dir.File("stream.bin");
    const ToolResult r = RunTool({"-q", "-p", "-o", "out.gif", "a.gif", "-"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Option -p reads every input twice, so it needs regular files: standard input is not one\n");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.gif", "f0.png", "f1.png", "f2.png", "stream.bin"}));
}

// PNG files alone get one table of all their frames by default, as -p
// makes it; with a GIF among them, each PNG frame keeps its own colours as
// before (MixedWithGifsAndListsUnderEachMode).
TEST_F(PngE2E, PngFilesAloneShareOneTableByDefault) {
    Bytes made[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> args = {"-q", "-o", "out.gif"};
        if (i == 1) args.push_back("-p");
        args.insert(args.end(), {"f0.png", "f1.png", "f2.png"});
        ToolOptions options;
        options.workDir = dir.path;
        const ToolResult r = RunTool(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        made[i] = ReadFileBytes(dir.File("out.gif"));
    }
    EXPECT_EQ(made[0], made[1]);
    const DecodedGif gif = DecodeGif(made[0]);
    ASSERT_TRUE(gif.ok) << gif.error;
    for (const DecodedFrame& frame : gif.frames) EXPECT_TRUE(frame.localTable.empty());
}

// Dithered frames stay still where their source does: with one table for
// all frames (-p), a pixel whose colour did not change keeps its index, so
// that -u codes the second frame as a patch over the square that changed,
// and every other pixel of the screen shows what it showed. Transparent
// pixels stay transparent. The same bytes on 1 and 4 threads.
TEST(PngDither, StillPixelsStayStillUnderPatches) {
    constexpr int kW = 64, kH = 48;
    constexpr int kLeft = 20, kTop = 10, kSide = 6;  // the square that changes
    auto gradient = [](int x, int y) {  // 3072 colours, a transparent stripe
        return Rgba{static_cast<uint8_t>(4 * x), static_cast<uint8_t>(5 * y), static_cast<uint8_t>(2 * (x + y)),
                    static_cast<uint8_t>(x == 40 ? 0 : 255)};
    };
    std::vector<Rgba> first, second;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            first.push_back(gradient(x, y));
            const bool inSquare = x >= kLeft && x < kLeft + kSide && y >= kTop && y < kTop + kSide;
            second.push_back(inSquare ? Rgba{250, 20, 30, 255} : gradient(x, y));
        }
    }
    TempDir dir;
    WriteFileBytes(dir.File("a.png"), EncodePng(RgbaPng(kW, kH, first)));
    WriteFileBytes(dir.File("b.png"), EncodePng(RgbaPng(kW, kH, second)));
    for (const char* method : {"ordered", "noise"}) {
        SCOPED_TRACE(method);
        const Bytes made = MadeOnOneAndFourThreads(dir.path, {"-p", "-u", "--dither", method, "-o", "-", "a.png", "b.png"});
        const DecodedGif gif = DecodeGif(made);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        ExpectWithinSquare(gif.frames[1], kLeft, kTop, kSide);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t p = static_cast<size_t>(y) * kW + x;
                EXPECT_EQ(gif.frames[0].canvas[p].alpha, x == 40 ? 0 : 255) << x << "," << y;
                const bool inSquare = x >= kLeft && x < kLeft + kSide && y >= kTop && y < kTop + kSide;
                if (!inSquare) {
                    EXPECT_EQ(gif.frames[1].canvas[p], gif.frames[0].canvas[p]) << x << "," << y;
                }
            }
        }
        // Dithered indeed: plain quantising writes other pixels.
        ToolOptions options;
        options.workDir = dir.path;
        const ToolResult plain = RunTool({"-q", "-p", "-u", "-o", "-", "a.png", "b.png"}, options);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_NE(DecodeGif(plain.out).frames[0].canvas, gif.frames[0].canvas);
    }
}

// Partial alpha: dithered, a pixel shows its colour on a share of the
// places that grows evenly from alpha 32 (none) to 224 (all), and where it
// does not show it is transparent; alpha 0 and 255 are as they are. Bands of
// one alpha each, 32 rows high, cover whole tiles of either pattern. The
// first pass counts each colour where it shows, so every shown pixel keeps
// its exact colour. The pattern lies still over the screen: only the square
// that changes is coded again. Undithered, alpha 128 and up shows.
TEST(PngDither, PartialAlphaShowsOnItsShareOfPlaces) {
    const int alphas[] = {0, 20, 100, 128, 200, 240, 255};
    constexpr int kBands = 7, kBandRows = 32, kW = 64, kH = kBands * kBandRows;
    constexpr int kLeft = 20, kTop = 4 * kBandRows + 10, kSide = 6;  // the square that changes, alpha 200 around it
    auto colorOf = [](int band) { return Rgb{static_cast<uint8_t>(30 * band), 90, static_cast<uint8_t>(200 - 20 * band)}; };
    auto inSquare = [](int x, int y) { return x >= kLeft && x < kLeft + kSide && y >= kTop && y < kTop + kSide; };
    std::vector<Rgba> first, second;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgb c = colorOf(y / kBandRows);
            const Rgba pixel{c.red, c.green, c.blue, static_cast<uint8_t>(alphas[y / kBandRows])};
            first.push_back(pixel);
            second.push_back(inSquare(x, y) ? Rgba{250, 20, 30, 255} : pixel);
        }
    }
    TempDir dir;
    WriteFileBytes(dir.File("a.png"), EncodePng(RgbaPng(kW, kH, first)));
    WriteFileBytes(dir.File("b.png"), EncodePng(RgbaPng(kW, kH, second)));
    for (const char* method : {"none", "ordered", "noise"}) {
        SCOPED_TRACE(method);
        const bool dithered = std::string(method) != "none";
        const Bytes made = MadeOnOneAndFourThreads(dir.path, {"-u", "--dither", method, "-o", "-", "a.png", "b.png"});
        const DecodedGif gif = DecodeGif(made);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        for (int band = 0; band < kBands; ++band) {
            SCOPED_TRACE(testing::Message() << "alpha " << alphas[band]);
            int shown = 0;
            for (int y = band * kBandRows; y < (band + 1) * kBandRows; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const Rgba& pixel = gif.frames[0].canvas[static_cast<size_t>(y) * kW + x];
                    if (pixel.alpha == 0) continue;
                    ++shown;
                    ASSERT_EQ(pixel, Opaque(colorOf(band))) << x << "," << y;
                }
            }
            const double share = static_cast<double>(shown) / (kBandRows * kW);
            const int alpha = alphas[band];
            const double expected = !dithered || alpha == 0 || alpha == 255
                                        ? (alpha >= 128 ? 1.0 : 0.0)
                                        : std::clamp((alpha - 32) / 192.0, 0.0, 1.0);
            EXPECT_NEAR(share, expected, 1.0 / 64);
        }
        ExpectWithinSquare(gif.frames[1], kLeft, kTop, kSide);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t p = static_cast<size_t>(y) * kW + x;
                if (!inSquare(x, y)) {
                    ASSERT_EQ(gif.frames[1].canvas[p], gif.frames[0].canvas[p]) << x << "," << y;
                }
            }
        }
    }
}

// PNG files alone under -u: one table when it shows the frames about as
// well as tables of their own would; frames whose colours drift, which one
// table shows coarsely, get tables that follow them, as a stream's frames
// do (the same bytes). -p still makes one table, and so do the default
// without -u, where a frame in a new table would be written whole, and
// dithering, which hides one table's bands.
TEST(PngTables, TablesFollowFramesWhoseColoursDriftUnderPatches) {
    constexpr int kSide = 16;
    TempDir dir;
    std::vector<std::string> drifting, still;
    Bytes stream;
    for (int k = 0; k < 4; ++k) {
        // 256 colours a frame, none shared with another frame.
        std::vector<Rgba> drift, few;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                drift.push_back(Rgba{static_cast<uint8_t>(12 * x + 60 * k), static_cast<uint8_t>(15 * y),
                                     static_cast<uint8_t>(250 - 60 * k), 255});
                few.push_back(x < 4 * k ? Rgba{200, 30, 30, 255} : Rgba{20, 20, 90, 255});
            }
        }
        const Bytes png = EncodePng(RgbaPng(kSide, kSide, drift));
        stream.insert(stream.end(), png.begin(), png.end());
        drifting.push_back("d" + std::to_string(k) + ".png");
        WriteFileBytes(dir.File(drifting.back()), png);
        still.push_back("s" + std::to_string(k) + ".png");
        WriteFileBytes(dir.File(still.back()), EncodePng(RgbaPng(kSide, kSide, few)));
    }
    WriteFileBytes(dir.File("stream.bin"), stream);
    auto run = [&](std::vector<std::string> args, const std::vector<std::string>& inputs) {
        args.insert(args.begin(), {"-q", "-o", "-"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        ToolOptions options;
        options.workDir = dir.path;
        options.stdinFile = dir.File("stream.bin");
        const ToolResult r = RunTool(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // Whether some frame after the first carries a table of its own.
    auto followed = [](const Bytes& made) {
        const DecodedGif gif = DecodeGif(made);
        EXPECT_TRUE(gif.ok) << gif.error;
        return std::any_of(gif.frames.begin() + 1, gif.frames.end(),
                           [](const DecodedFrame& frame) { return !frame.localTable.empty(); });
    };
    const Bytes follows = run({"-u"}, drifting);
    EXPECT_TRUE(followed(follows));
    EXPECT_EQ(follows, run({"-u"}, {"-"}));
    EXPECT_FALSE(followed(run({"-u", "-p"}, drifting)));
    EXPECT_FALSE(followed(run({}, drifting)));
    EXPECT_FALSE(followed(run({"-u", "--dither", "ordered"}, drifting)));
    EXPECT_FALSE(followed(run({"-u"}, still)));
}

// The first pass over PNG files keeps the pixels it decoded, within a
// quarter of --memory, and the second makes frames of them; frames beyond
// that budget are read and decoded again. Whether 3 of the 8 frames are
// kept (--memory 1) or all of them, the bytes are the same, in each mode
// that makes a first pass.
TEST(PngTables, FramesKeptFromTheFirstPassMakeTheSameBytes) {
    constexpr int kWide = 128, kHigh = 96;  // 48 KiB a frame decoded
    TempDir dir;
    std::vector<std::string> inputs;
    for (int k = 0; k < 8; ++k) {
        // A soft square that moves over a still background, in colours that
        // drift a little from frame to frame.
        std::vector<Rgba> pixels;
        for (int y = 0; y < kHigh; ++y) {
            for (int x = 0; x < kWide; ++x) {
                const bool square = x >= 10 * k && x < 10 * k + 30 && y >= 20 && y < 60;
                pixels.push_back(square ? Rgba{static_cast<uint8_t>(200 - 5 * k), static_cast<uint8_t>(4 * x), 40,
                                               static_cast<uint8_t>(60 + 3 * y)}
                                        : Rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90, 255});
            }
        }
        inputs.push_back("f" + std::to_string(k) + ".png");
        WriteFileBytes(dir.File(inputs.back()), EncodePng(RgbaPng(kWide, kHigh, pixels)));
    }
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{}, {"-u"}, {"-u", "--dither", "ordered"}, {"-p", "-m"}}) {
        std::vector<std::string> all = mode, few = mode;
        all.insert(all.end(), {"-o", "-"});
        few.insert(few.end(), {"--memory", "1", "-o", "-"});
        all.insert(all.end(), inputs.begin(), inputs.end());
        few.insert(few.end(), inputs.begin(), inputs.end());
        const Bytes made = MadeOnOneAndFourThreads(dir.path, all);
        EXPECT_FALSE(made.empty());
        EXPECT_EQ(MadeOnOneAndFourThreads(dir.path, few), made) << "mode " << testing::PrintToString(mode);
    }
}

// PNG files alone under -u, on the one table of them all: the first frame,
// drawn on an empty screen, takes a table of its own where that one shows
// it better, and each later frame's patch whose colours fit a table shows
// them exactly; every other pixel shows what it showed. The frames here
// hold 550 colours, each frame's patch 100 of its own. Dithered, the
// patches still fit, so they are exact too. A frame of a stream, on the
// tables that follow the frames, is the same. -p keeps every frame on the
// one table, which lacks some colours. The same bytes on 1 and 4 threads.
TEST(PngTables, PatchesKeepColoursThatFitUnderPatches) {
    constexpr int kW = 50, kH = 20, kSide = 10, kFrames = 4;
    std::vector<std::vector<Rgba>> frames(1);
    for (int p = 0; p < kW * kH; ++p) frames[0].push_back(Rgba{static_cast<uint8_t>(p % 250), 100, 100, 255});
    for (int k = 1; k < kFrames; ++k) {
        frames.push_back(frames.back());
        for (int j = 0; j < kSide * kSide; ++j) {
            const int n = 100 * (k - 1) + j, x = 10 * k + j % kSide, y = 5 + j / kSide;
            frames[k][static_cast<size_t>(y) * kW + x] =
                Rgba{static_cast<uint8_t>(n % 250), static_cast<uint8_t>(101 + n / 250), 100, 255};
        }
    }
    TempDir dir;
    std::vector<std::string> args = {"-o", "-"};
    Bytes stream;
    for (int k = 0; k < kFrames; ++k) {
        const Bytes png = EncodePng(RgbaPng(kW, kH, frames[k]));
        args.push_back("f" + std::to_string(k) + ".png");
        WriteFileBytes(dir.File(args.back()), png);
        stream.insert(stream.end(), png.begin(), png.end());
    }
    WriteFileBytes(dir.File("stream.bin"), stream);
    auto with = [&args](std::vector<std::string> options) {
        options.insert(options.end(), args.begin(), args.end());
        return options;
    };
    auto expectShown = [&](const Bytes& made, bool firstExact) {
        const DecodedGif gif = DecodeGif(made);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), static_cast<size_t>(kFrames));
        if (firstExact) {
            EXPECT_EQ(gif.frames[0].canvas, frames[0]);
        }
        for (int k = 1; k < kFrames; ++k) {
            SCOPED_TRACE(k);
            ExpectWithinSquare(gif.frames[k], 10 * k, 5, kSide);
            for (size_t p = 0; p < frames[k].size(); ++p) {
                const bool changed = frames[k][p] != frames[k - 1][p];
                EXPECT_EQ(gif.frames[k].canvas[p], changed ? frames[k][p] : gif.frames[k - 1].canvas[p]) << p;
            }
        }
    };
    expectShown(MadeOnOneAndFourThreads(dir.path, with({"-u"})), true);
    expectShown(MadeOnOneAndFourThreads(dir.path, with({"-u", "--dither", "ordered"})), false);
    ToolOptions options;
    options.workDir = dir.path;
    options.stdinFile = dir.File("stream.bin");
    const ToolResult streamed = RunTool({"-q", "-u", "-o", "-", "-"}, options);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    expectShown(streamed.out, true);
    const DecodedGif one = DecodeGif(MadeOnOneAndFourThreads(dir.path, with({"-u", "-p"})));
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_NE(one.frames.back().canvas, frames.back());
}

}  // namespace
