// Transparent patches and frames made on worker threads: every composed frame
// still shows its input's picture, and the bytes do not depend on the number
// of threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "flipreel/flipreel.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"

using namespace flipreel;

namespace {

constexpr int kW = 24, kH = 16;

// One input frame: its pixels on the case's table, the transparent index its
// graphic control extension names (-1: none) and, when not empty, a local
// table of its own.
struct InputFrame {
    std::vector<uint8_t> pixels;
    int transparent = -1;
    std::vector<Rgb> localTable = {};
    bool interlaced = false;
};

struct PatchCase {
    const char* what;
    std::vector<Rgb> table;
    std::vector<InputFrame> frames;
    int transparentOption = -1;  // -trans INDEX for every frame, or -1
};

Bytes Build(const PatchCase& c, const InputFrame& frame) {
    FixtureGif gif = OneFrameGif(kW, kH, c.table, frame.pixels);
    gif.frames[0].localTable = frame.localTable;
    gif.frames[0].interlaced = frame.interlaced;
    if (frame.transparent >= 0) gif.frames[0].blocksBefore = {GraphicControl(0, 0, frame.transparent)};
    return BuildGif(gif);
}

struct Made {
    Status status;
    Bytes bytes;
    std::string messages;
};

// The animation of inputs, every one added with settings.
Bytes AssembleAll(const std::vector<Bytes>& inputs, const FrameOptions& settings, int threads = 1) {
    Bytes bytes;
    AnimationOptions options;
    options.threads = threads;
    Animation animation(bytes, options);
    for (const Bytes& input : inputs) {
        EXPECT_TRUE(animation.AddMemory(input.data(), input.size(), "in.gif", settings).ok());
    }
    EXPECT_TRUE(animation.Finish().ok());
    return bytes;
}

Made Assemble(const PatchCase& c, bool transparentUnchanged, int threads) {
    Made made;
    AnimationOptions options;
    options.threads = threads;
    Animation animation(made.bytes, options, [&](const std::string& text) { made.messages += text; });
    FrameOptions settings;
    settings.mode = transparentUnchanged ? FrameMode::kPatches : FrameMode::kMinimize;
    if (c.transparentOption >= 0) {
        settings.transparency.mode = Transparency::Mode::kIndex;
        settings.transparency.index = static_cast<uint8_t>(c.transparentOption);
    }
    for (size_t i = 0; i < c.frames.size() && made.status.ok(); ++i) {
        const Bytes input = Build(c, c.frames[i]);
        made.status = animation.AddMemory(input.data(), input.size(), "f" + std::to_string(i) + ".gif", settings);
    }
    if (made.status.ok()) made.status = animation.Finish();
    return made;
}

// The screens a viewer shows for the inputs, drawn one over another.
std::vector<std::vector<Rgba>> InputScreens(const PatchCase& c) {
    std::vector<std::vector<Rgba>> screens;
    std::vector<Rgba> screen(kW * kH);
    for (const InputFrame& frame : c.frames) {
        const std::vector<Rgb>& table = frame.localTable.empty() ? c.table : frame.localTable;
        const int transparent = c.transparentOption >= 0 ? c.transparentOption : frame.transparent;
        for (int p = 0; p < kW * kH; ++p) {
            if (frame.pixels[p] != transparent) screen[p] = Opaque(table[frame.pixels[p]]);
        }
        screens.push_back(screen);
    }
    return screens;
}

// The screens a viewer shows, one for each inputDelay of the animation: a
// frame shown for twice the delay stands for two inputs.
std::vector<std::vector<Rgba>> ShownScreens(const DecodedGif& gif, int inputDelay) {
    std::vector<std::vector<Rgba>> screens;
    for (const DecodedFrame& frame : gif.frames) {
        EXPECT_EQ(frame.delay % inputDelay, 0) << "a delay of " << frame.delay;
        for (int shown = 0; shown < frame.delay / inputDelay; ++shown) screens.push_back(frame.canvas);
    }
    return screens;
}

// A background of index 1 with a 5x4 square of index 5 at x, a pixel of
// index 6 that blinks, and a row of the first eight indices.
std::vector<uint8_t> Scene(int x, bool blink) {
    std::vector<uint8_t> pixels(kW * kH, 1);
    for (int y = 6; y < 10; ++y) {
        for (int dx = 0; dx < 5; ++dx) pixels[y * kW + x + dx] = 5;
    }
    if (blink) pixels[2 * kW + 20] = 6;
    for (int i = 0; i < 8; ++i) pixels[13 * kW + i] = static_cast<uint8_t>(i);
    return pixels;
}

std::vector<PatchCase> Cases() {
    const std::vector<Rgb> ramp = RampTable(8);
    std::vector<Rgb> reversed(ramp.rbegin(), ramp.rend());
    std::vector<PatchCase> cases;

    PatchCase moving{"a square moves over a still scene", ramp, {}};
    for (int i = 0; i < 6; ++i) moving.frames.push_back({Scene(2 + 3 * i, i % 2 == 1)});
    cases.push_back(moving);

    // Every index of the table is used inside the patch: none is free, so
    // the patch goes out as minimize writes it.
    PatchCase full{"no index is free", RampTable(4), {}};
    for (int i = 0; i < 4; ++i) full.frames.push_back({PatternPixels(kW, kH, 4, i / 2)});
    cases.push_back(full);

    // Pixels of index 2 are transparent in every frame, shown or not.
    PatchCase option = moving;
    option.what = "-trans 2, with pixels of index 2 here and there";
    for (size_t i = 0; i < option.frames.size(); ++i) {
        option.frames[i].pixels[3 * kW + 4 + static_cast<int>(i)] = 2;
        option.frames[i].pixels[7 * kW + 3 * static_cast<int>(i) + 3] = 2;
    }
    option.transparentOption = 2;
    cases.push_back(option);

    // The inputs' own transparency: a hole that moves.
    PatchCase holes = moving;
    holes.what = "inputs with a transparent index of their own";
    for (size_t i = 0; i < holes.frames.size(); ++i) {
        holes.frames[i].transparent = 0;
        for (int x = 0; x < 3; ++x) holes.frames[i].pixels[11 * kW + 2 * static_cast<int>(i) + x] = 0;
    }
    cases.push_back(holes);

    PatchCase still{"frames of one colour, twice the same, then another", ramp, {}};
    still.frames = {{std::vector<uint8_t>(kW * kH, 3)}, {std::vector<uint8_t>(kW * kH, 3)},
                    {std::vector<uint8_t>(kW * kH, 3)}, {std::vector<uint8_t>(kW * kH, 4)}};
    cases.push_back(still);

    PatchCase interlaced = moving;
    interlaced.what = "interlaced inputs";
    for (InputFrame& frame : interlaced.frames) frame.interlaced = true;
    cases.push_back(interlaced);

    // Frames with a table of their own are remapped onto the first file's.
    PatchCase local = moving;
    local.what = "frames with local tables, remapped";
    for (size_t i = 1; i < local.frames.size(); i += 2) {
        for (uint8_t& p : local.frames[i].pixels) p = static_cast<uint8_t>(7 - p);
        local.frames[i].localTable = reversed;
    }
    cases.push_back(local);
    return cases;
}

TEST(TransparentPatches, EveryFrameShowsItsInputAndTheThreadsChangeNoByte) {
    for (const PatchCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<Rgba>> expected = InputScreens(c);
        const Made minimized = Assemble(c, false, 1);
        ASSERT_TRUE(minimized.status.ok()) << minimized.status.error().message;
        const Made one = Assemble(c, true, 1);
        ASSERT_TRUE(one.status.ok()) << one.status.error().message;
        EXPECT_LE(one.bytes.size(), minimized.bytes.size());
        for (int threads : {2, 3, 8}) {
            const Made several = Assemble(c, true, threads);
            EXPECT_EQ(several.bytes, one.bytes) << threads << " threads";
            EXPECT_EQ(several.messages, one.messages) << threads << " threads";
            EXPECT_EQ(Assemble(c, false, threads).bytes, minimized.bytes) << threads << " threads, minimize";
        }
        const DecodedGif out = DecodeGif(one.bytes);
        ASSERT_TRUE(out.ok) << out.error;
        const std::vector<std::vector<Rgba>> shown = ShownScreens(out, FrameOptions{}.delay);
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            for (int p = 0; p < kW * kH; ++p) {
                ASSERT_EQ(shown[i][p], expected[i][p]) << "input " << i << ", pixel " << p % kW << "," << p / kW;
            }
        }
    }
}

