// End to end: the modes that re-encode frames (-g, -m, -u, -p) show what
// the plain run shows. Each case runs flipreel over small inputs once with a
// mode and once without it (the same arguments, the mode's options left
// out); both outputs are decoded and composed by giflib, and the pictures a
// viewer shows, each for as long as it stays, must be the same. Frames that
// show the same picture one after another count as one picture shown for
// their delays together, so a frame merged into the one before changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "flipreel/flipreel.h"
#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kYellow{255, 255, 0};

// A picture a viewer shows, and for how long (hundredths of a second).
struct Shown {
    std::vector<Rgba> canvas;
    int delay = 0;
};

// The pictures of an animation in the order shown, a picture that stays
// over several frames once with their delays added.
std::vector<Shown> Timeline(const DecodedGif& gif) {
    std::vector<Shown> shown;
    for (const DecodedFrame& frame : gif.frames) {
        if (!shown.empty() && shown.back().canvas == frame.canvas) {
            shown.back().delay += frame.delay;
        } else {
            shown.push_back({frame.canvas, frame.delay});
        }
    }
    return shown;
}

// Whether a pixel of the mode's run shows what the plain run's does: the
// same coverage, and colours apart by at most tolerance on each channel.
bool Matches(const Rgba& got, const Rgba& want, int tolerance) {
    if (got.alpha != want.alpha) return false;
    if (want.alpha == 0) return true;
    return std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
           std::abs(got.blue - want.blue) <= tolerance;
}

std::string Describe(const Rgba& c) {
    if (c.alpha == 0) return "nothing";
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

void ExpectSameTimeline(const DecodedGif& got, const DecodedGif& want, int width, int tolerance) {
    const std::vector<Shown> a = Timeline(got);
    const std::vector<Shown> b = Timeline(want);
    ASSERT_EQ(a.size(), b.size()) << "pictures shown";
    for (size_t k = 0; k < b.size(); ++k) {
        EXPECT_EQ(a[k].delay, b[k].delay) << "picture " << k;
        ASSERT_EQ(a[k].canvas.size(), b[k].canvas.size());
        for (size_t i = 0; i < b[k].canvas.size(); ++i) {
            ASSERT_TRUE(Matches(a[k].canvas[i], b[k].canvas[i], tolerance))
                << "picture " << k << ", pixel (" << i % width << ", " << i / width << "): "
                << Describe(a[k].canvas[i]) << " where the plain run shows " << Describe(b[k].canvas[i]);
        }
    }
}

// One case: inputs, and the arguments of the mode's run, where "%N" stands
// for input N. The plain run drops the options that select a mode.
struct ModeCase {
    std::string name;
    std::vector<FixtureGif> inputs;
    std::vector<std::string> args;
    int tolerance = 0;  // by how much a colour may move on a channel (remapped frames)
    std::function<void(const DecodedGif&)> check;  // more to expect of the mode's output
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

bool SelectsMode(const std::string& arg) { return arg == "-g" || arg == "-m" || arg == "-u" || arg == "-p"; }

std::vector<std::string> WithInputs(const std::vector<std::string>& args, const std::vector<std::string>& names) {
    std::vector<std::string> result;
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg[0] == '%') result.push_back(names.at(std::stoul(arg.substr(1))));
        else result.push_back(arg);
    }
    return result;
}

// A one-frame file with a table of its own (as its global table) and,
// when transparent is not -1, a graphic control extension naming it.
FixtureGif Gif(int width, int height, std::vector<Rgb> table, std::vector<uint8_t> pixels, int transparent = -1) {
    FixtureGif gif = OneFrameGif(width, height, std::move(table), std::move(pixels));
    if (transparent >= 0) gif.frames[0].blocksBefore = {GraphicControl(0, 10, transparent)};
    return gif;
}

// The case once for each mode, its arguments after the mode's options.
void ForModes(std::vector<ModeCase>& cases, const std::string& name, const std::vector<FixtureGif>& inputs,
              const std::vector<std::vector<std::string>>& modes, const std::vector<std::string>& args,
              int tolerance = 0, const std::function<void(const DecodedGif&)>& check = {}) {
    for (const std::vector<std::string>& mode : modes) {
        ModeCase c{name, inputs, mode, tolerance, check};
        for (const std::string& option : mode) c.name += "_" + option.substr(1);
        c.args.insert(c.args.end(), args.begin(), args.end());
        cases.push_back(std::move(c));
    }
}

const std::vector<std::vector<std::string>> kRemapping = {{"-g"}, {"-m"}, {"-u"}, {"-p"}};
const std::vector<std::vector<std::string>> kCropping = {{"-m"}, {"-u"}, {"-p", "-m"}, {"-p", "-u"}};
const std::vector<std::vector<std::string>> kPalette = {{"-p"}, {"-p", "-m"}, {"-p", "-u"}, {"-u"}};
const std::vector<Rgb> kFour = {kRed, kGreen, kBlue, kWhite};

