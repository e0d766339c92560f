// PNG frames: every colour type and bit depth, interlaced or not, decoded to
// the RGBA the fixtures' own reckoning expects, and shown exactly so in the
// animation giflib reads back; damaged and hostile PNGs refused with their
// kind of error; a stream of PNGs read one frame at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "png/messages.h"
#include "flipreel/flipreel.h"
#include "png/frames.h"
#include "support/giflib_reader.h"
#include "support/png_fixture.h"

namespace {

using flipreel::ErrorCode;
using flipreel::Status;

Status ReadAndDecode(const Bytes& bytes, flipreel::ByteBuffer& rgba, flipreel::PngFile& png) {
    flipreel::InStream input;
    flipreel::StreamAttachMemory(input, bytes.data(), bytes.size());
    Status status = flipreel::ReadPng(input, "in.png", png);
    if (status.ok()) status = flipreel::DecodePng(png, "in.png", rgba);
    return status;
}

std::vector<Rgba> AsPixels(const flipreel::ByteBuffer& rgba) {
    std::vector<Rgba> pixels;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    return pixels;
}

struct Kind {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    Bytes trns;  // for grey and RGB: the colour key (16 bits a sample)
};

// 13x11: rows that end inside a byte at low depths, and Adam7 passes of
// every size, the first passes one column wide.
std::vector<Kind> Kinds() {
    std::vector<Kind> kinds;
    for (bool interlaced : {false, true}) {
        for (int depth : {1, 2, 4, 8, 16}) kinds.push_back({"grey", kPngGrey, depth, interlaced, {}});
        for (int depth : {1, 2, 4, 8}) kinds.push_back({"indexed, tRNS", kPngIndexed, depth, interlaced, {}});
        for (int depth : {8, 16}) {
            kinds.push_back({"grey and alpha", kPngGreyAlpha, depth, interlaced, {}});
            kinds.push_back({"RGB", kPngRgb, depth, interlaced, {}});
            kinds.push_back({"RGBA", kPngRgba, depth, interlaced, {}});
        }
    }
    // Colour keys that the pattern's pixels take.
    kinds.push_back({"grey, tRNS", kPngGrey, 4, false, {0, 0}});
    kinds.push_back({"grey 16, tRNS", kPngGrey, 16, true, {}});
    kinds.push_back({"RGB, tRNS", kPngRgb, 8, false, {}});
    return kinds;
}

PngSpec SpecOf(const Kind& kind) {
    PngSpec spec = PatternPng(13, 11, kind.colorType, kind.bitDepth, kind.bitDepth);
    spec.interlaced = kind.interlaced;
    if (!kind.trns.empty()) spec.trns = kind.trns;
    if (std::string(kind.name).find("tRNS") != std::string::npos && spec.trns.empty()) {
        // The key is the colour of pixel 5.
        const int channels = PngChannels(kind.colorType);
        for (int c = 0; c < channels; ++c) {
            const uint16_t sample = spec.samples[5 * channels + c];
            spec.trns.insert(spec.trns.end(), {static_cast<uint8_t>(sample >> 8), static_cast<uint8_t>(sample)});
        }
    }
    return spec;
}

TEST(PngKinds, EveryKindDecodesExactlyAndShowsSoInTheAnimation) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(kind.bitDepth) + " bits" +
                     (kind.interlaced ? ", interlaced" : ""));
        const PngSpec spec = SpecOf(kind);
        const Bytes bytes = EncodePng(spec);
        const std::vector<Rgba> expected = ExpectedRgba(spec);
        flipreel::ByteBuffer rgba;
        flipreel::PngFile png;
        Status status = ReadAndDecode(bytes, rgba, png);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(AsPixels(rgba), expected);

        // The 143 pixels fit one table: the frame keeps every colour.
        std::vector<uint8_t> gif;
        flipreel::Animation animation(gif);
        status = animation.AddMemory(bytes.data(), bytes.size(), "in.png", flipreel::FrameOptions{});
        if (status.ok()) status = animation.Finish();
        ASSERT_TRUE(status.ok()) << status.error().message;
        const DecodedGif decoded = DecodeGif(gif);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), 1u);
        EXPECT_EQ(decoded.width, 13);
        EXPECT_EQ(decoded.height, 11);
        EXPECT_EQ(decoded.frames[0].canvas, ShownAsGif(expected));
    }
}