// Modes mixed frame by frame: a frame copied through changes the screen, so
// a frame cropped after it must not be cropped against the picture of a
// frame re-encoded before it. The third scene differs from the first only
// where the square stood; the copied second frame has it elsewhere, which
// a patch against the first picture would leave showing.
TEST(TransparentPatches, AFrameCopiedThroughIsWhatTheNextCropSees) {
    const PatchCase c{"re-encoded, copied, re-encoded", RampTable(8),
                      {{Scene(2, false)}, {Scene(14, false)}, {Scene(4, false)}}};
    const std::vector<std::vector<Rgba>> expected = InputScreens(c);
    for (FrameMode cropped : {FrameMode::kMinimize, FrameMode::kPatches}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            Bytes bytes;
            AnimationOptions options;
            options.threads = threads;
            Animation animation(bytes, options);
            const FrameMode modes[] = {cropped, FrameMode::kCopy, cropped};
            for (size_t i = 0; i < c.frames.size(); ++i) {
                FrameOptions frame;
                frame.mode = modes[i];
                const Bytes input = Build(c, c.frames[i]);
                ASSERT_TRUE(animation.AddMemory(input.data(), input.size(), "in.gif", frame).ok());
            }
            ASSERT_TRUE(animation.Finish().ok());
            const DecodedGif out = DecodeGif(bytes);
            ASSERT_TRUE(out.ok) << out.error;
            EXPECT_EQ(ShownScreens(out, FrameOptions{}.delay), expected);
        }
    }
}

