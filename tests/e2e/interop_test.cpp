// Interoperability with GIF tools that nobody here wrote. The test's setup
// makes a small corpus of frames with ImageMagick, Pillow and gifsicle (and
// ffmpeg when it is installed): global and local colour tables, interlaced
// images, transparent colours, GIF87a and GIF89a. flipreel animates them
// (pass-through, -globmap, -minimize), and three independent decoders,
// giflib, Pillow and ImageMagick, must each show every frame as the picture
// the input file holds: the same colours when frames are copied, and a
// nearest colour of the first file's table when they are remapped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/giflib_reader.h"
#include "support/run_tool.h"

namespace {

// Every frame of the corpus is this size, so that -minimize may crop them.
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
// then) and once interlaced with a transparent index (GIF89a); and one of 32
// other colours that carries a local colour table.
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

struct Corpus {
    std::unique_ptr<TempDir> dir;
    std::vector<std::string> files;   // in the order they are animated; the first sets the global table
    std::vector<Picture> pictures;    // each file's first image, every pixel opaque in its colour
    std::vector<Rgb> firstTable;      // the first file's global colour table
};

// An input file as the corpus keeps it.
struct InputPicture {
    std::string why;               // empty when the file was read as expected
    Picture picture;
    std::vector<Rgb> globalTable;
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
    const std::vector<Rgb>& table = frame.localTable.empty() ? gif.globalTable : frame.localTable;
    for (uint8_t index : frame.indices) {
        if (index == frame.transparent) {
            input.picture.push_back(Rgba{0, 0, 0, 0});
        } else {
            input.picture.push_back(index < table.size() ? Opaque(table[index]) : Rgba{0, 0, 0, 255});
        }
    }
    input.globalTable = gif.globalTable;
    return input;
}

class Interop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = new Peers(FindPeers());
        corpus = new Corpus;
        if (!peers->missing.empty()) return;
        corpus->dir = std::make_unique<TempDir>();
        const std::string dir = corpus->dir->path;
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        struct Step {
            const std::string* tool;
            std::vector<std::string> args;
        };
        std::vector<Step> steps = {
            // ImageMagick: a 16-colour gradient written as GIF87a; it comes first and sets the global table.
            {&peers->convert, {"-size", size, "gradient:#ff0000-#0000ff", "-colors", "16", "GIF87:im87.gif"}},
            // ImageMagick: a 32-colour radial gradient, interlaced, GIF89a.
            {&peers->convert,
             {"-size", size, "radial-gradient:yellow-green", "-colors", "32", "-interlace", "GIF", "im_interlaced.gif"}},
            // ImageMagick: a green rectangle on a transparent field (a 2-colour table, GIF89a).
            {&peers->convert,
             {"-size", size, "xc:white", "-fill", "#00ff00", "-draw", "rectangle 3,3 12,9", "-transparent", "white",
              "im_transparent.gif"}},
            // Pillow: the three pictures of kPillowScript.
            {&peers->python, {"-c", kPillowScript, std::to_string(kWidth), std::to_string(kHeight)}},
            // gifsicle: Pillow's plain picture rewritten interlaced.
            {&peers->gifsicle, {"-i", "pil87.gif", "-o", "gifsicle_interlaced.gif"}},
            // gifsicle: ImageMagick's gradient reduced to 4 colours.
            {&peers->gifsicle, {"--colors", "4", "im87.gif", "-o", "gifsicle_4_colours.gif"}},
        };
        if (!peers->ffmpeg.empty()) {
            // ffmpeg: one frame of its test pattern, palette chosen by ffmpeg.
            steps.push_back({&peers->ffmpeg,
                             {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1",
                              "-frames:v", "1", "ffmpeg.gif"}});
        }
        for (const Step& step : steps) {
            ToolResult r = Peer(*step.tool, step.args, dir);
            if (r.status != 0) {
                setupError = "making the corpus with " + *step.tool + " failed: " + r.err;
                return;
            }
        }
        corpus->files = {"im87.gif", "im_interlaced.gif", "pil87.gif", "im_transparent.gif",
                         "pil_local_table.gif", "gifsicle_interlaced.gif", "pil_interlaced_transparent.gif",
                         "gifsicle_4_colours.gif"};
        if (!peers->ffmpeg.empty()) corpus->files.push_back("ffmpeg.gif");
        for (size_t i = 0; i < corpus->files.size(); ++i) {
            InputPicture input = PictureOf(corpus->dir->File(corpus->files[i]));
            if (!input.why.empty()) {
                setupError = input.why;
                return;
            }
            if (i == 0) corpus->firstTable = input.globalTable;
            corpus->pictures.push_back(input.picture);
        }
    }
    static void TearDownTestSuite() {
        delete corpus;
        delete peers;
        corpus = nullptr;
        peers = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(peers->missing, "") << "peers not installed (scripts/test.sh installs them)";
        ASSERT_EQ(setupError, "");
    }

    // flipreel's animation of the whole corpus with the given options.
    std::string Animate(const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", corpus->dir->File(name)});
        for (const std::string& file : corpus->files) args.push_back(corpus->dir->File(file));
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return corpus->dir->File(name);
    }

    // Each decoder's frames of an animation, by decoder name.
    std::map<std::string, std::vector<Picture>> DecodeEverywhere(const std::string& path) {
        std::map<std::string, std::vector<Picture>> frames;
        DecodedGif gif = DecodeGifFile(path);
        EXPECT_TRUE(gif.ok) << "giflib: " << gif.error;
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

    // Checks that every decoder shows, frame for frame, the corpus pictures:
    // where the input is opaque, its colour exactly, or (remapped) a colour
    // of the first file's table nearest to it; where the input is
    // transparent, what the screen showed before the frame (nothing, under
    // the first frame).
    void ExpectPictures(const std::string& path, bool remapped) {
        std::map<std::string, std::vector<Picture>> decoded = DecodeEverywhere(path);
        for (const char* decoder : {"giflib", "Pillow", "ImageMagick"}) {
            SCOPED_TRACE(decoder);
            const std::vector<Picture>& frames = decoded[decoder];
            ASSERT_EQ(frames.size(), corpus->pictures.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                ASSERT_EQ(frames[f].size(), kPixels) << "frame " << f;
                int wrong = 0;
                for (size_t p = 0; p < kPixels && wrong < 3; ++p) {
                    const Rgba& got = frames[f][p];
                    const Rgba& want = corpus->pictures[f][p];
                    bool ok;
                    if (want.alpha == 0) {
                        ok = f == 0 ? got.alpha == 0 : got == frames[f - 1][p];
                    } else {
                        ok = remapped ? IsNearestColour(got, want) : got == want;
                    }
                    if (!ok) {
                        ++wrong;
                        ADD_FAILURE() << corpus->files[f] << " (frame " << f << ") pixel " << p % kWidth << ","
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
    static bool IsNearestColour(const Rgba& got, const Rgba& input) {
        if (got.alpha != 255) return false;
        int best = -1;
        for (const Rgb& entry : corpus->firstTable) {
            int d = Distance(input, entry);
            if (best < 0 || d < best) best = d;
        }
        return Distance(input, Rgb{got.red, got.green, got.blue}) == best &&
               [&] {
                   for (const Rgb& entry : corpus->firstTable)
                       if (entry == Rgb{got.red, got.green, got.blue}) return true;
                   return false;
               }();
    }
    static std::string Text(const Rgba& c) {
        char text[32];
        std::snprintf(text, sizeof text, "#%02x%02x%02x/%d", c.red, c.green, c.blue, c.alpha);
        return text;
    }

    static Peers* peers;
    static Corpus* corpus;
    static std::string setupError;
};

Peers* Interop::peers = nullptr;
Corpus* Interop::corpus = nullptr;
std::string Interop::setupError;

// Copied frames keep their own colours: frames whose table differs from the
// first file's carry it as a local table.
TEST_F(Interop, PassThroughShowsEveryInputAsItIs) {
    ExpectPictures(Animate({"-loop"}, "pass.gif"), false);
}

// Remapped frames show, pixel for pixel, a colour of the first file's table
// nearest to the input's; frames already on that table keep their colours.
TEST_F(Interop, GlobmapShowsNearestColours) {
    ExpectPictures(Animate({"-globmap"}, "globmap.gif"), true);
}

// Cropped frames drawn over the frame before show the same pictures as
// whole remapped frames.
TEST_F(Interop, MinimizeShowsNearestColours) {
    ExpectPictures(Animate({"-loop", "-minimize"}, "minimize.gif"), true);
}

}  // namespace
