// The library's public API: frames from memory, the animation into memory,
// messages through the sink, and every failure as an error value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "gif/remap.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/png_fixture.h"
#include "support/run_tool.h"
#include "support/streams.h"

using namespace flipreel;
using testing::HasSubstr;

namespace {

// A 2x2 one-frame GIF with the given global table (none when empty) and
// local table (none when empty).
Bytes TinyGif(const std::vector<Rgb>& globalTable, const std::vector<Rgb>& localTable = {}, int left = 0,
              int seed = 0) {
    FixtureGif gif = OneFrameGif(2, 2, globalTable, PatternPixels(2, 2, 2, seed));
    gif.frames[0].left = left;
    gif.frames[0].localTable = localTable;
    return BuildGif(gif);
}

// One thread, so that a failure comes back from the call that met it.
AnimationOptions OneThread() {
    AnimationOptions options;
    options.threads = 1;
    return options;
}

// An animation into memory whose messages are collected; on one thread
// unless the options say otherwise.
struct Assembly {
    explicit Assembly(AnimationOptions options = OneThread()) : animation(output, std::move(options), messages.sink) {}

    Bytes output;
    CollectedMessages messages;
    Animation animation;

    Status Add(const Bytes& gif, const FrameOptions& options = {}, const std::string& name = "in.gif") {
        return animation.AddMemory(gif.data(), gif.size(), name, options);
    }
    DecodedGif Finished() {
        Status status = animation.Finish();
        EXPECT_TRUE(status.ok()) << status.error().message;
        return DecodeGif(output);
    }
};

const std::vector<Rgb> kRed = SolidTable(2, Rgb{255, 0, 0});


TEST(Animation, FramesFromMemoryMakeAnAnimation) {
    AnimationOptions options;
    options.loopCount = 3;
    Assembly a(options);
    FrameOptions settings;
    settings.delay = 25;
    ASSERT_TRUE(a.Add(TinyGif(GreyTable(2)), settings).ok());
    ASSERT_TRUE(a.Add(TinyGif(kRed), settings).ok());
    // The second frame's codes may still be checked on a worker.
    EXPECT_EQ(a.animation.inputs(), 2);
    DecodedGif gif = a.Finished();
    EXPECT_EQ(a.animation.frames(), 2);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.loopCount, 3);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[1].delay, 25);
    EXPECT_EQ(gif.frames[1].localTable, kRed);
    EXPECT_EQ(gif.comments, std::vector<std::string>{Animation::DefaultComment(2)});
    EXPECT_EQ(a.messages.text, "");
}

TEST(Animation, AFileWithoutColourTablesDoesNotInheritThePreviousFilesColours) {
    Assembly a;
    ASSERT_TRUE(a.Add(TinyGif(GreyTable(2))).ok());
    ASSERT_TRUE(a.Add(TinyGif(kRed)).ok());
    ASSERT_TRUE(a.Add(TinyGif({})).ok());
    DecodedGif gif = a.Finished();
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.frames[1].localTable, kRed);
    EXPECT_TRUE(gif.frames[2].localTable.empty()) << "shown with the output's global table";
}

TEST(Animation, FirstFileWithoutGlobalTableGivesEveryFrameALocalTable) {
    Assembly a;
    ASSERT_TRUE(a.Add(TinyGif({}, GreyTable(2))).ok());
    ASSERT_TRUE(a.Add(TinyGif(GreyTable(2))).ok());
    DecodedGif gif = a.Finished();
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_TRUE(gif.globalTable.empty());
    EXPECT_EQ(gif.frames[0].localTable, GreyTable(2));
    EXPECT_EQ(gif.frames[1].localTable, GreyTable(2));
}

TEST(Animation, RgbTransparencyTakesTheLowestMatchOfTheFirstGlobalTable) {
    std::vector<Rgb> table = GreyTable(8);
    table[3] = table[7] = Rgb{0xFF, 0x00, 0x80};
    Assembly a;
    FrameOptions settings;
    settings.transparency = Transparency{Transparency::Mode::kColor, 0, Rgb{0xFF, 0x00, 0x80}};
    settings.debugLevel = 2;
    ASSERT_TRUE(a.Add(TinyGif(table), settings).ok());
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += Format(kMsgNoTransp, table[i].red, table[i].green, table[i].blue);
    EXPECT_THAT(a.messages.text, HasSubstr(expected + Format(kMsgTransMatch, 3)));
    DecodedGif gif = a.Finished();
    EXPECT_EQ(gif.frames[0].transparent, 3);
    EXPECT_TRUE(gif.frames[0].localTable.empty());
}

// Remapping keeps transparency: the frame's transparent pixels go to one
// index of the first table, and no visible colour goes there.
struct RemapCase {
    const char* what;
    std::vector<Rgb> firstTable;
    Transparency transparency;
    int inputTransparent;        // the input's own graphic control extension, or -1
    std::vector<Rgb> frameTable;
    int transparentEntry;        // the entry of frameTable that is transparent
    int outputIndex;             // -1: not remapped, the frame keeps its own table
};