void AddTransparentColourCases(std::vector<ModeCase>& cases) {
    // The first file's table holds pure blue at 3 (and a near blue at 2); the
    // second file's holds only a blue one step from it. Asked to make pure
    // blue transparent, the frame has nothing to hide: its near blue stays
    // visible, on the first table's near blue, and never on index 3.
    const std::vector<Rgb> eight = {kBlack, kWhite, {0, 2, 255}, kBlue, kGreen, kRed, kGrey, kYellow};
    const FixtureGif first = Gif(4, 1, eight, {0, 1, 2, 4});
    const FixtureGif nearBlue = Gif(4, 1, {{0, 1, 255}, kRed, kBlack, kWhite}, {0, 1, 0, 2});
    ForModes(cases, "NearColourOfTheTransparentOneStaysVisible", {first, nearBlue}, kRemapping,
             {"-trans", "#0000ff", "%0", "%1"}, 2);
    // The same colour asked for after the first file is looked up in the
    // table the frame shows, the output's global table, with no copy of it
    // as a local table; the frame's own pure blue goes there.
    const auto noLocalTable = [](const DecodedGif& out) {
        ASSERT_EQ(out.frames.size(), 2u);
        EXPECT_TRUE(out.frames[1].localTable.empty()) << "a copy of the global table";
    };
    const FixtureGif blues = Gif(4, 1, {{0, 1, 255}, kBlue, kBlack, kWhite}, {0, 1, 2, 1});
    const std::vector<std::string> askedAfter = {"%0", "-trans", "#0000ff", "%1"};
    ForModes(cases, "ColourAskedAfterTheFirstFile", {first, nearBlue}, {{"-g"}, {"-m"}}, askedAfter, 2, noLocalTable);
    ForModes(cases, "ColourAskedAfterTheFirstFile", {first, nearBlue}, {{"-u"}, {"-p"}}, askedAfter, 2);
    ForModes(cases, "ColourAskedAfterTheFirstFileShown", {first, blues}, {{"-g"}, {"-m"}}, askedAfter, 2,
             noLocalTable);
    ForModes(cases, "ColourAskedAfterTheFirstFileShown", {first, blues}, {{"-u"}, {"-p"}}, askedAfter, 2);

    // A table that holds the colour asked for twice: only the lowest entry
    // is transparent, in the first file's table and in the frame's.
    const FixtureGif twoBlacks = Gif(4, 1, {kWhite, kBlack, kRed, kBlack}, {0, 2, 0, 2});
    const FixtureGif blackTwice = Gif(4, 1, {kBlack, kRed, kBlack, kWhite}, {0, 1, 2, 3});
    ForModes(cases, "OnlyTheLowestEntryOfTheColourIsTransparent", {twoBlacks, blackTwice}, kRemapping,
             {"-trans", "#000000", "%0", "%1"});
}

void AddSpareColourCases(std::vector<ModeCase>& cases) {
    // A first table of all 256 shades of pure blue.
    std::vector<Rgb> blueShades;
    std::vector<uint8_t> everyShade;
    for (int i = 0; i < kMaxColors; ++i) {
        blueShades.push_back({0, 0, static_cast<uint8_t>(i)});
        everyShade.push_back(static_cast<uint8_t>(i));
    }
    const FixtureGif shades = Gif(16, 16, blueShades, everyShade);
    ForModes(cases, "EveryShadeOfBlue", {shades, shades}, {{"-u"}}, {"%0", "%1"});
}

void AddPositionCases(std::vector<ModeCase>& cases) {
    // Two 10x1 frames at left 65530 (mostly off a 65535-wide screen) that
    // differ at their pixel 8: the patch cannot stand at 65538.
    FixtureGif farRight = Gif(kMaxPosition, 1, GreyTable(16), {});
    farRight.frames[0] = FixtureFrame{};
    farRight.frames[0].left = 65530;
    farRight.frames[0].width = 10;
    farRight.frames[0].pixels = PatternPixels(10, 1, 16);
    FixtureGif farRightChanged = farRight;
    farRightChanged.frames[0].pixels[8] = 15;
    ForModes(cases, "PatchPastTheLargestPosition", {farRight, farRightChanged}, kCropping, {"%0", "%1"});
    // The same, standing: a 1x10 column at top 65530.
    FixtureGif farDown = farRight, farDownChanged = farRightChanged;
    for (FixtureGif* gif : {&farDown, &farDownChanged}) {
        std::swap(gif->width, gif->height);
        FixtureFrame& frame = gif->frames[0];
        std::swap(frame.left, frame.top);
        std::swap(frame.width, frame.height);
    }
    ForModes(cases, "PatchPastTheLowestPosition", {farDown, farDownChanged}, kCropping, {"%0", "%1"});
}

