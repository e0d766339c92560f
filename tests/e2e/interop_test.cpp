// Interoperability with GIF tools that nobody here wrote. The test's setup
// makes two small corpora of frames with ImageMagick, Pillow and gifsicle
// (and ffmpeg when it is installed):
//   Mixed: global and local colour tables, interlaced images, transparent
//     colours, GIF87a and GIF89a, more colours than one table holds, and a
//     frame that shows every colour of the first file's table beside
//     transparent pixels;
//   BlackPadded: tables of 4, 16, 64 and 256 entries that the tools pad with
//     black, so that black stands in them more than once; transparent
//     entries 0, 2 and 3, one of them a padding black in a frame that also
//     shows black.
// flipreel animates each corpus (pass-through, -globmap, -minimize, -p alone
// and with -minimize, and -globmap with disposal "back"), and three
// independent decoders, giflib, Pillow and ImageMagick, must each show every
// frame as the picture the input file holds: the same colours when frames are
// copied (or share one table that holds every colour), and a nearest colour
// of the output's global table when they are remapped; transparent wherever
// the input is transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gif/remap.h"
#include "support/giflib_reader.h"
#include "support/run_tool.h"

namespace {

// Every frame of the corpora is this size, so that -minimize may crop them.
constexpr int kWidth = 16;
constexpr int kHeight = 12;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// The path of a program found by the shell, or "" when there is none.
std::string Which(const std::string& name) {
    std::string command = "command -v " + name + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[4096] = {};
    std::string path = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    pclose(pipe);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path.empty() || path[0] != '/' ? "" : path;
}

// Runs a peer tool quietly; answers its result without failing the test, so
// that the caller can say which step went wrong.
ToolResult Peer(const std::string& path, const std::vector<std::string>& args, const std::string& workDir) {
    ToolOptions options;
    options.workDir = workDir;
    options.timeoutSeconds = 120;
    return RunProgram(path, args, options);
}

// The peers, found once. A real ImageMagick is told from stand-ins by its
// version text; Pillow by importing it.
struct Peers {
    std::string convert, python, gifsicle, ffmpeg;
    std::string missing;  // the peers not found, or ""
};

Peers FindPeers() {
    Peers peers;
    for (const std::string& candidate : {std::string("/usr/bin/convert"), Which("convert")}) {
        if (candidate.empty() || !peers.convert.empty()) continue;
        ToolResult r = Peer(candidate, {"-version"}, "");
        if (r.status == 0 && std::string(r.out.begin(), r.out.end()).find("ImageMagick") != std::string::npos) {
            peers.convert = candidate;
        }
    }
    for (const std::string& candidate : {std::string("/usr/bin/python3"), Which("python3")}) {
        if (candidate.empty() || !peers.python.empty()) continue;
        if (Peer(candidate, {"-c", "import PIL.Image"}, "").status == 0) peers.python = candidate;
    }
    peers.gifsicle = Which("gifsicle");
    peers.ffmpeg = Which("ffmpeg");
    if (peers.convert.empty()) peers.missing += " ImageMagick (apt-get install imagemagick)";
    if (peers.python.empty()) peers.missing += " Pillow (apt-get install python3-pil)";
    if (peers.gifsicle.empty()) peers.missing += " gifsicle (apt-get install gifsicle)";
    return peers;
}

// Pillow: a paletted picture of 64 colours, once plain (Pillow writes GIF87a
// then) and once interlaced with a transparent index (GIF89a); one of 32
// other colours that carries a local colour table; and one that shows every
// colour of im87.gif's 16, in another order, beside transparent pixels, so
// that remapping it onto that table would leave no entry for them.
constexpr const char* kPillowScript = R"(
import sys
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
def picture(colours, palette, step):
    im = Image.new('P', (w, h))
    im.putpalette([c for i in range(colours) for c in palette(i)])
    im.putdata([(x * step[0] + y * step[1]) % colours for y in range(h) for x in range(w)])
    return im
a = picture(64, lambda i: (i * 4, 255 - i * 4, (i * 37) % 256), (3, 5))
a.save('pil87.gif', interlace=False)
a.save('pil_interlaced_transparent.gif', interlace=True, transparency=5)
b = picture(32, lambda i: ((i * 8) % 256, (i * 50) % 256, 200 - i * 6), (1, 2))
b.save('pil_local_table.gif', include_color_table=True, interlace=False)
first = Image.open('im87.gif').getpalette()[:48]
c = picture(17, lambda i: first[45 - 3 * i:48 - 3 * i] if i < 16 else (1, 2, 3), (1, 3))
c.save('pil_every_colour.gif', optimize=False, transparency=16)
)";

