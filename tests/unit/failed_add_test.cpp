// An add that fails leaves the animation as it was: whatever the failure,
// wherever it stands among the inputs, and however the frames are made, the
// animation then finishes with exactly the bytes of the same animation made
// without the failed input, and giflib and Pillow read it. A write error is
// final instead: every call after it fails, and the output holds only whole
// frames that were counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "flipreel/flipreel.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/png_fixture.h"
#include "support/run_tool.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

// Large enough that a worker is still making a frame when the main thread
// has queued the next two: a failed frame's successor is then made before
// the failure is met.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kGoodFrames = 3;

// Good frame k: the same picture of 16 greys, a 3x3 block of it changed at
// (3k, 3k), so that minimizing crops each frame to that block.
FixtureGif GoodFixture(int k) {
    std::vector<uint8_t> pixels = PatternPixels(kWidth, kHeight, 16);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            pixels[static_cast<size_t>((3 * k + y) * kWidth + 3 * k + x)] = static_cast<uint8_t>((5 * k + x + y + 7) % 16);
        }
    }
    return OneFrameGif(kWidth, kHeight, GreyTable(16), pixels);
}

Bytes GoodGif(int k) { return BuildGif(GoodFixture(k)); }

// Good frame k as a PNG: its block in greys one level off the table's,
// which the first frame's table lacks, so that under patches each block
// takes a table of its own colours.
Bytes GoodPng(int k) {
    const FixtureGif good = GoodFixture(k);
    const std::vector<Rgb> greys = GreyTable(16);
    std::vector<Rgba> pixels;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool block = x >= 3 * k && x < 3 * k + 3 && y >= 3 * k && y < 3 * k + 3;
            const uint8_t grey = greys[good.frames[0].pixels[static_cast<size_t>(y) * kWidth + x]].red;
            const uint8_t v = block ? static_cast<uint8_t>(grey ^ 1) : grey;
            pixels.push_back(Rgba{v, v, v, 255});
        }
    }
    return EncodePng(RgbaPng(kWidth, kHeight, pixels));
}

// How the frames are made.
struct Mode {
    const char* name;
    AnimationOptions animation;
    FrameOptions frame;
    bool reencodes;
    bool png = false;  // the good frames are PNGs
};

std::vector<Mode> Modes() {
    AnimationOptions one;
    one.threads = 1;
    AnimationOptions three;
    three.threads = 3;
    FrameOptions minimize;
    minimize.mode = FrameMode::kMinimize;
    // Transparent patches: a frame is held back until the next one is made.
    FrameOptions patches;
    patches.mode = FrameMode::kPatches;
    return {{"copied", one, FrameOptions{}, false},
            {"minimized", one, minimize, true},
            {"minimized on 3 threads", three, minimize, true},
            {"patches on 3 threads", three, patches, true},
            {"PNG patches on 3 threads", three, patches, true, true}};
}

using Add = std::function<Status(Animation&, const FrameOptions&)>;

Add Memory(const Bytes& bytes, const std::function<void(FrameOptions&)>& change = {}) {
    return [bytes, change](Animation& animation, const FrameOptions& given) {
        FrameOptions options = given;
        if (change) change(options);
        return animation.AddMemory(bytes.data(), bytes.size(), "bad.gif", options);
    };
}

// A failure of one kind.
struct Kind {
    const char* what;
    Add add;
    ErrorCode code;
    bool reencodedOnly;  // copied through, the input makes a good frame
    bool canBeFirst;     // as the first frame, the input makes a good one
};

