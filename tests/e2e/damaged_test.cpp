// Damaged and hostile input files run through the built program. Whatever
// the damage, a run ends in one of two ways: status 1 with a message on
// standard error and the output file left as it was before the run, or
// status 0 with an animation that giflib reads to its trailer. Never a
// signal, a sanitizer report, a hang, or a partial file under the output name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/gif_fixture.h"
#include "support/giflib_reader.h"
#include "support/png_fixture.h"
#include "support/run_tool.h"
#include "gif/messages.h"

namespace {

// What a run on a damaged file may end with.
// kNotRun: the case is left out for that kind of run (see the DISABLED_
// test below for why).
enum class Outcome { kFails, kSucceeds, kEither, kNotRun };

const char* OutcomeName(Outcome o) {
    return o == Outcome::kFails ? "status 1" : o == Outcome::kSucceeds ? "status 0" : "status 0 or 1";
}

// The option sets every damaged file is run with. Pass-through copies image
// data unread; the others decode it with our LZW decoder and encode it again.
struct OptionSet {
    const char* name;
    std::vector<std::string> args;
    bool reencodes;      // some frames may be decoded (globmap: those with colours of their own)
    bool reencodesAll;   // every frame is decoded and written by our encoder
};

// The transparent colour asked for is entry 1 of both bases' tables.
const OptionSet kOptionSets[] = {
    {"plain", {}, false, false},
    {"globmap", {"-globmap"}, true, false},
    {"minimize", {"-minimize"}, true, true},
    {"trans", {"-trans", "#204060"}, false, false},
};

void PrintTo(const OptionSet& options, std::ostream* out) { *out << options.name; }

// The screen and image size of both bases, so that a damaged file and an
// intact one can be minimized together.
constexpr int kWidth = 8;
constexpr int kHeight = 6;

std::vector<Rgb> BaseTable() { return {{0, 0, 0}, {0x20, 0x40, 0x60}, {0xFF, 0xFF, 0xFF}, {0x80, 0x10, 0x10}}; }

// 89a, 8x6 screen, 4-colour global table, a comment, a graphic control and a
// loop extension before one 8x6 image drawn from the global table.
FixtureGif RichBase() {
    FixtureGif gif = OneFrameGif(kWidth, kHeight, BaseTable(), PatternPixels(kWidth, kHeight, 4));
    gif.frames[0].blocksBefore = {CommentExt("damaged"), GraphicControl(1, 7, 2), LoopExt(3)};
    return gif;
}

// 87a, no global table, one interlaced 8x6 image with its own 8-colour
// table, then a second image that is never read.
FixtureGif LocalInterlacedBase() {
    FixtureGif gif = OneFrameGif(kWidth, kHeight, {}, PatternPixels(kWidth, kHeight, 8, 3));
    gif.version = "87a";
    gif.frames[0].interlaced = true;
    gif.frames[0].localTable = BaseTable();
    gif.frames[0].localTable.resize(8, Rgb{9, 9, 9});
    gif.frames.push_back(gif.frames[0]);
    gif.frames[1].interlaced = false;
    return gif;
}

// A named stretch of a file: one block or field, for flipping its bytes.
struct Region {
    std::string name;
    size_t begin, end;
};

// The blocks of a file built from a base, in file order.
std::vector<Region> Regions(const FixtureGif& gif) {
    std::vector<Region> regions = {{"signature", 0, 6}, {"screen descriptor", 6, 13}};
    size_t at = 13;
    if (!gif.globalTable.empty()) {
        size_t n = 2;
        while (n < gif.globalTable.size()) n *= 2;
        regions.push_back({"global table", at, at + 3 * n});
        at += 3 * n;
    }
    for (const Bytes& block : gif.frames[0].blocksBefore) {
        regions.push_back({"extension", at, at + block.size()});
        at += block.size();
    }
    size_t separator = FrameOffset(gif, 0);
    regions.push_back({"image descriptor", separator, separator + 10});
    at = separator + 10;
    if (!gif.frames[0].localTable.empty()) {
        size_t n = 2;
        while (n < gif.frames[0].localTable.size()) n *= 2;
        regions.push_back({"local table", at, at + 3 * n});
        at += 3 * n;
    }
    size_t dataEnd = gif.frames.size() > 1 ? FrameOffset(gif, 1) : BuildGif(gif).size() - 1;
    regions.push_back({"image data", at, dataEnd});
    return regions;
}

// Where the first image's data starts and ends (one past its terminator).
size_t DataBegin(const FixtureGif& gif) {
    for (const Region& r : Regions(gif))
        if (r.name == "image data") return r.begin;
    return 0;
}
size_t DataEnd(const FixtureGif& gif) { return Regions(gif).back().end; }

// What giflib makes of an output: read block by block to the trailer; the
// pixels of each image are decoded when decodePixels is set (our own encoder
// wrote them), else its data sub-blocks are only walked (pass-through copies
// the input's codes, damaged or not).
struct GiflibVerdict {
    bool ok = false;
    std::string error;
    int images = 0;
};

GiflibVerdict GiflibRead(const Bytes& bytes, bool decodePixels) {
    GiflibVerdict verdict;
    GiflibMemoryFile file(bytes);
    GifFileType* gif = file.gif();
    if (gif == nullptr) {
        verdict.error = file.Error();
        return verdict;
    }
    auto fail = [&](const char* what) {
        verdict.error = std::string(what) + ": " + file.Error();
        return false;
    };
    bool going = true;
    while (going) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            fail("record type");
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            verdict.ok = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int label;
            GifByteType* block;
            if (DGifGetExtension(gif, &label, &block) != GIF_OK) going = fail("extension");
            while (going && block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) going = fail("extension sub-block");
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                going = fail("image descriptor");
                break;
            }
            ++verdict.images;
            int64_t width = gif->Image.Width, height = gif->Image.Height;
            if (decodePixels && width * height <= int64_t{1} << 24) {
                std::vector<GifPixelType> line(static_cast<size_t>(width) + 1);
                for (int64_t y = 0; going && y < height; ++y) {
                    if (DGifGetLine(gif, line.data(), static_cast<int>(width)) != GIF_OK) going = fail("pixels");
                }
            } else {
                int codeSize;
                GifByteType* block;
                if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) going = fail("image data");
                while (going && block != nullptr) {
                    if (DGifGetCodeNext(gif, &block) != GIF_OK) going = fail("image sub-block");
                }
            }
        } else {
            going = fail("unknown record");
        }
    }
    return verdict;
}