// Pillow: palettes of a few colours, which Pillow pads with black to a power
// of two (optimize=False keeps the palette and the transparent index as
// given). Black is entry 0 of each, and shows except in pil16_t0, where the
// transparent entry 0 is black and entry 7 is the black that shows.
constexpr const char* kPillowPaddedScript = R"(
import sys
from PIL import Image
w, h = int(sys.argv[1]), int(sys.argv[2])
def save(name, palette, pixel, transparent):
    im = Image.new('P', (w, h))
    im.putpalette([c for colour in palette for c in colour])
    im.putdata([pixel(x, y) for y in range(h) for x in range(w)])
    im.save(name, optimize=False, transparency=transparent)
K = (0, 0, 0)
# 9 colours in 16 entries; transparent left columns.
save('pil16_t0.gif',
     [K, (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), K, (255, 0, 255)],
     lambda x, y: 0 if x < 4 else 1 + (x + 2 * y) % 8, 0)
# 3 colours in 4 entries; the padding black, entry 3, is transparent in the right columns.
save('pil4_t3.gif', [K, (255, 0, 0), (0, 0, 255)], lambda x, y: 3 if x >= 12 else (x + y) % 3, 3)
# 40 colours in 64 entries; entry 2 is transparent in the top rows.
save('pil64_t2.gif', [K] + [(6 * i, 255 - 6 * i, (97 * i) % 256) for i in range(1, 40)],
     lambda x, y: 2 if y < 3 else 0 if (x + y) % 4 == 0 else 3 + (x * 5 + y * 3) % 37, 2)
)";

// Pillow's view of a GIF: every frame composed as Pillow shows it, as RGBA
// in hexadecimal, one line per frame.
constexpr const char* kPillowDecodeScript = R"(
import sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
for frame in ImageSequence.Iterator(im):
    print(frame.convert('RGBA').tobytes().hex())
)";

using Picture = std::vector<Rgba>;  // kWidth x kHeight, rows top to bottom

constexpr Rgb kBlack{0, 0, 0};

// A file of a corpus, and what it is made to hold: the size of its global
// table and its transparent index (kNotChecked: whatever its tool chose),
// checked when it is read, so that a tool that writes it otherwise does not
// leave a case untested.
constexpr int kNotChecked = -2;
struct CorpusFile {
    std::string name;
    int tableSize = kNotChecked;
    int transparent = kNotChecked;
};

struct Corpus {
    std::vector<CorpusFile> files;    // in the order they are animated; the first sets the global table
    std::vector<Picture> pictures;    // each file's first image, in its colours, transparent where the file says
    std::set<uint32_t> colours;       // the colours (0xRRGGBB) that the pictures show
    bool transparent = false;         // whether some picture has transparent pixels
};

// An input file as the corpus keeps it.
struct InputPicture {
    std::string why;               // empty when the file was read as expected
    Picture picture;
    std::vector<Rgb> table;        // the table its image uses
    int transparent = -1;          // its transparent index, or -1
};