TEST(Animation, RemappedFramesKeepTheirTransparency) {
    using Mode = Transparency::Mode;
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    // ImageMagick and Pillow pad their tables with black, so a table often
    // holds black twice.
    const std::vector<Rgb> padded = {black, white, red, black};
    const RemapCase cases[] = {
        {"index asked for: a visible black takes the other black", padded, {Mode::kIndex, 0, {}}, -1,
         {black, white, red, black}, 0, 0},
        {"colour asked for: the first table's entry of it", padded, {Mode::kColor, 0, red}, -1, {red, black}, 0, 2},
        {"colour the first table lacks: the highest free index", padded, {Mode::kColor, 0, blue}, -1, {blue, black},
         0, 2},
        {"the input's own transparency, nothing asked", padded, {}, 0, {green, white}, 0, 3},
        {"no index free: the frame keeps its table", {black, white, red, green}, {}, 0,
         {blue, black, white, red, green, black, black, black}, 0, -1},
    };
    for (const RemapCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels;
        for (size_t i = 0; i < 8; ++i) pixels.push_back(static_cast<uint8_t>(i % std::min<size_t>(5, c.frameTable.size())));
        FixtureGif second = OneFrameGif(4, 2, {}, pixels);
        second.frames[0].localTable = c.frameTable;
        if (c.inputTransparent >= 0) second.frames[0].blocksBefore = {GraphicControl(0, 0, c.inputTransparent)};
        Assembly a;
        FrameOptions settings;
        settings.mode = FrameMode::kRemap;
        ASSERT_TRUE(a.Add(BuildGif(OneFrameGif(4, 2, c.firstTable, std::vector<uint8_t>(8, 1))), settings).ok());
        settings.transparency = c.transparency;
        ASSERT_TRUE(a.Add(BuildGif(second), settings).ok());
        DecodedGif gif = a.Finished();
        ASSERT_EQ(gif.frames.size(), 2u);
        const DecodedFrame& frame = gif.frames[1];
        EXPECT_EQ(frame.localTable.empty(), c.outputIndex >= 0);
        if (c.outputIndex >= 0) {
            EXPECT_EQ(frame.transparent, c.outputIndex);
        }
        const std::vector<Rgb>& table = frame.localTable.empty() ? gif.globalTable : frame.localTable;
        for (size_t i = 0; i < frame.indices.size(); ++i) {
            if (pixels[i] == c.transparentEntry) {
                EXPECT_EQ(frame.indices[i], frame.transparent) << "pixel " << i;
            } else {
                EXPECT_NE(frame.indices[i], frame.transparent) << "pixel " << i;
                EXPECT_EQ(table.at(frame.indices[i]), c.frameTable[pixels[i]]) << "pixel " << i;
            }
        }
    }
}

// With close colours (a quantised table), a visible pixel may take the
// entry next nearest to its colour: never the transparent index. Here the
// table holds one grey twice; the frame's near grey goes to the higher one,
// the lower one is the only index left for its transparent pixels, and it
// is the near grey's next nearest entry too.
TEST(Animation, CloseColourIsNeverTheTransparentIndex) {
    const Rgb grey{100, 100, 100}, nearGrey{104, 100, 100};
    std::vector<uint8_t> pixels;
    // Transparent pixels first, so that the encoder holds strings of the
    // transparent index when the near grey comes.
    for (int i = 0; i < 64; ++i) pixels.push_back(static_cast<uint8_t>(i < 32 ? 1 : i % 2));
    FixtureGif frame = OneFrameGif(8, 8, {nearGrey, {0, 0, 0}}, pixels);
    frame.frames[0].blocksBefore = {GraphicControl(0, 0, 1)};
    AnimationOptions options;
    options.palette = PaletteSource::kGiven;  // remapped with close colours
    options.colors = {grey, grey};
    Assembly a(options);
    FrameOptions settings;
    ASSERT_TRUE(a.Add(BuildGif(frame), settings).ok());
    DecodedGif gif = a.Finished();
    ASSERT_EQ(gif.frames.size(), 1u);
    const DecodedFrame& out = gif.frames[0];
    ASSERT_GE(out.transparent, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(out.indices[i] == out.transparent, pixels[i] == 1) << "pixel " << i;
    }
}

// A transparent index beyond the frame's table still makes its pixels
// transparent, as viewers show them; remapped, they stay transparent.
TEST(Animation, TransparentIndexBeyondTheFramesTableStaysTransparent) {
    using Mode = Transparency::Mode;
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0};
    struct Case {
        const char* what;
        int inputTransparent;  // the input's own graphic control extension, or -1
        Transparency transparency;
        uint8_t beyond;        // the transparent index, beyond the frame's 2 entries
    };
    const Case cases[] = {
        {"the input's own", 5, {}, 5},
        {"the index asked for", -1, {Mode::kIndex, 3, {}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> pixels = {0, 1, c.beyond, c.beyond, 0, 1, c.beyond, 1};
        FixtureGif second = OneFrameGif(4, 2, {}, pixels);
        second.frames[0].localTable = {red, green};
        second.frames[0].minCodeSize = 3;
        if (c.inputTransparent >= 0) second.frames[0].blocksBefore = {GraphicControl(0, 0, c.inputTransparent)};
        Assembly a;
        FrameOptions settings;
        settings.mode = FrameMode::kRemap;
        const FixtureGif first = OneFrameGif(4, 2, {black, white, red, green}, std::vector<uint8_t>(8, 1));
        ASSERT_TRUE(a.Add(BuildGif(first), settings).ok());
        settings.transparency = c.transparency;
        ASSERT_TRUE(a.Add(BuildGif(second), settings).ok());
        DecodedGif gif = a.Finished();
        ASSERT_EQ(gif.frames.size(), 2u);
        const DecodedFrame& frame = gif.frames[1];
        EXPECT_TRUE(frame.localTable.empty()) << "remapped";
        ASSERT_GE(frame.transparent, 0);
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(frame.indices[i] == frame.transparent, pixels[i] == c.beyond) << "pixel " << i;
        }
    }
}