void AddBothTransparentCases(std::vector<ModeCase>& cases) {
    // Pixels transparent in both frames, through different indices, are
    // not changed: the patch holds the one pixel that changed.
    const FixtureGif clearAt0 = Gif(4, 1, kFour, {0, 0, 1, 2}, 0);
    const FixtureGif clearAt3 = Gif(4, 1, kFour, {3, 3, 1, 1}, 3);
    ForModes(cases, "TransparentInBothFrames", {clearAt0, clearAt3}, {{"-m"}}, {"%0", "%1"}, 0,
             [](const DecodedGif& out) {
                 ASSERT_EQ(out.frames.size(), 2u);
                 EXPECT_EQ(out.frames[1].left, 3);
                 EXPECT_EQ(out.frames[1].width, 1);
             });
    ForModes(cases, "TransparentInBothFrames", {clearAt0, clearAt3}, {{"-u"}, {"-p", "-m"}}, {"%0", "%1"});
}

void AddDisposalCases(std::vector<ModeCase>& cases) {
    // A frame whose disposal clears it to the background clears all of it:
    // c0 = red green, c1 = red blue, c2 = both transparent.
    const FixtureGif c0 = Gif(2, 1, kFour, {0, 1});
    const FixtureGif c1 = Gif(2, 1, kFour, {0, 2});
    const FixtureGif c2 = Gif(2, 1, kFour, {3, 3}, 3);
    ForModes(cases, "ClearedFrameIsNotCropped", {c0, c1, c2}, kCropping,
             {"%0", "-disp", "back", "%1", "-disp", "none", "%2"});
    ForModes(cases, "ClearedUnchangedFrameIsWhole", {c0, c0, c2}, kCropping,
             {"%0", "-disp", "back", "%1", "-disp", "none", "%2"});
    ForModes(cases, "RestoredFrame", {c0, c1, c2}, kCropping,
             {"%0", "-disp", "prev", "%1", "-disp", "none", "%2"});
}

void AddPaletteTransparencyCases(std::vector<ModeCase>& cases) {
    // The shared palette is built with the transparency in force: index 2
    // is kept free, and green, which the input named transparent but the
    // run shows, is counted.
    const FixtureGif b0 = Gif(4, 1, kFour, {0, 1, 2, 3});
    ForModes(cases, "PaletteKeepsTheIndexAsked", {b0, b0}, kPalette, {"-trans", "2", "%0", "%1"});
    const FixtureGif e0 = Gif(2, 1, {kRed, kGreen}, {0, 1}, 1);
    ForModes(cases, "PaletteCountsWhatTheRunShows", {e0, e0}, kPalette, {"-trans", "0", "%0", "%1"});
}

void AddMergedDelayCases(std::vector<ModeCase>& cases) {
    // Two inputs that show the same picture, merged: one frame of 4 s.
    const FixtureGif g = Gif(2, 1, kFour, {0, 1});
    ForModes(cases, "MergedDelays", {g, g}, {{"-u"}}, {"-time", "200", "%0", "%1"}, 0, [](const DecodedGif& out) {
        ASSERT_EQ(out.frames.size(), 1u);
        EXPECT_EQ(out.frames[0].delay, 400);
    });
}

std::vector<ModeCase> Cases() {
    std::vector<ModeCase> cases;
    AddTransparentColourCases(cases);
    AddSpareColourCases(cases);
    AddPositionCases(cases);
    AddBothTransparentCases(cases);
    AddDisposalCases(cases);
    AddPaletteTransparencyCases(cases);
    AddMergedDelayCases(cases);
    return cases;
}

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, ShowWhatThePlainRunShows) {
    const ModeCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        names.push_back(dir.File("in" + std::to_string(i) + ".gif"));
        WriteFileBytes(names.back(), BuildGif(c.inputs[i]));
    }
    std::vector<std::string> plainArgs;
    for (const std::string& arg : c.args) {
        if (!SelectsMode(arg)) plainArgs.push_back(arg);
    }
    ToolOptions options;
    options.timeoutSeconds = 20;
    ToolResult plain = RunTool(WithInputs(plainArgs, names), options);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ToolResult run = RunTool(WithInputs(c.args, names), options);
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedGif want = DecodeGif(plain.out);
    ASSERT_TRUE(want.ok) << want.error;
    DecodedGif got = DecodeGif(run.out);
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_NO_FATAL_FAILURE(ExpectSameTimeline(got, want, want.width, c.tolerance));
    if (c.check) c.check(got);
}

INSTANTIATE_TEST_SUITE_P(Cases, Modes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

}  // namespace