// The picture an input file holds: its first image's colours, opaque, and
// transparent (alpha 0) where its graphic control extension names a
// transparent index: the frame keeps that transparency in the animation.
InputPicture PictureOf(const std::string& path) {
    InputPicture input;
    DecodedGif gif = DecodeGifFile(path);
    if (!gif.ok || gif.frames.empty()) {
        input.why = path + ": " + gif.error;
        return input;
    }
    const DecodedFrame& frame = gif.frames[0];
    if (gif.width != kWidth || gif.height != kHeight || frame.left != 0 || frame.top != 0 ||
        frame.width != kWidth || frame.height != kHeight) {
        input.why = path + ": not a whole " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " frame";
        return input;
    }
    input.table = frame.localTable.empty() ? gif.globalTable : frame.localTable;
    input.transparent = frame.transparent;
    for (uint8_t index : frame.indices) {
        if (index == frame.transparent) {
            input.picture.push_back(Rgba{0, 0, 0, 0});
        } else {
            input.picture.push_back(index < input.table.size() ? Opaque(input.table[index]) : Rgba{0, 0, 0, 255});
        }
    }
    return input;
}

uint32_t Packed(const Rgba& c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue; }

// How the colours of an output frame must relate to its input's.
enum class Shown {
    kInputColours,  // exactly the input's
    kNearest,       // a nearest colour of the output's global table
    kSharedTable,   // exactly the input's when the corpus's colours fit in one table, else the nearest
    // As kSharedTable, but where the table lacks the input's colour, any
    // entry at most kCloseColorSlack farther than the nearest (frames written
    // whole take such close colours where they code shorter).
    kSharedTableClose,
};

struct AnimationRun {
    const char* name;
    std::vector<std::string> options;
    Shown shown;
    bool disposeBack;  // frames are disposed with "back": cleared after they are shown
};

const AnimationRun kRuns[] = {
    // Copied frames keep their own colours: frames whose table differs from
    // the first file's carry it as a local table.
    {"PassThrough", {"-loop"}, Shown::kInputColours, false},
    // Remapped frames show, pixel for pixel, a colour of the first file's
    // table nearest to the input's; frames already on that table keep their
    // colours.
    {"Globmap", {"-globmap"}, Shown::kNearest, false},
    // Cropped frames drawn over the frame before show the same pictures as
    // whole remapped frames.
    {"Minimize", {"-loop", "-minimize"}, Shown::kNearest, false},
    // Unchanged pixels of each patch coded as transparent show the frame
    // before, as the pixels they stand for would; on one thread or several.
    // No colour changes: frames the global table cannot show keep their own.
    {"TransparentPatches", {"-loop", "-u"}, Shown::kInputColours, false},
    {"TransparentPatchesOneThread", {"-u", "-j", "1"}, Shown::kInputColours, false},
    // One table built from every input: exact when the colours fit.
    {"Palette", {"-p"}, Shown::kSharedTableClose, false},
    {"PaletteMinimize", {"-p", "-minimize"}, Shown::kSharedTable, false},
    {"PaletteTransparentPatches", {"-p", "-u"}, Shown::kSharedTable, false},
    // Each frame is cleared after it is shown: its transparent pixels show
    // an empty screen.
    {"GlobmapDisposeBack", {"-globmap", "-disp", "back"}, Shown::kNearest, true},
};

void PrintTo(const AnimationRun& run, std::ostream* out) { *out << run.name; }

const std::string kCorpusNames[] = {"Mixed", "BlackPadded"};

class Interop : public testing::TestWithParam<std::tuple<std::string, AnimationRun>> {
protected:
    static void SetUpTestSuite() {
        peers = new Peers(FindPeers());
        corpora = new std::map<std::string, Corpus>;
        if (!peers->missing.empty()) return;
        dir = new TempDir;
    }
    static void TearDownTestSuite() {
        delete corpora;
        delete dir;
        delete peers;
        corpora = nullptr;
        dir = nullptr;
        peers = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(peers->missing, "") << "peers not installed (scripts/test.sh installs them)";
        const std::string name = std::get<0>(GetParam());
        if (corpora->count(name) == 0) (*corpora)[name] = MakeCorpus(name);
        corpus = &(*corpora)[name];
        ASSERT_EQ(setupErrors[name], "");
    }