TEST(Animation, AFrameKeepsTheTransparencyItCameWith) {
    FixtureGif input = OneFrameGif(2, 2, GreyTable(4), {0, 1, 2, 3});
    input.frames[0].blocksBefore = {GraphicControl(2, 7, 2)};
    Assembly a;
    ASSERT_TRUE(a.Add(BuildGif(input)).ok());
    FrameOptions index;
    index.transparency = Transparency{Transparency::Mode::kIndex, 1, {}};
    ASSERT_TRUE(a.Add(BuildGif(input), index).ok());
    DecodedGif gif = a.Finished();
    EXPECT_EQ(gif.frames[0].transparent, 2) << "kept";
    EXPECT_EQ(gif.frames[0].delay, 10) << "the delay is the run's";
    EXPECT_EQ(gif.frames[0].disposal, 0) << "and so is the disposal";
    EXPECT_EQ(gif.frames[1].transparent, 1) << "the option overrides it";
}

TEST(Animation, MinimizeCropsAndSaysWhere) {
    Assembly a;
    FrameOptions settings;
    settings.mode = FrameMode::kMinimize;
    settings.verbose = 1;
    ASSERT_TRUE(a.Add(TinyGif(GreyTable(2), {}, 0, 0), settings).ok());
    ASSERT_TRUE(a.Add(TinyGif(GreyTable(2), {}, 0, 1), settings).ok());
    EXPECT_THAT(a.messages.text, HasSubstr("  picture re-encoded\n"));
    EXPECT_THAT(a.messages.text, HasSubstr(Format(kMsgCropped, 2, 2, 0, 0)));

    Status moved = a.Add(TinyGif(GreyTable(2), {}, 1, 0), settings, "moved.gif");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().input, "moved.gif");
    EXPECT_EQ(moved.error().message, Format(kMsgMinimizeGeometry, 2, 2, 1, 0, 2, 2, 0, 0));
}