// An input that shows the picture before is merged into that frame, its
// delay added, as long as the sum fits in the delay's 16 bits and the
// disposal is the same; otherwise it is written as one unchanged pixel. A
// noisy frame that changes only at two opposite corners keeps the whole
// frame as its patch; coded with a free index for the unchanged pixels,
// which its header names, it is smaller than the patch as minimize writes it.
TEST(TransparentPatches, UnchangedPixelsCostLittle) {
    const PatchCase still = Cases()[4];  // 3, 3, 3, then 4
    struct Case {
        const char* what;
        uint16_t delay;
        Disposal thirdDisposal;
        std::vector<int> delays;  // of the frames written
    };
    for (const Case& c : {Case{"merged", 10, Disposal::kNone, {30, 10}},
                          Case{"two delays add up to more than 16 bits", 40000, Disposal::kNone,
                               {40000, 40000, 40000, 40000}},
                          Case{"another disposal", 10, Disposal::kLeave, {20, 10, 10}}}) {
        SCOPED_TRACE(c.what);
        Made made;
        Animation animation(made.bytes);
        for (size_t i = 0; i < still.frames.size(); ++i) {
            FrameOptions settings;
            settings.mode = FrameMode::kPatches;
            settings.delay = c.delay;
            if (i == 2) settings.disposal = c.thirdDisposal;
            const Bytes input = Build(still, still.frames[i]);
            ASSERT_TRUE(animation.AddMemory(input.data(), input.size(), "in.gif", settings).ok());
        }
        ASSERT_TRUE(animation.Finish().ok());
        EXPECT_EQ(animation.frames(), 4) << "inputs made into frames";
        const DecodedGif out = DecodeGif(made.bytes);
        std::vector<int> delays;
        for (const DecodedFrame& frame : out.frames) delays.push_back(frame.delay);
        EXPECT_EQ(delays, c.delays);
        for (size_t i = 1; i + 1 < out.frames.size(); ++i) {
            EXPECT_EQ(out.frames[i].width * out.frames[i].height, 1) << "frame " << i;
        }
        EXPECT_EQ(out.frames.back().canvas, std::vector<Rgba>(kW * kH, Opaque(still.table[4])));
    }

    constexpr int kWide = 128, kHigh = 64;
    const std::vector<Rgb> ramp = RampTable(8);
    const std::vector<uint8_t> noise = PatternPixels(kWide, kHigh, 7);
    std::vector<uint8_t> corners = noise;
    corners.front() = static_cast<uint8_t>((noise.front() + 1) % 7);
    corners.back() = static_cast<uint8_t>((noise.back() + 1) % 7);
    const std::vector<Bytes> inputs = {BuildGif(OneFrameGif(kWide, kHigh, ramp, noise)),
                                       BuildGif(OneFrameGif(kWide, kHigh, ramp, corners))};
    auto run = [&](bool transparentUnchanged) {
        FrameOptions settings;
        settings.mode = transparentUnchanged ? FrameMode::kPatches : FrameMode::kMinimize;
        return AssembleAll(inputs, settings);
    };
    const Bytes minimized = run(false);
    const Bytes patched = run(true);
    const DecodedGif decoded = DecodeGif(patched);
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[1].width, kWide);
    int unused = 0;  // unchanged pixels may take it: they show the same beneath
    while (unused == corners.front() || unused == corners.back()) ++unused;
    EXPECT_EQ(decoded.frames[1].transparent, unused) << "the lowest index no changed pixel takes";
    EXPECT_LT(patched.size(), minimized.size());
    for (int p = 0; p < kWide * kHigh; ++p) {
        ASSERT_EQ(decoded.frames[1].canvas[p], Opaque(ramp[corners[p]])) << p;
    }
}