    // The tool runs that make a corpus's files in dir, and the files.
    struct Step {
        const std::string* tool;
        std::vector<std::string> args;
    };
    static std::vector<Step> Steps(const std::string& name, std::vector<CorpusFile>& files) {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        std::vector<Step> steps;
        if (name == "Mixed") {
            steps = {
                // ImageMagick: a gradient of 16 colours across the columns (a table with no spare entry),
                // written as GIF87a; it comes first and sets the global table.
                {&peers->convert,
                 {"-size", std::to_string(kHeight) + "x" + std::to_string(kWidth), "gradient:#ff0000-#0000ff",
                  "-rotate", "90", "-colors", "16", "GIF87:im87.gif"}},
                // ImageMagick: a 32-colour radial gradient, interlaced, GIF89a.
                {&peers->convert,
                 {"-size", size, "radial-gradient:yellow-green", "-colors", "32", "-interlace", "GIF",
                  "im_interlaced.gif"}},
                // ImageMagick: a green rectangle on a transparent field (a 2-colour table, GIF89a).
                {&peers->convert,
                 {"-size", size, "xc:white", "-fill", "#00ff00", "-draw", "rectangle 3,3 12,9", "-transparent",
                  "white", "im_transparent.gif"}},
                // ImageMagick: a plasma of some 180 colours in 256 entries; with it the corpus has more
                // colours than one table holds.
                {&peers->convert, {"-seed", "3", "-size", size, "plasma:fractal", "im_plasma.gif"}},
                // Pillow: the three pictures of kPillowScript.
                {&peers->python, {"-c", kPillowScript, std::to_string(kWidth), std::to_string(kHeight)}},
                // gifsicle: Pillow's plain picture rewritten interlaced.
                {&peers->gifsicle, {"-i", "pil87.gif", "-o", "gifsicle_interlaced.gif"}},
                // gifsicle: ImageMagick's gradient reduced to 4 colours.
                {&peers->gifsicle, {"--colors", "4", "im87.gif", "-o", "gifsicle_4_colours.gif"}},
            };
            files = {{"im87.gif", 16},
                     {"im_interlaced.gif"},
                     {"pil87.gif"},
                     {"im_transparent.gif"},
                     {"pil_every_colour.gif", 32, 16},
                     // The same file again: a frame that changes nothing, with transparent pixels.
                     {"pil_every_colour.gif", 32, 16},
                     {"pil_local_table.gif"},
                     {"im_plasma.gif", 256},
                     {"gifsicle_interlaced.gif"},
                     {"pil_interlaced_transparent.gif"},
                     {"gifsicle_4_colours.gif"}};
            if (!peers->ffmpeg.empty()) {
                // ffmpeg: one frame of its test pattern, palette chosen by ffmpeg.
                steps.push_back({&peers->ffmpeg,
                                 {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1",
                                  "-frames:v", "1", "ffmpeg.gif"}});
                files.push_back({"ffmpeg.gif"});
            }
        } else {
            steps = {
                // Pillow: the three pictures of kPillowPaddedScript.
                {&peers->python, {"-c", kPillowPaddedScript, std::to_string(kWidth), std::to_string(kHeight)}},
                // ImageMagick: blue, a black and a red field, and a transparent one, which ImageMagick
                // writes as a fourth entry, black like the padding.
                {&peers->convert,
                 {"-size", size, "xc:#203080", "-fill", "black", "-draw", "rectangle 4,0 7,5", "-fill", "red",
                  "-draw", "rectangle 8,0 15,5", "-fill", "white", "-draw", "rectangle 0,6 5,11", "-transparent",
                  "white", "im4_t3.gif"}},
                // ImageMagick: a plasma of some 175 colours with a transparent corner, in 256 entries padded
                // with black.
                {&peers->convert,
                 {"-seed", "7", "-size", size, "plasma:fractal", "-colors", "200", "-fill", "white", "-draw",
                  "rectangle 12,0 15,3", "-transparent", "white", "im256.gif"}},
            };
            files = {{"pil16_t0.gif", 16, 0}, {"im4_t3.gif", 4, 3}, {"pil4_t3.gif", 4, 3},
                     {"pil64_t2.gif", 64, 2}, {"im256.gif", 256, kNotChecked}};
        }
        return steps;
    }