// Every kind of failure comes back with its code and its message, whether
// the frame is copied through or decoded.
TEST(Animation, FailuresComeBackAsTypedErrors) {
    const FixtureGif good = OneFrameGif(2, 2, GreyTable(2), PatternPixels(2, 2, 2));
    const Bytes whole = BuildGif(good);
    const Bytes header(whole.begin(), whole.begin() + static_cast<long>(FrameOffset(good, 0)));
    FixtureGif firstCode = good;
    firstCode.frames[0].rawData = ImageData(2, {0x07});  // 3-bit code 7: no root, no entry yet
    FixtureGif codeSize = good;
    codeSize.frames[0].rawData = ImageData(9, {0x00});
    FixtureGif huge = good;
    huge.frames[0].width = 65535;
    huge.frames[0].height = 65535;
    huge.frames[0].rawData = ImageData(2, {});
    FrameOptions minimize;
    minimize.mode = FrameMode::kMinimize;
    FrameOptions offset;
    offset.offsetY = -3;
    const FrameOptions plain;
    AnimationOptions palette = OneThread();
    palette.palette = PaletteSource::kGiven;
    palette.colors = GreyTable(256);
    palette.colors.push_back(Rgb{1, 2, 3});
    AnimationOptions noColors = OneThread();
    noColors.palette = PaletteSource::kGiven;
    AnimationOptions allFrames = OneThread();
    allFrames.palette = PaletteSource::kAllFrames;
    AnimationOptions threads;
    threads.threads = -1;
    FixtureGif beyondTable = good;
    beyondTable.frames[0].rawData = ImageData(2, {0xCC, 0x0B});  // codes 4, 1, 7: slot 6 is the only free one named
    FixtureGif large = good;
    large.frames[0].width = 1024;  // 2 MiB at 2 bytes a pixel
    large.frames[0].height = 1024;
    large.frames[0].rawData = ImageData(2, {});
    AnimationOptions tight = OneThread();
    tight.memoryMiB = 1;
    AnimationOptions noMemory = OneThread();
    noMemory.memoryMiB = 0;
    struct Case {
        const char* what;
        Bytes input;
        FrameOptions settings;
        ErrorCode code;
        std::string message;
        AnimationOptions animation = OneThread();
    };
    const Case cases[] = {
        {"not a GIF", Bytes{'X', 'Y', 'Z', '1', '2', 'q', 0, 0}, plain, ErrorCode::kNotGif,
         Format(kMsgNotGif, "in.gif")},
        {"empty", Bytes{}, plain, ErrorCode::kNotGif, Format(kMsgNotGif, "in.gif")},
        {"cut inside the signature", Bytes{'G', 'I', 'F'}, plain, ErrorCode::kNotGif, Format(kMsgNotGif, "in.gif")},
        {"a version of GIF of another year", Bytes{'G', 'I', 'F', '9', '0', 'a', 0, 0}, plain,
         ErrorCode::kUnsupported, Format(kMsgNotGif, "in.gif")},
        {"cut before the image", Bytes(header.begin(), header.end() - 1), plain, ErrorCode::kTruncated,
         kMsgHeaderEof},
        {"the trailer before any image", Concat({header, {kTrailer}}), plain, ErrorCode::kNoImage, kMsgHeaderEof},
        {"an unknown block", Concat({header, {0x42}}), plain, ErrorCode::kDamagedData, kMsgUnknownBlock},
        {"cut before the image data, copied", Bytes(whole.begin(), whole.begin() + static_cast<long>(header.size()) + 10),
         plain, ErrorCode::kTruncated, kMsgPassingEof},
        {"cut before the image data, decoded",
         Bytes(whole.begin(), whole.begin() + static_cast<long>(header.size()) + 10), minimize, ErrorCode::kTruncated,
         kMsgMinCodeSizeEof},
        {"cut in the image data, copied", Bytes(whole.begin(), whole.end() - 4), plain, ErrorCode::kTruncated,
         kMsgPassingEof},
        {"cut in the image data, decoded", Bytes(whole.begin(), whole.end() - 4), minimize, ErrorCode::kTruncated,
         kMsgDataEof},
        {"a minimum code size above 8, copied", BuildGif(codeSize), plain, ErrorCode::kDamagedData,
         Format(kMsgBadMinCodeSize, 9)},
        {"a minimum code size above 8, decoded", BuildGif(codeSize), minimize, ErrorCode::kDamagedData,
         Format(kMsgBadMinCodeSize, 9)},
        {"a first code that is no root, decoded", BuildGif(firstCode), minimize, ErrorCode::kDamagedData,
         Format(kMsgBadFirstCode, 7)},
        {"a first code that is no root, copied", BuildGif(firstCode), plain, ErrorCode::kDamagedData,
         Format(kMsgBadFirstCode, 7)},
        {"a code beyond the table, decoded", BuildGif(beyondTable), minimize, ErrorCode::kDamagedData,
         Format(kMsgCodeBeyondTable, 7)},
        {"a code beyond the table, copied", BuildGif(beyondTable), plain, ErrorCode::kDamagedData,
         Format(kMsgCodeBeyondTable, 7)},
        {"a frame beyond the memory allowed", BuildGif(large), minimize, ErrorCode::kFrameOutOfRange,
         Format(kMsgFrameOverMemory, 1024, 1024, 2LL, 1LL), tight},
        {"memory below 1 MiB", whole, plain, ErrorCode::kBadArgument, Format(kMsgBadMemory, 0LL), noMemory},
        {"a frame too large to decode", BuildGif(huge), minimize, ErrorCode::kFrameOutOfRange,
         Format(kMsgFrameTooLarge, 65535, 65535, 1LL << 28)},
        {"moved above the screen's top", whole, offset, ErrorCode::kFrameOutOfRange,
         Format(kMsgPositionOutOfRange, 0LL, -3LL, 0, 0, 0, -3)},
        {"a palette of 257 colours", whole, plain, ErrorCode::kBadArgument,
         Format(kMsgPaletteTooLarge, size_t{257}, 256), palette},
        {"a palette given of no colours", whole, plain, ErrorCode::kBadArgument,
         Format(kMsgPixelTableSize, size_t{0}, 256), noColors},
        {"a table of every frame, without a walk", whole, plain, ErrorCode::kBadArgument, kMsgAllFramesNeedsWalk,
         allFrames},
        {"threads below 0", whole, plain, ErrorCode::kBadArgument, Format(kMsgBadThreads, -1), threads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembly a(c.animation);
        Status status = a.Add(c.input, c.settings);
        ASSERT_FALSE(status.ok());
        EXPECT_STREQ(ErrorCodeName(status.error().code), ErrorCodeName(c.code));
        EXPECT_EQ(status.error().message, c.message);
        EXPECT_EQ(a.animation.frames(), 0);
    }

    // Failures that take more than one input, or come from the file system
    // and the output.
    const TempDir dir;
    WriteFileBytes(dir.File("good.gif"), whole);
    struct RunCase {
        const char* what;
        std::function<Status()> run;
        ErrorCode code;
        std::string message;
    };
    const RunCase runs[] = {
        {"a file that is not there",
         [&] { return Assembly{}.animation.AddFile(dir.File("missing.gif"), plain); }, ErrorCode::kCannotOpen,
         Format(kMsgCantOpenRead, dir.File("missing.gif").c_str(), std::strerror(ENOENT))},
        {"a directory", [&] { return Assembly{}.animation.AddFile(dir.path, plain); }, ErrorCode::kCannotOpen,
         Format(kMsgIsDirectory, dir.path.c_str())},
        // The kernel answers every read of a process's memory at address 0
        // with an I/O error.
        {"a file that cannot be read", [&] { return Assembly{}.animation.AddFile("/proc/self/mem", plain); },
         ErrorCode::kRead, Format(kMsgReadError, "/proc/self/mem", std::strerror(EIO))},
        {"minimizing frames of different places",
         [&] {
             Assembly a;
             EXPECT_TRUE(a.Add(whole, minimize).ok());
             FrameOptions moved = minimize;
             moved.offsetX = 1;
             return a.Add(whole, moved);
         },
         ErrorCode::kDifferentGeometry, Format(kMsgMinimizeGeometry, 2, 2, 1, 0, 2, 2, 0, 0)},
        {"a full device",
         [&] {
             std::FILE* full = std::fopen("/dev/full", "wb");
             EXPECT_NE(full, nullptr);
             if (full == nullptr) return Status{};
             Animation animation(full);
             EXPECT_TRUE(animation.AddFile(dir.File("good.gif"), plain).ok());
             Status status = animation.Finish();
             std::fclose(full);
             return status;
         },
         ErrorCode::kWrite, Format(kMsgWriteError, std::strerror(ENOSPC))},
        {"no frame", [&] { return Assembly{}.animation.Finish(); }, ErrorCode::kNoFrames, kMsgNoFrames},
    };
    for (const RunCase& c : runs) {
        SCOPED_TRACE(c.what);
        Status status = c.run();
        ASSERT_FALSE(status.ok());
        EXPECT_STREQ(ErrorCodeName(status.error().code), ErrorCodeName(c.code));
        EXPECT_EQ(status.error().message, c.message);
    }
}

// A budget that holds one frame in progress at a time keeps the frames
// waiting, not refused, and changes no byte; a frame that fits it alone is
// made while the budget is spent on no other.
TEST(Animation, AMemoryBudgetHoldsFramesBackAndChangesNoByte) {
    std::vector<Bytes> inputs;
    for (int seed = 0; seed < 6; ++seed) {
        inputs.push_back(BuildGif(OneFrameGif(400, 400, GreyTable(16), PatternPixels(400, 400, 16, seed))));
    }
    std::vector<Bytes> outputs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        FrameOptions frame;
        frame.mode = FrameMode::kMinimize;
        AnimationOptions options;
        options.threads = threads;
        options.memoryMiB = 1;  // a frame of 400x400 is reckoned at 0.31 MiB and its data
        Assembly a(options);
        for (const Bytes& input : inputs) ASSERT_TRUE(a.Add(input, frame).ok());
        ASSERT_TRUE(a.animation.Finish().ok());
        outputs.push_back(a.output);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// The same animation three ways: into a vector, through a writer, into a
// file whose buffering the caller set. Frames larger than the stream's buffer
// reach the writer in pieces of their own.
TEST(Animation, AWriterAndAFileTakeTheSameBytesAsMemory) {
    const Bytes large = BuildGif(OneFrameGif(300, 300, GreyTable(256), PatternPixels(300, 300, 256)));
    const std::vector<Bytes> inputs = {large, TinyGif(GreyTable(2), {}, 0, 0), TinyGif(GreyTable(2), {}, 0, 1)};
    const auto make = [&](Animation& animation) {
        for (const Bytes& input : inputs) {
            EXPECT_TRUE(animation.AddMemory(input.data(), input.size(), "in.gif", FrameOptions{}).ok());
        }
        Status status = animation.Finish();
        EXPECT_TRUE(status.ok()) << status.error().message;
    };
    Bytes memory;
    {
        Animation animation(memory);
        make(animation);
    }
    ASSERT_GT(memory.size(), kStreamBufferSize);

    Bytes written;
    int calls = 0;
    {
        Animation animation([&](const uint8_t* bytes, size_t size) {
            ++calls;
            written.insert(written.end(), bytes, bytes + size);
            return true;
        });
        make(animation);
    }
    EXPECT_EQ(written, memory);
    EXPECT_GT(calls, 1);

    const TempDir dir;
    const std::string path = dir.File("out.gif");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char buffer[BUFSIZ];
    ASSERT_EQ(std::setvbuf(file, buffer, _IOFBF, sizeof buffer), 0);
    {
        Animation animation(file);
        // The caller's own bytes stay in the caller's buffer: the stream
        // was left buffered.
        std::fputs("x", file);
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
        make(animation);
    }
    std::fclose(file);
    EXPECT_EQ(ReadFileBytes(path), Concat({Bytes{'x'}, memory}));
}

// A writer that refuses bytes fails the call that wrote them with a write
// error (its errno, else EIO) and is not called again. With threads, the
// frame that overflows the buffer is copied on a worker and written by the
// next call.
TEST(Animation, AWriterThatRefusesIsAWriteError) {
    const Bytes large = BuildGif(OneFrameGif(300, 300, GreyTable(256), PatternPixels(300, 300, 256)));
    for (const int threads : {1, 2}) {
        for (const int error : {ENOSPC, 0}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, errno " + std::to_string(error));
            int calls = 0;
            CollectedMessages messages;  // the large frame reaches beyond the small screen
            AnimationOptions options;
            options.threads = threads;
            Animation animation(
                [&](const uint8_t*, size_t) {
                    ++calls;
                    errno = error;
                    return false;
                },
                options, messages.sink);
            const Bytes small = TinyGif(GreyTable(2));
            ASSERT_TRUE(animation.AddMemory(small.data(), small.size(), "small.gif", FrameOptions{}).ok())
                << "buffered";
            Status status = animation.AddMemory(large.data(), large.size(), "large.gif", FrameOptions{});
            if (threads > 1) {
                ASSERT_TRUE(status.ok()) << "in progress";
                EXPECT_EQ(calls, 0);
                status = animation.Finish();
            }
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().code, ErrorCode::kWrite);
            EXPECT_EQ(status.error().message, Format(kMsgWriteError, std::strerror(error != 0 ? error : EIO)));
            status = animation.Finish();
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().code, ErrorCode::kWrite);
            EXPECT_EQ(calls, 1);
        }
    }
}