Bytes Zlib(const Bytes& raw, int level = 9) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    packed.resize(size);
    return packed;
}

// A PNG of spec's header whose image data is the given IDAT chunks' data.
Bytes PngOfImageData(const PngSpec& spec, const std::vector<Bytes>& idats) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto append = [&png](const Bytes& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    append(PngChunk("IHDR", PngHeaderData(spec)));
    for (const Bytes& data : idats) append(PngChunk("IDAT", data));
    append(PngChunk("IEND", {}));
    return png;
}

// The decoder inflates a stream that ends with the picture once, into stored
// blocks of at most 65535 bytes, and decodes any other from the file's own
// bytes: every way of writing the same picture decodes to it. The pictures
// span several blocks, interlaced or not, or fill one or two exactly.
TEST(PngLayouts, EveryWayOfWritingTheImageDataDecodesAlike) {
    PngSpec interlaced = PatternPng(200, 170, kPngRgba, 8);
    interlaced.interlaced = true;
    const std::vector<PngSpec> specs = {PatternPng(200, 170, kPngRgba, 8), interlaced,
                                        PatternPng(65534, 1, kPngGrey, 8), PatternPng(65534, 2, kPngGrey, 8)};
    for (const PngSpec& spec : specs) {
        const Bytes packed = PngImageData(spec);
        const flipreel::PngHeader header{spec.width, spec.height, spec.bitDepth, spec.colorType, spec.interlaced};
        uLongf rawSize = static_cast<uLongf>(flipreel::RawSize(header));
        Bytes raw(rawSize);
        ASSERT_EQ(uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
        std::vector<Bytes> pieces;
        for (size_t at = 0; at < packed.size(); at += 1000) {
            pieces.emplace_back(packed.begin() + at, packed.begin() + std::min(packed.size(), at + 1000));
            if (at == 0) pieces.emplace_back();  // an IDAT of no bytes
        }
        Bytes junk = packed;
        junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
        const struct {
            const char* what;
            std::vector<Bytes> idats;
        } layouts[] = {
            {"one IDAT", {packed}},
            {"IDATs of 1000 bytes and an empty one", pieces},
            {"zlib's own stored blocks", {Zlib(raw, 0)}},
            {"no Adler-32 at the end", {Bytes(packed.begin(), packed.end() - 4)}},
            {"bytes after the stream's end", {junk}},
        };
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                         (spec.interlaced ? " interlaced, " : ", ") + layout.what);
            flipreel::ByteBuffer rgba;
            flipreel::PngFile png;
            const Status status = ReadAndDecode(PngOfImageData(spec, layout.idats), rgba, png);
            ASSERT_TRUE(status.ok()) << status.error().message;
            EXPECT_EQ(AsPixels(rgba), ExpectedRgba(spec));
        }
    }
}

// A 16x16 8-bit RGBA PNG whose header says width x height.
Bytes WithSize(uint32_t width, uint32_t height) {
    PngSpec spec = PatternPng(16, 16, kPngRgba, 8);
    Bytes bytes = EncodePng(spec);
    spec.width = width;
    spec.height = height;
    const Bytes header = PngChunk("IHDR", PngHeaderData(spec));
    std::copy(header.begin(), header.end(), bytes.begin() + 8);
    return bytes;
}

struct BadCase {
    const char* what;
    Bytes bytes;
    ErrorCode code;
    std::string message;
};