    // Makes and reads a corpus; on failure, says why in setupErrors.
    static Corpus MakeCorpus(const std::string& name) {
        Corpus corpus;
        std::string& why = setupErrors[name];
        for (const Step& step : Steps(name, corpus.files)) {
            ToolResult r = Peer(*step.tool, step.args, dir->path);
            if (r.status != 0) {
                why = "making the corpus with " + *step.tool + " failed: " + r.err;
                return corpus;
            }
        }
        bool blackBesideTransparentBlack = false;
        for (const CorpusFile& file : corpus.files) {
            InputPicture input = PictureOf(dir->File(file.name));
            if (!input.why.empty()) {
                why = input.why;
                return corpus;
            }
            const int size = static_cast<int>(input.table.size());
            if ((file.tableSize != kNotChecked && size != file.tableSize) ||
                (file.transparent != kNotChecked && input.transparent != file.transparent)) {
                why = file.name + ": made with " + std::to_string(size) + " entries and transparent index " +
                      std::to_string(input.transparent);
                return corpus;
            }
            if (name == "BlackPadded") {
                int blacks = 0;
                for (const Rgb& entry : input.table) blacks += entry == kBlack;
                bool showsBlack = false;
                for (const Rgba& pixel : input.picture) showsBlack |= pixel == Opaque(kBlack);
                if (blacks < 2 || input.transparent < 0 || input.transparent >= size) {
                    why = file.name + ": has no duplicate black or no transparent index";
                    return corpus;
                }
                blackBesideTransparentBlack |= showsBlack && input.table[input.transparent] == kBlack;
            }
            for (const Rgba& pixel : input.picture) {
                if (pixel.alpha == 0) corpus.transparent = true;
                else corpus.colours.insert(Packed(pixel));
            }
            corpus.pictures.push_back(input.picture);
        }
        if (name == "BlackPadded" && !blackBesideTransparentBlack) {
            why = "no frame shows black beside a transparent black entry";
        }
        return corpus;
    }

    // flipreel's animation of the whole corpus with the given options.
    std::string Animate(const std::vector<std::string>& options) {
        const std::string output =
            dir->File(std::get<0>(GetParam()) + "_" + std::get<1>(GetParam()).name + ".gif");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", output});
        for (const CorpusFile& file : corpus->files) args.push_back(dir->File(file.name));
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return output;
    }

    // Each decoder's frames of an animation, by decoder name.
    std::map<std::string, std::vector<Picture>> DecodeEverywhere(const std::string& path, const DecodedGif& gif) {
        std::map<std::string, std::vector<Picture>> frames;
        for (const DecodedFrame& frame : gif.frames) frames["giflib"].push_back(frame.canvas);

        ToolResult pillow = Peer(peers->python, {"-c", kPillowDecodeScript, path}, "");
        EXPECT_EQ(pillow.status, 0) << "Pillow: " << pillow.err;
        std::string text(pillow.out.begin(), pillow.out.end());
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            frames["Pillow"].push_back(FromHex(text.substr(at, end - at)));
            at = end + 1;
        }