// The bytes the second of two pictures takes as a frame, cropped as minimize
// writes it and as a transparent patch. Checks that the patch shows the
// second picture.
struct SecondFrame {
    size_t minimized = 0, patched = 0;
};
SecondFrame CodeSecondFrame(int width, int height, const std::vector<Rgb>& table, const std::vector<uint8_t>& first,
                            const std::vector<uint8_t>& second) {
    const std::vector<Bytes> inputs = {BuildGif(OneFrameGif(width, height, table, first)),
                                       BuildGif(OneFrameGif(width, height, table, second))};
    auto run = [&](bool transparentUnchanged) {
        FrameOptions settings;
        settings.mode = transparentUnchanged ? FrameMode::kPatches : FrameMode::kMinimize;
        return AssembleAll(inputs, settings);
    };
    const Bytes patched = run(true);
    const DecodedGif decoded = DecodeGif(patched);
    EXPECT_EQ(decoded.frames.size(), 2u);
    if (decoded.frames.size() == 2) {
        for (size_t p = 0; p < second.size(); ++p) {
            if (decoded.frames[1].canvas[p] == Opaque(table[second[p]])) continue;
            ADD_FAILURE() << "pixel " << p << " differs";
            break;
        }
    }
    FrameOptions settings;
    settings.mode = FrameMode::kMinimize;
    const size_t firstFrame = AssembleAll({inputs[0]}, settings).size();
    return {run(false).size() - firstFrame, patched.size() - firstFrame};
}

// Text scrolled by a few rows: the background between the letters is
// unchanged in some places and changed in others. Making all of the
// unchanged pixels transparent cuts the background's runs into pieces: with
// two colours only, that coded the frame three quarters larger than
// minimize alone. Keeping the background's colour where that joins runs
// brings it within a quarter.
TEST(TransparentPatches, ScrolledTextKeepsItsBackgroundRuns) {
    constexpr int kWide = 128, kHigh = 64, kLine = 8, kScroll = 3;
    const std::vector<Rgb> ramp = RampTable(4);
    auto page = [&](int top) {
        std::vector<uint8_t> pixels(kWide * kHigh, 0);
        for (int y = 0; y < kHigh; ++y) {
            const int line = (y + top) / kLine, inLine = (y + top) % kLine;
            for (int x = 0; x < kWide; ++x) {
                // Letters 4 pixels wide with a space after each, their
                // strokes drawn from a hash of where they stand.
                const uint32_t glyph = static_cast<uint32_t>((x / 5) * 2654435761u ^ line * 40503u);
                const int column = x % 5;
                if (inLine < 5 && column < 4 && ((glyph >> (inLine * 4 + column)) & 1) != 0) pixels[y * kWide + x] = 1;
            }
        }
        return pixels;
    };
    const SecondFrame coded = CodeSecondFrame(kWide, kHigh, ramp, page(0), page(kScroll));
    EXPECT_LT(coded.patched * 4, coded.minimized * 5) << coded.patched << " bytes against " << coded.minimized;
}