// The text after the three banner lines: the run's own messages.
std::string AfterBanner(const std::string& err) {
    size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) {
        at = err.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? "" : err.substr(at);
}

// Bytes that stand under the output's name before each run: a failed run
// must leave them as they are.
const Bytes kPreviousOutput = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

// Runs flipreel on the intact base and the damaged file (damaged second, or
// first) with one option set, and checks the outcome and the invariants.
void RunDamaged(const std::string& what, const Bytes& intact, const Bytes& damaged, bool damagedFirst,
                const OptionSet& options, Outcome expected) {
    SCOPED_TRACE(what + " [" + options.name + (damagedFirst ? ", damaged first]" : "]"));
    TempDir dir;
    WriteFileBytes(dir.File("intact.gif"), intact);
    WriteFileBytes(dir.File("damaged.gif"), damaged);
    WriteFileBytes(dir.File("out.gif"), kPreviousOutput);
    std::vector<std::string> args = options.args;
    args.insert(args.end(), {"-o", dir.File("out.gif")});
    args.push_back(dir.File(damagedFirst ? "damaged.gif" : "intact.gif"));
    args.push_back(dir.File(damagedFirst ? "intact.gif" : "damaged.gif"));
    ToolOptions run;
    run.timeoutSeconds = 60;
    ToolResult r = RunTool(args, run);
    if (r.signal != 0 || r.timedOut) return;  // RunTool has failed the test already

    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    if (expected != Outcome::kEither) {
        EXPECT_EQ(r.status, expected == Outcome::kFails ? 1 : 0) << "expected " << OutcomeName(expected) << "\n"
                                                                 << r.err;
    }
    std::vector<std::string> left = {"damaged.gif", "intact.gif", "out.gif"};
    EXPECT_EQ(dir.List(), left) << "a temporary output file was left behind";
    Bytes out = ReadFileBytes(dir.File("out.gif"));
    if (r.status == 1) {
        EXPECT_NE(AfterBanner(r.err), "") << "failed without a message";
        EXPECT_EQ(out, kPreviousOutput) << "a failed run changed the output file";
    } else if (r.status == 0) {
        GiflibVerdict verdict = GiflibRead(out, options.reencodesAll);
        EXPECT_TRUE(verdict.ok) << "giflib: " << verdict.error;
        EXPECT_EQ(verdict.images, 2);
    }
}