std::vector<Kind> Kinds() {
    const FixtureGif good = GoodFixture(0);
    const Bytes whole = BuildGif(good);
    const Bytes header(whole.begin(), whole.begin() + static_cast<long>(FrameOffset(good, 0)));
    FixtureGif codeSize = good;
    codeSize.frames[0].rawData = ImageData(9, {0x00});  // a minimum code size above 8
    FixtureGif huge = good;
    huge.frames[0].width = 65535;
    huge.frames[0].height = 65535;
    huge.frames[0].rawData = ImageData(2, {});
    // An 8x4 picture of indices into 4 greys, for the frames from pixels.
    static const std::vector<uint8_t> indices = PatternPixels(8, 4, 4);
    static const std::vector<uint8_t> rgba(8 * 4 * 4, 0xFF);
    return {
        {"not a GIF", Memory(Bytes{'B', 'M', 0x3E, 0, 0, 0, 0, 0}), ErrorCode::kNotGif, false, true},
        // A PNG is a frame: one that ends after its signature is truncated.
        {"a PNG cut short", Memory(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), ErrorCode::kTruncated, false,
         true},
        {"cut in the header", Memory(Bytes(header.begin(), header.end() - 3)), ErrorCode::kTruncated, false, true},
        {"cut in the image data", Memory(Bytes(whole.begin(), whole.end() - 4)), ErrorCode::kTruncated, false, true},
        {"damaged image data", Memory(BuildGif(codeSize)), ErrorCode::kDamagedData, false, true},
        {"moved off the screen", Memory(whole, [](FrameOptions& s) { s.offsetY = -3; }), ErrorCode::kFrameOutOfRange,
         false, true},
        {"too large to decode", Memory(BuildGif(huge)), ErrorCode::kFrameOutOfRange, true, true},
        // Its picture is made, on a worker when there are some, before its
        // crop finds the frames' places differ.
        {"another place to minimize", Memory(whole, [](FrameOptions& s) { s.offsetX = 1; }),
         ErrorCode::kDifferentGeometry, true, false},
        {"indexed, a short stride",
         [](Animation& animation, const FrameOptions& options) {
             IndexedFrame frame;
             frame.width = 8;
             frame.height = 4;
             frame.indices = indices.data();
             frame.stride = 7;
             frame.colors = GreyTable(4);
             frame.name = "bad.gif";
             return animation.AddIndexed(frame, options);
         },
         ErrorCode::kBadArgument, false, true},
        {"RGBA, off the screen",
         [](Animation& animation, const FrameOptions& given) {
             RgbaFrame frame;
             frame.width = 8;
             frame.height = 4;
             frame.pixels = rgba.data();
             frame.left = 5;
             frame.name = "bad.gif";
             FrameOptions options = given;
             options.offsetX = -9;
             return animation.AddRgba(frame, options);
         },
         ErrorCode::kFrameOutOfRange, false, true},
    };
}

// Makes a call again while it answers the failure of a frame before it (one
// made in the background): that call took nothing. Answers the failures met.
std::vector<Error> CallUntilTaken(Animation& animation, const std::function<Status()>& call) {
    std::vector<Error> failures;
    for (int tries = 0; tries <= kGoodFrames + 1; ++tries) {
        const int before = animation.inputs();
        const Status status = call();
        if (status.ok()) break;
        failures.push_back(status.error());
        if (animation.inputs() >= before) break;
    }
    return failures;
}