// A page of text scrolled by less than a line, as when someone records an
// editor while typing. Its words take three colours and are made of eight
// letter shapes, so that the page's strings repeat, as text's do.
std::vector<uint8_t> TextPage(int width, int height, int textWidth, int scroll) {
    constexpr int kLine = 10, kLetterHigh = 7, kCell = 6, kWordCells = 5, kShapes = 8;
    auto hash = [](uint32_t a, uint32_t b) {
        uint32_t h = a * 2654435761u ^ (b + 0x9e3779b9u) * 40503u;
        h ^= h >> 13;
        return h * 2246822519u;
    };
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        const int line = (y + scroll) / kLine, inLine = (y + scroll) % kLine;
        const int letters = 6 + static_cast<int>(hash(line, 7) % 30);
        for (int x = 0; x < width; ++x) {
            uint8_t& pixel = pixels[static_cast<size_t>(y) * width + x];
            if (x >= textWidth) {  // beside the text, a dithered picture that stays
                pixel = static_cast<uint8_t>(4 + hash(x, y) % 4);
                continue;
            }
            const int cell = x / kCell, column = x % kCell;
            if (cell >= letters || column == kCell - 1 || inLine >= kLetterHigh) continue;
            const uint32_t word = hash(line, cell / kWordCells);
            if (cell % kWordCells == kWordCells - 1 && (word & 1) != 0) continue;  // a space
            const uint32_t shape = hash(hash(line, cell) % kShapes, 99);
            if ((shape >> ((inLine * kCell + column) % 32) & 1) != 0) pixel = static_cast<uint8_t>(1 + word % 3);
        }
    }
    // The cursor, at the far corner, keeps the still picture in the patch.
    if (scroll != 0) pixels.back() = 1;
    return pixels;
}

// Scrolled text is coded the smallest way for what the patch holds. A whole
// page moved codes smallest without transparency: the moved text repeats its
// own strings, which transparent pixels would cut. Beside a still picture,
// transparency pays, and between the letters' moved strokes, the background's
// unchanged runs of one colour code smaller as that colour: coding them as
// transparency too, as the fewest changes of value would, took 6% more.
TEST(TransparentPatches, ScrolledTextTakesTheSmallestCoding) {
    constexpr int kWide = 240, kHigh = 120, kScroll = 5;
    struct Case {
        int textWidth;
        int percentOfMinimized;  // the patch's bytes may be at most this share
    };
    const std::vector<Rgb> table = RampTable(8);
    for (const Case& c : {Case{kWide, 100}, Case{160, 68}}) {
        SCOPED_TRACE("text " + std::to_string(c.textWidth) + " wide");
        const SecondFrame coded = CodeSecondFrame(kWide, kHigh, table, TextPage(kWide, kHigh, c.textWidth, 0),
                                                  TextPage(kWide, kHigh, c.textWidth, kScroll));
        EXPECT_LE(coded.patched * 100, coded.minimized * c.percentOfMinimized)
            << coded.patched << " bytes against " << coded.minimized;
    }
}

// A frame that fails on a worker fails the run in its turn: the frames before
// it are written, its message comes after theirs, and the bytes, messages and
// error are those of one thread, though later inputs were read meanwhile.
TEST(Threads, AFailureComesInItsTurn) {
    const std::vector<Rgb> ramp = RampTable(8);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 12; ++i) inputs.push_back(BuildGif(OneFrameGif(kW, kH, ramp, Scene(2 + i, i % 2 == 0))));
    // Frame 3 is moved: its worker cannot crop it against frame 2. Frame 5 is
    // cut inside its image data, which is found as it is read.
    inputs[5].resize(inputs[5].size() - 20);
    FixtureGif wide = OneFrameGif(kW, kH, ramp, Scene(4, false));
    wide.frames[0].left = 3;
    inputs[3] = BuildGif(wide);
    auto run = [&](int threads) {
        Made made;
        AnimationOptions options;
        options.threads = threads;
        Animation animation(made.bytes, options, [&](const std::string& text) { made.messages += text; });
        FrameOptions settings;
        settings.mode = FrameMode::kMinimize;
        for (size_t i = 0; i < inputs.size() && made.status.ok(); ++i) {
            made.status = animation.AddMemory(inputs[i].data(), inputs[i].size(), "f" + std::to_string(i), settings);
        }
        if (made.status.ok()) made.status = animation.Finish();
        EXPECT_EQ(animation.frames(), 3) << threads << " threads";
        if (!made.status.ok()) animation.FlushWritten();
        return made;
    };
    const Made one = run(1);
    ASSERT_FALSE(one.status.ok());
    EXPECT_EQ(one.status.error().input, "f3");
    EXPECT_THAT(one.status.error().message, testing::StartsWith("Cannot minimize"));
    EXPECT_THAT(one.messages, testing::HasSubstr("f3: its frame"));
    for (int threads : {2, 4}) {
        const Made several = run(threads);
        ASSERT_FALSE(several.status.ok());
        EXPECT_EQ(several.status.error().input, "f3");
        EXPECT_EQ(several.status.error().message, one.status.error().message);
        EXPECT_EQ(several.messages, one.messages);
        EXPECT_EQ(several.bytes, one.bytes);
    }
}