class Damaged : public testing::TestWithParam<OptionSet> {};

// Every prefix of both bases as the second input file, and for plain runs as
// the first too. Cut before the image data ends, the frame cannot be had:
// pass-through needs every sub-block and the terminator. Our decoder may
// finish the image at its end code before the cut, so re-encoding may succeed
// inside the data. Re-encoding runs start at the image descriptor: cuts
// before it end in the same block readers as plain runs.
TEST_P(Damaged, TruncatedAtEveryOffset) {
    const OptionSet& options = GetParam();
    for (const FixtureGif& base : {RichBase(), LocalInterlacedBase()}) {
        Bytes whole = BuildGif(base);
        size_t dataBegin = DataBegin(base), dataEnd = DataEnd(base);
        size_t firstCut = options.reencodes ? FrameOffset(base, 0) : 0;
        std::vector<bool> positions = {false};
        if (options.args.empty()) positions.push_back(true);
        for (size_t cut = firstCut; cut < whole.size(); ++cut) {
            Outcome expected = Outcome::kSucceeds;
            if (cut <= dataBegin) expected = Outcome::kFails;
            else if (cut < dataEnd) expected = options.reencodes ? Outcome::kEither : Outcome::kFails;
            Bytes prefix(whole.begin(), whole.begin() + static_cast<long>(cut));
            for (bool damagedFirst : positions) {
                RunDamaged(base.version + " cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()),
                           whole, prefix, damagedFirst, options, expected);
            }
            if (testing::Test::HasFailure()) return;  // one cut's report is enough
        }
    }
}