TEST(Animation, NoFrameNoOutput) {
    Assembly a;
    Status status = a.animation.Finish();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kMsgNoFrames);
    EXPECT_TRUE(a.output.empty());
}

TEST(Animation, OnlyTheFirstImageIsUsedAndThatIsSaid) {
    FixtureGif two = OneFrameGif(2, 2, GreyTable(2), PatternPixels(2, 2, 2));
    two.frames.push_back(two.frames[0]);
    // Copied, or decoded (which stops reading at the end code).
    FrameOptions minimize;
    minimize.mode = FrameMode::kMinimize;
    for (const FrameOptions& settings : {FrameOptions{}, minimize}) {
        Assembly a;
        ASSERT_TRUE(a.Add(BuildGif(two), settings, "two.gif").ok());
        EXPECT_EQ(a.messages.text, "") << "said when the animation ends";
        EXPECT_EQ(a.Finished().frames.size(), 1u);
        EXPECT_EQ(a.messages.text, Format(kMsgMoreImages, "two.gif"));
    }
}

TEST(Animation, CommentLimits) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {std::string(254, 'y'), {std::string(254, 'y')}},
        {std::string(255, 'x'), {}},
        {"", {}},
    };
    for (const auto& [text, comments] : cases) {
        AnimationOptions options;
        options.comment = text;
        Assembly a(options);
        ASSERT_TRUE(a.Add(TinyGif(GreyTable(2))).ok());
        ASSERT_TRUE(a.animation.Finish().ok());
        EXPECT_EQ(DecodeGif(a.output).comments, comments);
        EXPECT_EQ(a.messages.text, text.size() == 255 ? kMsgCommentTooLong : "");
    }
}

}  // namespace