        ToolResult magick = Peer(peers->convert, {path, "-coalesce", "-depth", "8", "rgba:-"}, "");
        EXPECT_EQ(magick.status, 0) << "ImageMagick: " << magick.err;
        for (size_t at = 0; at + 4 * kPixels <= magick.out.size(); at += 4 * kPixels) {
            Picture picture;
            for (size_t i = at; i < at + 4 * kPixels; i += 4) {
                picture.push_back({magick.out[i], magick.out[i + 1], magick.out[i + 2], magick.out[i + 3]});
            }
            frames["ImageMagick"].push_back(picture);
        }
        return frames;
    }

    static Picture FromHex(const std::string& hex) {
        Picture picture;
        for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
            auto byte = [&](size_t k) { return static_cast<uint8_t>(std::stoi(hex.substr(i + 2 * k, 2), nullptr, 16)); };
            picture.push_back({byte(0), byte(1), byte(2), byte(3)});
        }
        return picture;
    }

    // Whether two pixels look the same: equal, or both fully transparent
    // (decoders leave any colour under alpha 0).
    static bool SameShown(const Rgba& a, const Rgba& b) { return a == b || (a.alpha == 0 && b.alpha == 0); }

    // What a decoder must show at a pixel where frame f is transparent: the
    // screen as the frame before left it. That is nothing under the first
    // frame, and nothing after a frame disposed with "back" (every frame
    // covers the whole screen), as browsers, giflib's composer and
    // ImageMagick show it. Pillow 9 differs there: it reads disposal 2 as
    // "restore to background color", as its documentation words it, and
    // paints the frame before with the colour of its transparent entry, or of
    // the background entry when it has none; the paint is see-through only
    // for a transparent entry, and only when the first frame has one, since
    // Pillow gives the frames after the first an alpha channel only then.
    // Answers whether got is what must show.
    static bool ShowsUnder(const std::string& decoder, const std::vector<Picture>& frames, size_t f, size_t p,
                           const DecodedGif& gif, const std::vector<size_t>& shownBy, bool disposeBack) {
        const Rgba& got = frames[f][p];
        if (f == 0) return got.alpha == 0;
        if (!disposeBack) return SameShown(got, frames[f - 1][p]);
        const DecodedFrame& before = gif.frames[shownBy[f - 1]];
        if (decoder == "Pillow" && (before.transparent < 0 || gif.frames[0].transparent < 0)) {
            const std::vector<Rgb>& table = before.localTable.empty() ? gif.globalTable : before.localTable;
            const size_t paint = static_cast<size_t>(before.transparent >= 0 ? before.transparent : gif.background);
            return paint < table.size() && got == Opaque(table[paint]);
        }
        return got.alpha == 0;
    }

    // Checks that every decoder shows, input for input, the corpus pictures:
    // where the input is opaque, its colour exactly or a nearest colour of
    // the output's global table, as the run asks; where the input is
    // transparent, what the screen showed before the frame. A frame shown
    // for n times the inputs' delay stands for n inputs (-u merges an input
    // that changes nothing into the frame before).
    void ExpectPictures(const std::string& path, const AnimationRun& run) {
        DecodedGif gif = DecodeGifFile(path);
        ASSERT_TRUE(gif.ok) << "giflib: " << gif.error;
        constexpr int kInputDelay = 10;  // the default
        std::vector<size_t> shownBy;     // for each input, the frame that shows it
        for (size_t w = 0; w < gif.frames.size(); ++w) {
            ASSERT_EQ(gif.frames[w].delay % kInputDelay, 0) << "frame " << w;
            shownBy.insert(shownBy.end(), static_cast<size_t>(gif.frames[w].delay / kInputDelay), w);
        }
        ASSERT_EQ(shownBy.size(), corpus->pictures.size());
        // A shared table holds every colour when they fit beside the entry
        // kept free for transparent pixels.
        const bool fits = corpus->colours.size() + (corpus->transparent ? 1 : 0) <= 256;
        const bool shared = run.shown == Shown::kSharedTable || run.shown == Shown::kSharedTableClose;
        const bool exact = run.shown == Shown::kInputColours || (shared && fits);
        const int slack = run.shown == Shown::kSharedTableClose ? flipreel::kCloseColorSlack : 0;
        std::vector<bool> ownTable(shownBy.size(), false);
        for (size_t f = 0; f < shownBy.size() && !exact; ++f) {
            // A remapped frame stays on its own table only when its visible
            // colours may need every entry of the output's and it has
            // transparent pixels to keep apart: it shows its own colours then.
            // (A patch may also carry a local table of just the global
            // colours it uses, for shorter codes: that is not a table of its
            // own.)
            const std::vector<Rgb>& local = gif.frames[shownBy[f]].localTable;
            ownTable[f] = std::any_of(local.begin(), local.end(), [&](const Rgb& c) {
                return std::find(gif.globalTable.begin(), gif.globalTable.end(), c) == gif.globalTable.end();
            });
            if (ownTable[f]) {
                std::set<uint32_t> visible;
                bool transparent = false;
                for (const Rgba& pixel : corpus->pictures[f]) {
                    if (pixel.alpha == 0) transparent = true;
                    else visible.insert(Packed(pixel));
                }
                EXPECT_TRUE(transparent && visible.size() >= gif.globalTable.size())
                    << corpus->files[f].name << " (frame " << f << ") was left on a table of its own";
            }
        }
        std::map<std::string, std::vector<Picture>> decoded = DecodeEverywhere(path, gif);
        for (const char* decoder : {"giflib", "Pillow", "ImageMagick"}) {
            SCOPED_TRACE(decoder);
            ASSERT_EQ(decoded[decoder].size(), gif.frames.size());
            std::vector<Picture> frames;  // as shown for each input
            for (size_t w : shownBy) frames.push_back(decoded[decoder][w]);
            for (size_t f = 0; f < frames.size(); ++f) {
                ASSERT_EQ(frames[f].size(), kPixels) << "frame " << f;
                int wrong = 0;
                for (size_t p = 0; p < kPixels && wrong < 3; ++p) {
                    const Rgba& got = frames[f][p];
                    const Rgba& want = corpus->pictures[f][p];
                    bool ok;
                    if (want.alpha == 0) {
                        ok = ShowsUnder(decoder, frames, f, p, gif, shownBy, run.disposeBack);
                    } else {
                        ok = exact || ownTable[f] ? got == want : IsNearestColour(got, want, gif.globalTable, slack);
                    }
                    if (!ok) {
                        ++wrong;
                        ADD_FAILURE() << corpus->files[f].name << " (frame " << f << ") pixel " << p % kWidth << ","
                                      << p / kWidth << ": got " << Text(got) << ", input has " << Text(want);
                    }
                }
            }
        }
    }

    static int Distance(const Rgba& a, const Rgb& b) {
        int dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
        return dr * dr + dg * dg + db * db;
    }
    // Whether got is an entry of table nearest to the input's colour, or at
    // most slack farther when the table lacks that colour.
    static bool IsNearestColour(const Rgba& got, const Rgba& input, const std::vector<Rgb>& table, int slack) {
        if (got.alpha != 255) return false;
        const Rgb shown{got.red, got.green, got.blue};
        int best = -1;
        bool inTable = false;
        for (const Rgb& entry : table) {
            int d = Distance(input, entry);
            if (best < 0 || d < best) best = d;
            inTable |= entry == shown;
        }
        const int distance = Distance(input, shown);
        return inTable && (distance == best || (best > 0 && distance <= best + slack));
    }
    static std::string Text(const Rgba& c) {
        char text[32];
        std::snprintf(text, sizeof text, "#%02x%02x%02x/%d", c.red, c.green, c.blue, c.alpha);
        return text;
    }

    static Peers* peers;
    static TempDir* dir;
    static std::map<std::string, Corpus>* corpora;
    static std::map<std::string, std::string> setupErrors;  // by corpus name
    const Corpus* corpus = nullptr;
};