// The threads this process runs, as the kernel counts them.
int ProcessThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(std::strlen("Threads:")));
    }
    ADD_FAILURE() << "no thread count in /proc/self/status";
    return 0;
}

// Threads 0 starts one worker per core, a number above the most starts the
// most; neither changes a byte.
TEST(Threads, ZeroIsOnePerCoreAndTheMostIsBounded) {
    const std::vector<Rgb> ramp = RampTable(8);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 4; ++i) inputs.push_back(BuildGif(OneFrameGif(kW, kH, ramp, Scene(2 + i, i % 2 == 0))));
    FrameOptions settings;
    settings.mode = FrameMode::kMinimize;
    const Bytes one = AssembleAll(inputs, settings);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // A sanitizer's runtime may start a thread of its own with the first
    // thread the process makes; it is started here, before the counts.
    std::thread([] {}).join();
    for (const int threads : {0, 1000}) {
        SCOPED_TRACE(threads);
        AnimationOptions options;
        options.threads = threads;
        Bytes bytes;
        Animation animation(bytes, options);
        const int before = ProcessThreads();
        for (const Bytes& input : inputs) {
            ASSERT_TRUE(animation.AddMemory(input.data(), input.size(), "in.gif", settings).ok());
        }
        const int started = ProcessThreads() - before;
        if (threads == 0) {
            EXPECT_GE(started, cores > 1 ? 1 : 0);
            EXPECT_LE(started, std::max(cores, 1));
        } else {
            EXPECT_EQ(started, kMaxThreads);
        }
        ASSERT_TRUE(animation.Finish().ok());
        EXPECT_EQ(bytes, one);
    }
}

}  // namespace

namespace {

// Image data that runs on far past what its frame can need (here, 100 kB of
// clear codes before the pixels of a 16x16 frame) is not read ahead into
// memory whole: it is decoded as it is read, after the frames before it, to
// the same bytes.
TEST(Threads, PaddedImageDataIsDecodedAsItIsRead) {
    constexpr int kSide = 16;
    const std::vector<Rgb> ramp = RampTable(8);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 6; ++i) {
        FixtureGif gif = OneFrameGif(kSide, kSide, ramp, PatternPixels(kSide, kSide, 8, i));
        if (i == 3) {
            // 200,000 clear codes (4 bits each at this code size, two to a
            // byte) before the codes of the pixels.
            const Bytes plain = EncodeUncompressed(gif.frames[0].pixels, 3);
            Bytes codes(100000, 0x88);
            for (size_t at = 1; plain[at] != 0; at += 1 + plain[at]) {
                codes.insert(codes.end(), plain.begin() + static_cast<long>(at) + 1,
                             plain.begin() + static_cast<long>(at) + 1 + plain[at]);
            }
            const Bytes data = ImageData(3, codes);
            gif.frames[0].rawData = data;
        }
        inputs.push_back(BuildGif(gif));
    }
    auto run = [&](int threads) {
        FrameOptions settings;
        settings.mode = FrameMode::kMinimize;
        return AssembleAll(inputs, settings, threads);
    };
    const Bytes one = run(1);
    EXPECT_EQ(run(2), one);
    const DecodedGif out = DecodeGif(one);
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.frames.size(), inputs.size());
    const std::vector<uint8_t> padded = PatternPixels(kSide, kSide, 8, 3);
    for (int p = 0; p < kSide * kSide; ++p) ASSERT_EQ(out.frames[3].canvas[p], Opaque(ramp[padded[p]])) << p;
}

}  // namespace
