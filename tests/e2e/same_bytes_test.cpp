// The library and the command line make the same bytes: each case runs the
// program over a few small files and makes the same animation through the
// public API (the options the command line's words stand for, the inputs
// handed in by a walk), and the two outputs must be equal byte for byte.
// Where no first pass is needed, adding the files one by one gives those
// bytes too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "flipreel/flipreel.h"
#include "support/gif_fixture.h"
#include "support/run_tool.h"

using namespace flipreel;

namespace {

constexpr int kW = 16, kH = 12;

// The inputs, named by letter: a and b on the same global table (b with a
// block changed), c with a local table of other colours, d with a
// transparent index in its graphic control extension and another change,
// e the same picture as d (merged into it under patches).
void WriteInputs(const TempDir& dir) {
    const std::vector<uint8_t> a = PatternPixels(kW, kH, 8);
    std::vector<uint8_t> b = a;
    for (int y = 3; y < 7; ++y) {
        for (int x = 5; x < 11; ++x) b[y * kW + x] = static_cast<uint8_t>((x + y) % 8);
    }
    std::vector<uint8_t> d = b;
    for (int x = 0; x < kW; x += 2) d.at(9 * kW + x) = 2;
    WriteFileBytes(dir.File("a.gif"), BuildGif(OneFrameGif(kW, kH, RampTable(8), a)));
    WriteFileBytes(dir.File("b.gif"), BuildGif(OneFrameGif(kW, kH, RampTable(8), b)));
    FixtureGif c = OneFrameGif(kW, kH, RampTable(8), PatternPixels(kW, kH, 4, 3));
    c.frames[0].localTable = GreyTable(4);
    WriteFileBytes(dir.File("c.gif"), BuildGif(c));
    FixtureGif withTransparency = OneFrameGif(kW, kH, RampTable(8), d);
    withTransparency.frames[0].blocksBefore = {GraphicControl(0, 0, 2)};
    WriteFileBytes(dir.File("d.gif"), BuildGif(withTransparency));
    WriteFileBytes(dir.File("e.gif"), BuildGif(withTransparency));
}

FrameOptions Frame(FrameMode mode, uint16_t delay = 10, Disposal disposal = Disposal::kNone,
                   Transparency transparency = {}) {
    FrameOptions options;
    options.mode = mode;
    options.delay = delay;
    options.disposal = disposal;
    options.transparency = transparency;
    return options;
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // the command line after -o out.gif; inputs by file name in dir
    AnimationOptions animation;
    std::vector<std::pair<std::string, FrameOptions>> inputs;
    bool onePass;  // no first pass: AddFile one by one gives the same bytes
};

AnimationOptions Shared() {
    AnimationOptions options;
    options.palette = PaletteSource::kAllFrames;
    return options;
}

AnimationOptions Looping(std::optional<uint16_t> count, std::optional<std::string> comment) {
    AnimationOptions options;
    options.loopCount = count;
    options.comment = std::move(comment);
    return options;
}

// Every input in one mode.
std::vector<std::pair<std::string, FrameOptions>> All(FrameMode mode) {
    std::vector<std::pair<std::string, FrameOptions>> inputs;
    for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif", "e.gif"}) inputs.push_back({name, Frame(mode)});
    return inputs;
}

const std::vector<std::string> kFiles = {"a.gif", "b.gif", "c.gif", "d.gif", "e.gif"};

std::vector<std::string> With(std::vector<std::string> options) {
    options.insert(options.end(), kFiles.begin(), kFiles.end());
    return options;
}

const Transparency kIndex3{Transparency::Mode::kIndex, 3, {}};
const Transparency kBlack{Transparency::Mode::kColor, 0, Rgb{0, 0, 0}};

TEST(SameBytes, TheLibraryAndTheCommandLineMakeTheSameBytes) {
    using M = FrameMode;
    const Case cases[] = {
        {"copy", With({}), {}, All(M::kCopy), true},
        {"-g", With({"-g"}), {}, All(M::kRemap), true},
        {"-m", With({"-m"}), {}, All(M::kMinimize), true},
        {"-u", With({"-u"}), {}, All(M::kPatches), false},
        {"-p", With({"-p"}), Shared(), All(M::kCopy), false},
        {"-p -m", With({"-p", "-m"}), Shared(), All(M::kMinimize), false},
        {"-p -u", With({"-p", "-u"}), Shared(), All(M::kPatches), false},
        {"-loop 3, delays, disposals and -trans INDEX under -m",
         {"-loop", "3", "-m", "-time", "7", "a.gif", "-disp", "back", "b.gif", "c.gif", "-trans", "3", "d.gif",
          "e.gif"},
         Looping(3, std::nullopt),
         {{"a.gif", Frame(M::kMinimize, 7)},
          {"b.gif", Frame(M::kMinimize, 7, Disposal::kBackground)},
          {"c.gif", Frame(M::kMinimize, 7, Disposal::kBackground)},
          {"d.gif", Frame(M::kMinimize, 7, Disposal::kBackground, kIndex3)},
          {"e.gif", Frame(M::kMinimize, 7, Disposal::kBackground, kIndex3)}},
         true},
        {"modes rising along the line, -c and -loop",
         {"-c", "made twice", "-loop", "a.gif", "-g", "b.gif", "c.gif", "-m", "d.gif", "-u", "-disp", "prev",
          "e.gif"},
         Looping(0, std::string("made twice")),
         {{"a.gif", Frame(M::kCopy)},
          {"b.gif", Frame(M::kRemap)},
          {"c.gif", Frame(M::kRemap)},
          {"d.gif", Frame(M::kMinimize)},
          {"e.gif", Frame(M::kPatches, 10, Disposal::kPrevious)}},
         true},
        {"-u and -trans #rrggbb, on one thread",
         {"-j", "1", "-u", "-trans", "#000000", "a.gif", "b.gif", "c.gif", "-time", "40000", "d.gif", "e.gif"},
         [] {
             AnimationOptions options;
             options.threads = 1;
             return options;
         }(),
         {{"a.gif", Frame(M::kPatches, 10, Disposal::kNone, kBlack)},
          {"b.gif", Frame(M::kPatches, 10, Disposal::kNone, kBlack)},
          {"c.gif", Frame(M::kPatches, 10, Disposal::kNone, kBlack)},
          {"d.gif", Frame(M::kPatches, 40000, Disposal::kNone, kBlack)},
          {"e.gif", Frame(M::kPatches, 40000, Disposal::kNone, kBlack)}},
         false},
        {"-p -u -trans INDEX, no comment",
         With({"-c", "", "-p", "-u", "-trans", "3"}),
         [] {
             AnimationOptions options = Shared();
             options.comment = "";
             return options;
         }(),
         {{"a.gif", Frame(M::kPatches, 10, Disposal::kNone, kIndex3)},
          {"b.gif", Frame(M::kPatches, 10, Disposal::kNone, kIndex3)},
          {"c.gif", Frame(M::kPatches, 10, Disposal::kNone, kIndex3)},
          {"d.gif", Frame(M::kPatches, 10, Disposal::kNone, kIndex3)},
          {"e.gif", Frame(M::kPatches, 10, Disposal::kNone, kIndex3)}},
         false},
    };
    const TempDir dir;
    WriteInputs(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-q", "-o", dir.File("out.gif")};
        for (const std::string& arg : c.args) {
            const bool file = arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".gif") == 0;
            args.push_back(file ? dir.File(arg) : arg);
        }
        const ToolResult run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes program = ReadFileBytes(dir.File("out.gif"));

        AnimationOptions options = c.animation;
        options.quiet = true;
        Bytes walked;
        Animation animation(walked, options);
        Status status = animation.AddInputs([&](const InputAdder& add, bool) {
            for (const auto& [name, frame] : c.inputs) {
                Status added = add(dir.File(name), frame, "");
                if (!added.ok()) return added;
            }
            return Status{};
        });
        if (status.ok()) status = animation.Finish();
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(walked, program);

        if (!c.onePass) continue;
        Bytes added;
        Animation oneByOne(added, options);
        for (const auto& [name, frame] : c.inputs) ASSERT_TRUE(oneByOne.AddFile(dir.File(name), frame).ok());
        ASSERT_TRUE(oneByOne.Finish().ok());
        EXPECT_EQ(added, program);
    }
}

}  // namespace