namespace {

// A pixel transparent in the previous frame shows what lay beneath it, so a
// frame that shows that pixel's index as a colour must draw it: cropping
// must not take it for unchanged.
TEST(Animation, MinimizeDrawsPixelsThePreviousFrameLeftTransparent) {
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    const std::vector<Rgb> table = {red, green, blue, white};
    constexpr int kW = 16, kH = 12;
    std::vector<uint8_t> allRed(kW * kH, 0);
    std::vector<uint8_t> column = allRed;
    for (int y = 0; y < kH; ++y) column[y * kW] = 3;
    std::vector<uint8_t> visible = column;
    visible[kW * kH - 1] = 1;
    FixtureGif first = OneFrameGif(kW, kH, table, allRed);
    FixtureGif a = OneFrameGif(kW, kH, table, column);
    a.frames[0].blocksBefore = {GraphicControl(0, 0, 3)};
    FixtureGif b = OneFrameGif(kW, kH, table, visible);
    Assembly assembly;
    FrameOptions minimize;
    minimize.mode = FrameMode::kMinimize;
    for (const FixtureGif& gif : {first, a, b}) ASSERT_TRUE(assembly.Add(BuildGif(gif), minimize).ok());
    DecodedGif out = assembly.Finished();
    ASSERT_EQ(out.frames.size(), 3u);
    for (int y = 0; y < kH; ++y) {
        const Rgba& shown = out.frames[2].canvas[y * kW];
        EXPECT_EQ(Rgb(Rgb{shown.red, shown.green, shown.blue}), white) << "row " << y;
        EXPECT_EQ(out.frames[1].canvas[y * kW].red, 255) << "under the transparent column, the red of frame 0";
    }
}

}  // namespace