Peers* Interop::peers = nullptr;
TempDir* Interop::dir = nullptr;
std::map<std::string, Corpus>* Interop::corpora = nullptr;
std::map<std::string, std::string> Interop::setupErrors;

TEST_P(Interop, ShowsEveryInput) {
    const AnimationRun& run = std::get<1>(GetParam());
    ExpectPictures(Animate(run.options), run);
}

// -u and -p code re-encoded frames with a full string table kept, and clear
// it only when its codes cost more: two dithered plasmas of 200x150 on the
// same 256 colours, whose tables fill many times over, must show exactly as
// the inputs do in every decoder.
TEST(InteropFullTable, EveryDecoderShowsTheInputs) {
    constexpr int kSide = 200, kRows = 150;
    constexpr size_t kArea = static_cast<size_t>(kSide) * kRows;
    const Peers peers = FindPeers();
    ASSERT_EQ(peers.missing, "") << "peers not installed (scripts/test.sh installs them)";
    TempDir dir;
    const std::string size = std::to_string(kSide) + "x" + std::to_string(kRows);
    ASSERT_EQ(Peer(peers.convert, {"-seed", "5", "-size", size, "plasma:fractal", "-colors", "256", "d1.gif"}, dir.path)
                  .status,
              0);
    // The second on the first one's colours, dithered too.
    ASSERT_EQ(Peer(peers.convert, {"-seed", "6", "-size", size, "plasma:fractal", "-remap", "d1.gif", "d2.gif"},
                   dir.path)
                  .status,
              0);
    std::vector<Picture> inputs;
    for (const char* name : {"d1.gif", "d2.gif"}) {
        const DecodedGif gif = DecodeGifFile(dir.File(name));
        ASSERT_TRUE(gif.ok && gif.frames.size() == 1) << name << ": " << gif.error;
        inputs.push_back(gif.frames[0].canvas);
    }

    for (const std::vector<std::string>& options : {std::vector<std::string>{"-u"}, {"-p", "-u"}}) {
        const std::string mode = options.size() == 1 ? "u" : "pu";
        SCOPED_TRACE(mode);
        const std::string output = dir.File(mode + ".gif");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", output, dir.File("d1.gif"), dir.File("d2.gif")});
        const ToolResult run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;

        std::map<std::string, std::vector<Picture>> shown;
        const DecodedGif gif = DecodeGifFile(output);
        ASSERT_TRUE(gif.ok) << gif.error;
        for (const DecodedFrame& frame : gif.frames) shown["giflib"].push_back(frame.canvas);
        const ToolResult pillow = Peer(peers.python, {"-c", kPillowDecodeScript, output}, "");
        ASSERT_EQ(pillow.status, 0) << pillow.err;
        const std::string text(pillow.out.begin(), pillow.out.end());
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.find('\n', at), text.size());
            Picture picture;
            for (size_t i = at; i + 8 <= end; i += 8) {
                auto byte = [&](size_t k) {
                    return static_cast<uint8_t>(std::stoi(text.substr(i + 2 * k, 2), nullptr, 16));
                };
                picture.push_back({byte(0), byte(1), byte(2), byte(3)});
            }
            shown["Pillow"].push_back(picture);
            at = end + 1;
        }
        const ToolResult magick = Peer(peers.convert, {output, "-coalesce", "-depth", "8", "rgba:-"}, "");
        ASSERT_EQ(magick.status, 0) << magick.err;
        for (size_t at = 0; at + 4 * kArea <= magick.out.size(); at += 4 * kArea) {
            Picture picture;
            for (size_t i = at; i < at + 4 * kArea; i += 4) {
                picture.push_back({magick.out[i], magick.out[i + 1], magick.out[i + 2], magick.out[i + 3]});
            }
            shown["ImageMagick"].push_back(picture);
        }
        for (const auto& [decoder, frames] : shown) {
            SCOPED_TRACE(decoder);
            ASSERT_EQ(frames.size(), inputs.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                EXPECT_TRUE(frames[f] == inputs[f]) << "frame " << f;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Interop, testing::Combine(testing::ValuesIn(kCorpusNames), testing::ValuesIn(kRuns)),
                         [](const testing::TestParamInfo<Interop::ParamType>& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