std::vector<BadCase> BadCases() {
    const Bytes good = EncodePng(PatternPng(16, 16, kPngRgba, 8));
    Bytes badCrc = good;
    badCrc[good.size() - 20] ^= 0x40;  // a byte of the image data
    const size_t rowBytes = 1 + 16 * 4;
    Bytes extra(16 * rowBytes + 1, 0);  // one byte past the picture
    Bytes badFilter(16 * rowBytes, 0);
    badFilter[rowBytes] = 9;  // row 1's filter type
    const Bytes text = PngChunk("tEXt", {'k', 0, 'v'});
    Bytes textBadCrc = good;
    textBadCrc.insert(textBadCrc.begin() + 33, text.begin(), text.end());
    textBadCrc[33 + 12] ^= 1;
    return {
        {"cut inside the image data", Bytes(good.begin(), good.end() - 30), ErrorCode::kTruncated,
         flipreel::kMsgPngTruncated},
        {"no IEND", Bytes(good.begin(), good.end() - 12), ErrorCode::kTruncated, flipreel::kMsgPngTruncated},
        {"a bad CRC in IDAT", badCrc, ErrorCode::kDamagedData, flipreel::Format(flipreel::kMsgPngBadCrc, "IDAT")},
        {"a bad CRC in a chunk that is skipped", textBadCrc, ErrorCode::kDamagedData,
         flipreel::Format(flipreel::kMsgPngBadCrc, "tEXt")},
        // 32 MiB of zeros in 140 KiB: more than the picture's data can be.
        {"a zlib bomb", PngWithImageData(16, 16, Zlib(Bytes(32 << 20, 0), 1)), ErrorCode::kDamagedData,
         flipreel::Format(flipreel::kMsgPngTooMuchData, 16ul, 16ul, 66836ull)},
        // 8 MiB in 8 KiB: refused once it inflates past the picture.
        {"a small zlib bomb", PngWithImageData(16, 16, Zlib(Bytes(8 << 20, 0))), ErrorCode::kDamagedData,
         flipreel::Format(flipreel::kMsgPngInflatesBeyond, 1040ull)},
        {"one byte past the picture", PngWithImageData(16, 16, Zlib(extra)), ErrorCode::kDamagedData,
         flipreel::Format(flipreel::kMsgPngInflatesBeyond, 1040ull)},
        {"image data short of the picture", PngWithImageData(16, 16, Zlib(Bytes(100, 0))), ErrorCode::kTruncated,
         flipreel::kMsgPngTooShort},
        {"an unknown filter", PngWithImageData(16, 16, Zlib(badFilter)), ErrorCode::kDamagedData, "Damaged PNG: "},
        {"width 0", WithSize(0, 16), ErrorCode::kDamagedData, flipreel::Format(flipreel::kMsgPngZeroSize, 0ul, 16ul)},
        {"height 0", WithSize(16, 0), ErrorCode::kDamagedData, flipreel::Format(flipreel::kMsgPngZeroSize, 16ul, 0ul)},
        {"width 65536", WithSize(65536, 1), ErrorCode::kFrameOutOfRange,
         flipreel::Format(flipreel::kMsgPngTooWide, 65536ul, 1ul, 65535ul)},
        {"over the pixel limit", WithSize(8193, 8192), ErrorCode::kFrameOutOfRange,
         flipreel::Format(flipreel::kMsgPngTooManyPixels, 8193ul, 8192ul, 1ll << 26, 256ll)},
        {"a chunk before IHDR", [&] {
             Bytes b = good;
             b.insert(b.begin() + 8, text.begin(), text.end());
             return b;
         }(),
         ErrorCode::kDamagedData, flipreel::kMsgPngNoHeader},
    };
}

TEST(PngDamaged, EachIsRefusedWithItsKind) {
    for (const BadCase& c : BadCases()) {
        SCOPED_TRACE(c.what);
        flipreel::ByteBuffer rgba;
        flipreel::PngFile png;
        const Status status = ReadAndDecode(c.bytes, rgba, png);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, c.code);
        EXPECT_EQ(status.error().message.rfind(c.message, 0), 0u) << status.error().message;
        EXPECT_EQ(status.error().input, "in.png");
    }
}

// Every prefix of a valid PNG (interlaced, with a palette, tRNS and a chunk
// that is skipped) is truncated: the reader needs IEND.
TEST(PngDamaged, EveryPrefixIsTruncated) {
    PngSpec spec = PatternPng(9, 7, kPngIndexed, 4);
    spec.interlaced = true;
    spec.extraChunks = PngChunk("tEXt", {'k', 0, 'v'});
    const Bytes whole = EncodePng(spec);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        flipreel::InStream input;
        flipreel::StreamAttachMemory(input, whole.data(), cut);
        flipreel::PngFile png;
        const Status status = flipreel::ReadPng(input, "in.png", png);
        ASSERT_FALSE(status.ok()) << "cut at " << cut;
        EXPECT_EQ(status.error().code, ErrorCode::kTruncated) << "cut at " << cut;
    }
}

// The PNGs of specs one after the other, as a stream.
Bytes StreamOf(const std::vector<PngSpec>& specs) {
    Bytes stream;
    for (const PngSpec& spec : specs) {
        const Bytes png = EncodePng(spec);
        stream.insert(stream.end(), png.begin(), png.end());
    }
    return stream;
}