// Every byte of every block of both bases flipped in its lowest bit and in
// all bits; of a colour table only the first and the last entry, since the
// entries between are read alike.
TEST_P(Damaged, BytesFlippedInEveryBlock) {
    const OptionSet& options = GetParam();
    for (const FixtureGif& base : {RichBase(), LocalInterlacedBase()}) {
        Bytes whole = BuildGif(base);
        for (const Region& region : Regions(base)) {
            bool table = region.name.find("table") != std::string::npos;
            for (size_t at = region.begin; at < region.end; ++at) {
                if (table && at >= region.begin + 3 && at < region.end - 3) continue;
                for (uint8_t mask : {0x01, 0xFF}) {
                    Bytes flipped = whole;
                    flipped[at] ^= mask;
                    RunDamaged(base.version + " " + region.name + " byte " + std::to_string(at) + " ^ " +
                                   std::to_string(mask),
                               whole, flipped, false, options, Outcome::kEither);
                    if (testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// A hand-made damaged file and what each kind of run must make of it.
struct HostileCase {
    const char* what;
    Bytes bytes;
    Outcome passThrough;
    Outcome reencode;
};

// The rich base with its image data replaced by raw bytes.
Bytes WithData(const Bytes& data) {
    FixtureGif gif = RichBase();
    gif.frames[0].rawData = data;
    return BuildGif(gif);
}

// The rich base with the one image's size and the screen's changed.
Bytes WithSizes(int screenWidth, int screenHeight, int width, int height, const Bytes& data) {
    FixtureGif gif = RichBase();
    gif.width = screenWidth;
    gif.height = screenHeight;
    gif.frames[0].width = width;
    gif.frames[0].height = height;
    gif.frames[0].rawData = data;
    return BuildGif(gif);
}

std::vector<HostileCase> HostileCases() {
    // Codes of minimum code size 2 (3-bit codes): clear 4, pixels 1 2 3 0, end 5.
    const Bytes fourPixels = EncodeUncompressed({1, 2, 3, 0}, 2);
    FixtureGif noImage = RichBase();
    noImage.frames.clear();
    FixtureGif noTrailer = RichBase();
    noTrailer.trailer = false;
    Bytes noTerminator = WithData(fourPixels);
    noTerminator.pop_back();  // the trailer
    noTerminator.pop_back();  // the image data's block terminator
    FixtureGif openExtension = RichBase();
    openExtension.frames.clear();
    openExtension.blocksAfterFrames = {{0x21, 0xFE, 0x05, 'a', 'b'}};
    openExtension.trailer = false;
    FixtureGif unknownBlock = RichBase();
    unknownBlock.frames[0].blocksBefore.push_back({0x99});
    FixtureGif hugeTable = RichBase();
    hugeTable.frames[0].localTable = {{1, 2, 3}};
    Bytes hugeTableCut = BuildGif(hugeTable);
    hugeTableCut[FrameOffset(hugeTable, 0) + 9] |= 0x07;  // 256 entries announced, 2 present
    hugeTableCut.resize(FrameOffset(hugeTable, 0) + 10 + 6);
    const char* text = "hello, this is not a picture\n";

    return {
        // A screen and an image of 65535x65535 whose data holds four pixels.
        {"65535x65535 with four pixels", WithSizes(65535, 65535, 65535, 65535, fourPixels), Outcome::kSucceeds,
         Outcome::kNotRun},
        // An 8x6 screen holding a 65535x65535 image whose data holds four pixels.
        {"65535x65535 image on a small screen", WithSizes(kWidth, kHeight, 65535, 65535, fourPixels),
         Outcome::kSucceeds, Outcome::kNotRun},
        // An image of width 0 (height 6) with data for four pixels.
        {"zero width", WithSizes(kWidth, kHeight, 0, kHeight, fourPixels), Outcome::kSucceeds, Outcome::kEither},
        // An image of height 0 (width 8) with data for four pixels.
        {"zero height", WithSizes(kWidth, kHeight, kWidth, 0, fourPixels), Outcome::kSucceeds, Outcome::kEither},
        // A 0x0 screen and a 0x0 image with data for four pixels.
        {"zero screen and image", WithSizes(0, 0, 0, 0, fourPixels), Outcome::kSucceeds, Outcome::kEither},
        // Minimum code size 0: clear code 1, end code 2, which 1-bit first codes cannot hold.
        {"minimum code size 0", WithData(ImageData(0, {0x09})), Outcome::kSucceeds, Outcome::kEither},
        // Minimum code size 1: 2-bit codes clear (2), pixel 1, end (3).
        {"minimum code size 1", WithData(ImageData(1, {0x36})), Outcome::kSucceeds, Outcome::kEither},
        // Minimum code size 12: its first codes would be 13 bits wide, beyond GIF's 12.
        {"minimum code size 12", WithData(ImageData(12, {0x00, 0x10, 0x00})), Outcome::kFails, Outcome::kEither},
        // Minimum code size 13: a 14-bit clear code.
        {"minimum code size 13", WithData(ImageData(13, {0x00, 0x20, 0x00})), Outcome::kFails, Outcome::kFails},
        // Minimum code size 255: no code width at all.
        {"minimum code size 255", WithData(ImageData(255, {0xFF, 0xFF})), Outcome::kFails, Outcome::kFails},
        // Image data with a code size byte and no sub-block at all, only the terminator.
        {"empty image data", WithData({2, 0x00}), Outcome::kSucceeds, Outcome::kSucceeds},
        // The file ends right after the code size byte.
        {"image data cut after the code size", [] {
             Bytes b = WithData({2});
             b.pop_back();  // the trailer: the code size byte is the last
             return b;
         }(),
         Outcome::kFails, Outcome::kFails},
        // Sub-blocks of codes that end with the file: no block terminator, no trailer.
        {"no block terminator", noTerminator, Outcome::kFails, Outcome::kEither},
        // Screen, table and extensions, then the trailer: no image at all.
        {"missing image", BuildGif(noImage), Outcome::kFails, Outcome::kFails},
        // A complete image and no trailer after it.
        {"missing trailer", BuildGif(noTrailer), Outcome::kSucceeds, Outcome::kSucceeds},
        // A comment extension whose sub-block runs past the end of the file.
        {"extension cut in its sub-block", BuildGif(openExtension), Outcome::kFails, Outcome::kFails},
        // A byte that introduces no known block (0x99) before the image.
        {"unknown block type", BuildGif(unknownBlock), Outcome::kFails, Outcome::kFails},
        // A local table announced with 256 entries of which the file holds 2.
        {"local table cut short", hugeTableCut, Outcome::kFails, Outcome::kFails},
        // A text file.
        {"not a GIF", Bytes(text, text + std::strlen(text)), Outcome::kFails, Outcome::kFails},
        // An empty file.
        {"empty file", {}, Outcome::kFails, Outcome::kFails},
    };
}

TEST_P(Damaged, HostileFiles) {
    const OptionSet& options = GetParam();
    Bytes intact = BuildGif(RichBase());
    for (const HostileCase& c : HostileCases()) {
        Outcome expected = options.reencodes ? c.reencode : c.passThrough;
        if (expected == Outcome::kNotRun) continue;
        for (bool damagedFirst : {false, true}) RunDamaged(c.what, intact, c.bytes, damagedFirst, options, expected);
    }
}

// A 30-byte file that declares a 65535x65535 image would make a re-encoding
// run allocate and walk a 4 GiB raster for a frame whose data holds four
// pixels: re-encoding refuses frames above its pixel budget.
TEST(DamagedReencode, HugeDeclaredImageIsRefused) {
    for (const HostileCase& c : HostileCases()) {
        if (c.reencode != Outcome::kNotRun) continue;
        for (const OptionSet& options : kOptionSets) {
            if (options.reencodesAll) RunDamaged(c.what, c.bytes, c.bytes, true, options, Outcome::kFails);
        }
    }
}

// Damaged codes and data that ends early, copied through (plain runs, and
// -g for a frame that shows the output's table) and re-encoded (-m): the
// same refusal with the decoder's words, or, for data short of the frame,
// the missing pixels as index 0 with one warning, and the same picture
// either way, which giflib decodes.
TEST(DamagedCodes, CopiedThroughAsReencodingTakesThem) {
    const std::string shortWarning = "its image data ends";
    const struct {
        const char* what;
        Bytes file;
        std::string stderrLine;  // a line the run must print, whole or its beginning
        bool completed;          // status 0 with the warning; else status 1
        bool minimizes = true;   // -m can crop it against the intact frame (same size)
    } cases[] = {
        // 3-bit codes 4 (clear), 1, then 7: the only free slot a code may name is 6.
        {"a code beyond the table", WithData(ImageData(2, {0xCC, 0x0B})), flipreel::Format(flipreel::kMsgCodeBeyondTable, 7), false},
        // Codes 4, 7, 5: the first code after a clear names no root.
        {"a first code that is no root", WithData(ImageData(2, {0x7C, 0x01})), flipreel::Format(flipreel::kMsgBadFirstCode, 7), false},
        // Four pixels and the end code for an 8x6 frame.
        {"data that ends early", WithData(EncodeUncompressed({1, 2, 3, 0}, 2)),
         "damaged.gif: " + flipreel::Format(flipreel::kMsgShortData, "", 44LL, kWidth, kHeight).substr(std::strlen("Warning: : ")),
         true},
        // The same codes without the end code: the block terminator ends them.
        {"data that ends at its terminator", WithData(ImageData(2, {0x8C, 0x06})), shortWarning, true},
        // A whole 8x6 picture in a frame that declares 16x12.
        {"a descriptor larger than its data", WithSizes(kWidth, kHeight, 2 * kWidth, 2 * kHeight, EncodeUncompressed(
             PatternPixels(kWidth, kHeight, 4), 2)), shortWarning, true, false},
    };
    const std::vector<std::vector<std::string>> runs = {{}, {"-g"}, {"-m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rgba> canvas;  // the last frame's screen, as each run draws it
        for (const auto& options : runs) {
            SCOPED_TRACE(options.empty() ? "plain" : options[0]);
            if (!c.minimizes && options == std::vector<std::string>{"-m"}) continue;
            TempDir dir;
            WriteFileBytes(dir.File("intact.gif"), BuildGif(RichBase()));
            WriteFileBytes(dir.File("damaged.gif"), c.file);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-o", dir.File("out.gif"), dir.File("intact.gif"), dir.File("damaged.gif")});
            ToolResult r = RunTool(args);
            EXPECT_NE(r.err.find(c.stderrLine), std::string::npos) << r.err;
            if (!c.completed) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_EQ(dir.List(), (std::vector<std::string>{"damaged.gif", "intact.gif"}));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes out = ReadFileBytes(dir.File("out.gif"));
            GiflibVerdict verdict = GiflibRead(out, true);
            EXPECT_TRUE(verdict.ok) << verdict.error;
            DecodedGif decoded = DecodeGif(out);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            ASSERT_EQ(decoded.frames.size(), 2u);
            if (canvas.empty()) canvas = decoded.frames[1].canvas;
            EXPECT_EQ(decoded.frames[1].canvas, canvas);
        }
    }
}

// Damaged and hostile PNGs: named on the command line after a GIF, on a
// list's second line, or as the first PNG on standard input, each ends the
// run with status 1 and one line that names it, the output file as it was
// and no temporary file left; the sizes are refused before the output is
// opened, the rest when the frame is read.
TEST(DamagedPng, EachEndsTheRunWithOneLineNamingIt) {
    const Bytes good = EncodePng(PatternPng(kWidth, kHeight, kPngRgba, 8));
    Bytes badCrc = good;
    badCrc[good.size() - 20] ^= 0x40;
    auto withSize = [&good](uint32_t width, uint32_t height) {
        PngSpec spec = PatternPng(kWidth, kHeight, kPngRgba, 8);
        spec.width = width;
        spec.height = height;
        const Bytes header = PngChunk("IHDR", PngHeaderData(spec));
        Bytes bytes = good;
        std::copy(header.begin(), header.end(), bytes.begin() + 8);
        return bytes;
    };
    // Zeros in image data: 1 MiB for a picture of kHeight rows of 1 + 4 x kWidth bytes.
    Bytes zeros(1 << 20, 0);
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    Bytes bomb(size);
    compress2(bomb.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()), 9);
    bomb.resize(size);
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.end() - 30)},
        {"a bad CRC", badCrc},
        {"a zlib bomb", PngWithImageData(kWidth, kHeight, bomb)},
        {"width 0", withSize(0, kHeight)},
        {"height 65536", withSize(kWidth, 65536)},
        {"over the pixel limit", withSize(9000, 9000)},
    };
    for (const auto& c : cases) {
        for (const char* where : {"file", "list", "stdin"}) {
            SCOPED_TRACE(std::string(c.what) + " in a " + where);
            TempDir dir;
            WriteFileBytes(dir.File("intact.gif"), BuildGif(RichBase()));
            WriteFileBytes(dir.File("damaged.png"), c.bytes);
            WriteFileText(dir.File("list.txt"), "intact.gif\ndamaged.png\n");
            WriteFileBytes(dir.File("out.gif"), kPreviousOutput);
            ToolOptions options;
            options.workDir = dir.path;
            std::vector<std::string> args = {"-o", "out.gif", "intact.gif"};
            std::string named = "damaged.png: ";
            if (where == std::string("file")) {
                args.push_back("damaged.png");
            } else if (where == std::string("list")) {
                args = {"-o", "out.gif", "-i", "list.txt"};
                named = "list.txt:2: damaged.png: ";
            } else {
                args.push_back("-");
                options.stdinFile = dir.File("damaged.png");
                named = "standard input, frame 1: ";
            }
            const ToolResult r = RunTool(args, options);
            EXPECT_EQ(r.status, 1);
            const std::string said = AfterBanner(r.err);
            EXPECT_THAT(said, testing::StartsWith(named));
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(ReadFileBytes(dir.File("out.gif")), kPreviousOutput);
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"damaged.png", "intact.gif", "list.txt", "out.gif"}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Options, Damaged, testing::ValuesIn(kOptionSets),
                         [](const testing::TestParamInfo<OptionSet>& info) { return std::string(info.param.name); });

}  // namespace