namespace {

// A table that replaces the first file's keeps the screen's background
// colour: the background index names the same colour in it. An index given
// by the caller is written as it is.
TEST(Animation, ASharedPaletteKeepsTheBackgroundColour) {
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    FixtureGif gif = OneFrameGif(2, 2, {red, green, blue, white}, {0, 1, 2, 3});
    gif.background = 2;
    for (std::optional<uint8_t> given : {std::optional<uint8_t>{}, std::optional<uint8_t>{3}}) {
        AnimationOptions options;
        options.palette = PaletteSource::kGiven;
        options.colors = {white, blue, red, green};
        options.background = given;
        Assembly a(options);
        ASSERT_TRUE(a.Add(BuildGif(gif)).ok());
        EXPECT_EQ(a.Finished().background, given ? 3 : 1);
    }
}

// With close colours, a frame remapped onto a shared table with loss takes,
// pixel by pixel, the nearest entry or one at most kCloseColorSlack farther
// where that codes shorter; a colour the table holds stays exact. Gradients
// of colours the table lacks code smaller so, and every pixel stays within
// the bound.
TEST(Animation, CloseColoursStayCloseAndCodeSmaller) {
    constexpr int kWide = 96, kHigh = 64;
    std::vector<Rgb> palette;
    for (int i = 0; i < 64; ++i) palette.push_back(Rgb{static_cast<uint8_t>(4 * i), static_cast<uint8_t>(255 - 4 * i), 90});
    std::vector<Bytes> inputs;
    std::vector<std::vector<Rgb>> pictures;
    for (int f = 0; f < 3; ++f) {
        std::vector<Rgb> table;
        for (int k = 0; k < 256; ++k) {
            table.push_back(Rgb{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(88 + (k + f) % 5)});
        }
        table[0] = palette[20];  // held exactly
        std::vector<uint8_t> pixels(kWide * kHigh);
        std::vector<Rgb> picture;
        for (int p = 0; p < kWide * kHigh; ++p) {
            const int x = p % kWide, y = p / kWide;
            pixels[p] = static_cast<uint8_t>(y < 4 ? 0 : (x * 2 + y * 3 + 5 * f) % 256);
            picture.push_back(table[pixels[p]]);
        }
        FixtureGif gif = OneFrameGif(kWide, kHigh, {}, pixels);
        gif.frames[0].localTable = table;
        inputs.push_back(BuildGif(gif));
        pictures.push_back(picture);
    }
    // Both runs start with a frame whose global table is the palette: as
    // the first input's table, frames are remapped by nearest colour; as a
    // table given, with close colours.
    const Bytes start = BuildGif(OneFrameGif(kWide, kHigh, palette, std::vector<uint8_t>(kWide * kHigh, 20)));
    auto run = [&](PaletteSource source) {
        AnimationOptions options;
        options.palette = source;
        options.colors = palette;
        Assembly a(options);
        FrameOptions frame;
        frame.mode = FrameMode::kRemap;
        EXPECT_TRUE(a.Add(start, frame).ok());
        for (const Bytes& input : inputs) EXPECT_TRUE(a.Add(input, frame).ok());
        EXPECT_TRUE(a.animation.Finish().ok());
        return a.output;
    };
    const Bytes nearest = run(PaletteSource::kFirstInput), close = run(PaletteSource::kGiven);
    EXPECT_LT(close.size() * 10, nearest.size() * 9) << close.size() << " bytes against " << nearest.size();
    const DecodedGif decoded = DecodeGif(close);
    ASSERT_EQ(decoded.frames.size(), inputs.size() + 1);
    auto distance = [](const Rgb& a, const Rgb& b) {
        const int dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
        return dr * dr + dg * dg + db * db;
    };
    int took = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
        for (int p = 0; p < kWide * kHigh; ++p) {
            const Rgb& in = pictures[f][p];
            int least = 1 << 30;
            for (const Rgb& entry : palette) least = std::min(least, distance(entry, in));
            const Rgba& out = decoded.frames[f + 1].canvas[p];
            const int shown = distance(Rgb{out.red, out.green, out.blue}, in);
            ASSERT_LE(shown, least == 0 ? 0 : least + kCloseColorSlack) << "frame " << f << ", pixel " << p;
            took += shown != least;
        }
    }
    EXPECT_GT(took, 0) << "some pixels take the close colour";
}

}  // namespace