// Pillow's reading of each file: "frames N" when it decodes every frame, or
// its error.
std::vector<std::string> PillowReads(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {
        "-c",
        "import sys\nfrom PIL import Image, ImageSequence\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        n = sum(1 for f in ImageSequence.Iterator(Image.open(path)) if f.convert('RGBA'))\n"
        "        print('frames', n)\n"
        "    except Exception as e:\n"
        "        print('error', e)\n"};
    args.insert(args.end(), paths.begin(), paths.end());
    const ToolResult pillow = RunProgram("/usr/bin/python3", args);
    EXPECT_EQ(pillow.status, 0) << pillow.err << " (Pillow: apt-get install python3-pil)";
    std::vector<std::string> lines;
    std::string line;
    for (const uint8_t c : pillow.out) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

TEST(FailedAdd, LeavesTheAnimationAsItWas) {
    const TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> wanted;
    for (const Mode& mode : Modes()) {
        std::vector<Bytes> goods;
        for (int k = 0; k < kGoodFrames; ++k) goods.push_back(mode.png ? GoodPng(k) : GoodGif(k));
        // The animation of the good frames alone.
        Bytes expected;
        {
            Animation reference(expected, mode.animation);
            for (const Bytes& gif : goods) {
                ASSERT_TRUE(reference.AddMemory(gif.data(), gif.size(), "good.gif", mode.frame).ok());
            }
            ASSERT_TRUE(reference.Finish().ok());
        }
        for (const Kind& kind : Kinds()) {
            if (kind.reencodedOnly && !mode.reencodes) continue;
            for (const int position : {0, 2, kGoodFrames}) {
                if (position == 0 && !kind.canBeFirst) continue;
                SCOPED_TRACE(std::string(mode.name) + ", " + kind.what + " at " + std::to_string(position));
                Bytes output;
                CollectedMessages messages;
                std::vector<Error> failures;
                {
                    Animation animation(output, mode.animation, messages.sink);
                    int good = 0;
                    for (int i = 0; i <= kGoodFrames; ++i) {
                        const Bytes& gif = goods[static_cast<size_t>(std::min(good, kGoodFrames - 1))];
                        const std::vector<Error> met = CallUntilTaken(animation, [&] {
                            if (i == position) return kind.add(animation, mode.frame);
                            return animation.AddMemory(gif.data(), gif.size(), "good.gif", mode.frame);
                        });
                        failures.insert(failures.end(), met.begin(), met.end());
                        if (i != position) ++good;
                    }
                    const std::vector<Error> met = CallUntilTaken(animation, [&] { return animation.Finish(); });
                    failures.insert(failures.end(), met.begin(), met.end());
                    EXPECT_EQ(animation.frames(), kGoodFrames);
                }
                ASSERT_EQ(failures.size(), 1u);
                EXPECT_STREQ(ErrorCodeName(failures[0].code), ErrorCodeName(kind.code)) << failures[0].message;
                EXPECT_TRUE(output == expected) << "other bytes than without the failed input";
                const DecodedGif gif = DecodeGif(output);
                ASSERT_TRUE(gif.ok) << gif.error;
                EXPECT_EQ(gif.frames.size(), static_cast<size_t>(kGoodFrames));
                paths.push_back(dir.File("out" + std::to_string(paths.size()) + ".gif"));
                WriteFileBytes(paths.back(), output);
                wanted.push_back(std::string(mode.name) + ", " + kind.what + " at " + std::to_string(position) +
                                 ": frames " + std::to_string(kGoodFrames));
            }
        }
    }
    const std::vector<std::string> read = PillowReads(paths);
    ASSERT_EQ(read.size(), wanted.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(wanted[i].substr(0, wanted[i].rfind(": ")) + ": " + read[i], wanted[i]);
    }
}

// The output refuses bytes from the add at a position on: that add or a
// later call fails with the write error, and so does every call after it,
// Finish too. The output holds the bytes of the good animation up to where
// it refused, and no add that failed is counted.
TEST(FailedAdd, AWriteErrorIsFinal) {
    // Frames of noise, larger coded than the stream's buffer, so that each
    // add writes.
    constexpr int kSide = 300;
    std::vector<Bytes> inputs;
    uint32_t noise = 1;
    for (int k = 0; k < kGoodFrames + 1; ++k) {
        std::vector<uint8_t> pixels(kSide * kSide);
        for (uint8_t& pixel : pixels) {
            noise = noise * 1664525u + 1013904223u;
            pixel = static_cast<uint8_t>(noise >> 24);
        }
        inputs.push_back(BuildGif(OneFrameGif(kSide, kSide, GreyTable(256), pixels)));
        ASSERT_GT(inputs.back().size(), kStreamBufferSize);
    }
    for (const Mode& mode : Modes()) {
        Bytes expected;
        {
            Animation reference(expected, mode.animation);
            for (const Bytes& gif : inputs) {
                ASSERT_TRUE(reference.AddMemory(gif.data(), gif.size(), "in.gif", mode.frame).ok());
            }
            ASSERT_TRUE(reference.Finish().ok());
        }
        for (const int position : {0, 2, kGoodFrames}) {
            SCOPED_TRACE(std::string(mode.name) + ", refused from " + std::to_string(position));
            Bytes taken;
            bool refusing = false;
            CollectedMessages messages;
            Animation animation(
                [&](const uint8_t* bytes, size_t size) {
                    if (refusing) return false;
                    taken.insert(taken.end(), bytes, bytes + size);
                    return true;
                },
                mode.animation, messages.sink);
            std::vector<Status> answers;
            int framesBefore = 0;
            for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
                if (i == position) {
                    refusing = true;
                    framesBefore = animation.frames();
                }
                answers.push_back(animation.AddMemory(inputs[i].data(), inputs[i].size(), "in.gif", mode.frame));
            }
            answers.push_back(animation.Finish());
            answers.push_back(animation.Finish());
            size_t first = 0;
            while (first < answers.size() && answers[first].ok()) ++first;
            ASSERT_LT(first, answers.size() - 1);
            EXPECT_GE(first, static_cast<size_t>(position));
            for (size_t i = first; i < answers.size(); ++i) {
                ASSERT_FALSE(answers[i].ok()) << "call " << i;
                EXPECT_EQ(answers[i].error().code, ErrorCode::kWrite) << answers[i].error().message;
            }
            // An add answered ok when its frame went to a worker or was held
            // back, unwritten: it may still be lost.
            EXPECT_LE(animation.frames(), static_cast<int>(first));
            EXPECT_GE(animation.frames(), framesBefore);
            EXPECT_EQ(animation.inputs(), animation.frames());
            ASSERT_LE(taken.size(), expected.size());
            EXPECT_TRUE(std::equal(taken.begin(), taken.end(), expected.begin())) << "not the animation's bytes";
        }
    }
}

}  // namespace