// The animation of a stream of PNGs, made on threads, into gif, and as
// giflib decodes it (not ok, with the failure's message, when it fails).
DecodedGif AnimateStream(const std::vector<PngSpec>& specs, int threads, std::vector<uint8_t>& gif) {
    const Bytes stream = StreamOf(specs);
    std::FILE* input = tmpfile();
    DecodedGif failed;
    if (input == nullptr) return failed;
    std::fwrite(stream.data(), 1, stream.size(), input);
    std::rewind(input);
    flipreel::AnimationOptions options;
    options.threads = threads;
    flipreel::Animation animation(gif, options);
    Status status = animation.AddStream(input, "standard input", flipreel::FrameOptions{});
    if (status.ok()) status = animation.Finish();
    std::fclose(input);
    if (!status.ok()) {
        failed.error = status.error().message;
        return failed;
    }
    return DecodeGif(gif);
}

// A stream of PNGs: each is the next frame, whatever their kinds; bytes
// after a PNG that begin no other are refused, naming the frame.
TEST(PngStream, EachPngIsTheNextFrame) {
    std::vector<PngSpec> specs = {PatternPng(13, 11, kPngRgba, 8, 1), PatternPng(13, 11, kPngGrey, 2),
                                  PatternPng(13, 11, kPngIndexed, 8, 3)};
    specs[1].interlaced = true;
    const Bytes stream = StreamOf(specs);
    for (int threads : {1, 4}) {
        std::vector<uint8_t> gif;
        const DecodedGif decoded = AnimateStream(specs, threads, gif);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), specs.size());
        // Each frame is drawn over the one before: its transparent pixels
        // show what lies beneath.
        std::vector<Rgba> canvas(13 * 11);
        for (size_t i = 0; i < specs.size(); ++i) {
            const std::vector<Rgba> shown = ShownAsGif(ExpectedRgba(specs[i]));
            for (size_t p = 0; p < canvas.size(); ++p) {
                if (shown[p].alpha != 0) canvas[p] = shown[p];
            }
            EXPECT_EQ(decoded.frames[i].canvas, canvas) << "frame " << i << ", " << threads << " threads";
        }
    }

    std::FILE* input = tmpfile();
    const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G', '!'};
    std::fwrite(stream.data(), 1, stream.size(), input);
    std::fwrite(junk.data(), 1, junk.size(), input);
    std::rewind(input);
    std::vector<uint8_t> gif;
    flipreel::Animation animation(gif);
    const Status status = animation.AddStream(input, "standard input", flipreel::FrameOptions{});
    std::fclose(input);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().input, "standard input, frame 4");
    EXPECT_EQ(status.error().message, flipreel::kMsgStreamNotPng);
}

// A stream's frames keep a table while it serves them: a frame close to the
// one the table was made for takes it (no local table), a cut to other
// colours makes a table of its own, which the frames after it keep. The
// same bytes for any number of threads.
TEST(PngStream, KeepsATableWhileItServesTheFrames) {
    constexpr uint32_t kW = 48, kH = 40;
    // Smooth ramps of more colours than a table holds, so each table is
    // an approximation; then the same ramps turned to other colours.
    auto ramp = [&](bool cut, int shift) {
        std::vector<Rgba> pixels;
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                const uint8_t a = static_cast<uint8_t>(x * 5 + shift), b = static_cast<uint8_t>(y * 6);
                pixels.push_back(cut ? Rgba{b, 255, a, 255} : Rgba{a, b, static_cast<uint8_t>(x + y), 255});
            }
        }
        return RgbaPng(kW, kH, pixels);
    };
    const std::vector<PngSpec> specs = {ramp(false, 0), ramp(false, 1), ramp(true, 0), ramp(true, 1)};
    std::vector<uint8_t> first;
    for (int threads : {1, 4}) {
        std::vector<uint8_t> gif;
        const DecodedGif decoded = AnimateStream(specs, threads, gif);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.frames.size(), 4u);
        EXPECT_TRUE(decoded.frames[1].localTable.empty()) << "the first frame's table serves the second";
        ASSERT_FALSE(decoded.frames[2].localTable.empty()) << "a cut makes a table of its own";
        EXPECT_EQ(decoded.frames[3].localTable, decoded.frames[2].localTable) << "which the next frame keeps";
        if (first.empty()) first = gif;
        else EXPECT_EQ(gif, first) << threads << " threads wrote other bytes than 1";
    }
}

}  // namespace