namespace {

// A first pass reads every input to make the table, and the second makes
// the frames: an input that is not the same file the second time, unchanged,
// is refused, named, at its place, rather than made with a table that may
// lack its colours.
TEST(Animation, InputsThatChangeBetweenTheTwoPassesAreRefused) {
    const TempDir dir;
    const std::vector<std::string> names = {dir.File("a.gif"), dir.File("b.gif"), dir.File("c.gif")};
    const auto write = [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            WriteFileBytes(names[i], BuildGif(OneFrameGif(8, 8, RampTable(8), PatternPixels(8, 8, 8, static_cast<int>(i)))));
        }
    };
    AnimationOptions shared = OneThread();
    shared.palette = PaletteSource::kAllFrames;
    const AnimationOptions ordered = OneThread();  // patches from the first input: the table ordered
    FrameOptions patches;
    patches.mode = FrameMode::kPatches;
    struct Case {
        const char* what;
        AnimationOptions options;
        std::function<void()> between;           // done after the first pass
        std::vector<std::string> second;         // the names the second pass gives
        std::string message;
        std::string place;
    };
    const std::string other = dir.File("other.gif");
    WriteFileBytes(other, BuildGif(OneFrameGif(8, 8, RampTable(8), PatternPixels(8, 8, 8, 9))));
    const Case cases[] = {
        {"a file rewritten", shared,
         [&] { WriteFileBytes(names[1], BuildGif(OneFrameGif(8, 8, GreyTable(16), PatternPixels(8, 8, 16)))); }, names,
         Format(kMsgInputChanged, names[1].c_str()), "list:2"},
        {"a file replaced by another of its size", ordered,
         [&] {
             WriteFileBytes(dir.File("new.gif"), ReadFileBytes(other));
             ASSERT_EQ(std::rename(dir.File("new.gif").c_str(), names[2].c_str()), 0);
         },
         names, Format(kMsgInputChanged, names[2].c_str()), "list:3"},
        {"another name in a file's place", shared, [] {}, {names[0], other, names[2]},
         Format(kMsgInputRenamed, other.c_str(), names[1].c_str()), "list:2"},
        {"a name more", ordered, [] {}, {names[0], names[1], names[2], other},
         Format(kMsgInputAdded, other.c_str()), "list:4"},
        {"a name left out", shared, [] {}, {names[0], names[1]}, Format(kMsgInputLeftOut, names[2].c_str()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write();
        Assembly a(c.options);
        Status status = a.animation.AddInputs([&](const InputAdder& add, bool firstPass) {
            if (!firstPass) c.between();
            const std::vector<std::string>& given = firstPass ? names : c.second;
            for (size_t i = 0; i < given.size(); ++i) {
                Status added = add(given[i], patches, "list:" + std::to_string(i + 1));
                if (!added.ok()) return added;
            }
            return Status{};
        });
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ErrorCode::kRead);
        EXPECT_EQ(status.error().message, c.message);
        EXPECT_EQ(status.error().place, c.place);
    }
    // Unchanged, the two passes make an animation.
    write();
    Assembly a(shared);
    Status status = a.animation.AddInputs([&](const InputAdder& add, bool) {
        for (const std::string& name : names) {
            Status added = add(name, patches, "");
            if (!added.ok()) return added;
        }
        return Status{};
    });
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(a.Finished().frames.size(), names.size());
}

// PNG files alone make one table of all their frames in a first pass,
// which keeps the pixels it decoded for the second: a file that changed in
// between is still refused, named at its place, not made from the pixels
// of the file as it was.
TEST(Animation, PngsThatChangeBetweenTheTwoPassesAreRefused) {
    const TempDir dir;
    const std::vector<std::string> names = {dir.File("a.png"), dir.File("b.png"), dir.File("c.png")};
    const auto png = [](int seed) { return EncodePng(PatternPng(8, 8, kPngRgba, 8, seed)); };
    struct Case {
        const char* what;
        std::function<void()> between;  // done after the first pass
        std::string changed;
        std::string place;
    };
    const Case cases[] = {
        {"a file rewritten", [&] { WriteFileBytes(names[1], png(7)); }, names[1], "list:2"},
        {"a file replaced by another of its size",
         [&] {
             WriteFileBytes(dir.File("new.png"), png(8));
             ASSERT_EQ(std::rename(dir.File("new.png").c_str(), names[2].c_str()), 0);
         },
         names[2], "list:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < names.size(); ++i) WriteFileBytes(names[i], png(static_cast<int>(i)));
        Assembly a;
        Status status = a.animation.AddInputs([&](const InputAdder& add, bool firstPass) {
            if (!firstPass) c.between();
            for (size_t i = 0; i < names.size(); ++i) {
                Status added = add(names[i], FrameOptions{}, "list:" + std::to_string(i + 1));
                if (!added.ok()) return added;
            }
            return Status{};
        });
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ErrorCode::kRead);
        EXPECT_EQ(status.error().message, Format(kMsgInputChanged, c.changed.c_str()));
        EXPECT_EQ(status.error().place, c.place);
    }
}

// A table of every frame's colours reads each input twice: an input that
// cannot be read twice (a directory stands in for a pipe here; a walk the
// caller says is read once) is refused as a bad argument that names it, in
// the library's words, which know no command-line option.
TEST(Animation, ATableOfEveryFrameRefusesInputsItCannotReadTwice) {
    const TempDir dir;
    const std::string good = dir.File("a.gif");
    WriteFileBytes(good, BuildGif(OneFrameGif(8, 8, RampTable(8), PatternPixels(8, 8, 8))));
    AnimationOptions shared = OneThread();
    shared.palette = PaletteSource::kAllFrames;
    struct Case {
        const char* what;
        std::string second;    // named after the good input
        std::string readOnce;  // what the caller says is read once
        std::string named;     // the error's input
        std::string place;
    };
    const Case cases[] = {
        {"not a regular file", dir.path, "", dir.path, "list:2"},
        {"a walk read once", good, "the stream", "the stream", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Assembly a(shared);
        Status status = a.animation.AddInputs(
            [&](const InputAdder& add, bool) {
                Status added = add(good, FrameOptions{}, "list:1");
                return added.ok() ? add(c.second, FrameOptions{}, "list:2") : added;
            },
            c.readOnce);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ErrorCode::kBadArgument);
        EXPECT_EQ(status.error().message, kMsgPaletteNeedsFiles);
        EXPECT_EQ(status.error().input, c.named);
        EXPECT_EQ(status.error().place, c.place);
        EXPECT_EQ(a.animation.frames(), 0);
    }
}

}  // namespace
