// Fuzz target for the library's animation: frames from GIF bytes in memory
// (whole, cut or with a byte changed, or the input's own bytes), from indices
// and from RGBA pixels (handed over, or as PNG bytes, whole, cut or with a
// byte changed), some refused, under random settings and thread
// counts, into an output that may refuse bytes part of the way.
//
// An input is five bytes of options, then steps:
//   byte 0  bit 0 minimize; bit 1 transparent patches (with minimize);
//           bit 2 remap; bit 3 a table given (16 greys); bit 4 a loop
//           extension; bit 5 no comment; bit 6 the output refuses bytes
//           past a limit; bit 7 index 0 is transparent
//   byte 1  bits 0 to 1: threads minus one; bits 2 to 7: the output's limit
//           in units of kLimitUnit bytes
//   byte 2  frame width minus one (mod kMaxSide); byte 3 its height
//   byte 4  bits 0 to 1: disposal
// Each step: a byte whose bits 0 to 2 say what it adds (see Step), bit 3
// that a width and a height byte of its own follow, bit 4 that the frame
// moves one pixel right, bits 5 to 7 its delay; then, for a picture, a byte
// for its colours (count and shades), its pixels, and two bytes of a
// position (where a GIF is cut or changed; for RGBA pixels, bits 0 to 1 say
// how they are handed over, see RgbaAs, and the rest where a PNG is cut or
// changed) (one byte each, four for RGBA), or for
// raw bytes, a length and the bytes. Missing bytes read as 0.
//
// Checked, and aborted on when wrong: a failure answered for an earlier
// frame names one that was taken; once the output refused bytes, every call
// fails with the write error (the output takes bytes 64 KiB at a time, so
// with frames this small it refuses them at Finish; the library's unit
// tests fail it part of the way); and every Finish that succeeds gives a
// file that giflib reads to its end, with as many images as the adds that
// succeeded (fewer only where patches merged an unchanged frame into the
// one before, the delays then added), and the very bytes an animation of
// just those adds makes on one thread.
//
// Built with FLIPREEL_LIBFUZZER this is a libFuzzer target; otherwise
// replay_main.cpp makes it a program that replays its corpus.
#include <gif_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "flipreel/flipreel.h"

namespace {

using flipreel::Animation;
using flipreel::ErrorCode;
using flipreel::AnimationOptions;
using flipreel::FrameMode;
using flipreel::FrameOptions;
using flipreel::Status;

constexpr size_t kOptionBytes = 5;
constexpr int kMaxSide = 32;
constexpr size_t kLimitUnit = 64;
constexpr int kMaxSteps = 12;
constexpr int kDelayUnit = 3;

// What a step adds.
enum Step : uint8_t {
    kGif = 0,          // a GIF of the picture
    kCutGif = 1,       // that GIF cut at the position
    kChangedGif = 2,   // that GIF with the byte at the position changed
    kIndexed = 3,      // the picture as indices
    kRgba = 4,         // the picture as RGBA pixels
    kBadIndexed = 5,   // the picture as indices, with a row stride too short
    kRawBytes = 6,     // bytes of the input as a GIF
    kInProgress = 7,   // no frame: writes the frames in progress
};

// How a step's RGBA pixels are handed over.
enum RgbaAs : uint8_t {
    kPixels = 0,      // AddRgba
    kPng = 1,         // a PNG of them, AddMemory
    kCutPng = 2,      // that PNG cut at the position
    kChangedPng = 3,  // that PNG with the byte at the position changed
};

void Fail(const char* what) {
    std::fprintf(stderr, "animation_fuzz: %s\n", what);
    std::abort();
}

// Reads the input byte by byte; 0 past its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
    bool AtEnd() const { return pos >= size; }
};

// Adds a step's frame with the options given.
using Add = std::function<Status(Animation&, const FrameOptions&)>;

// A frame taken, to be added again to the reference animation.
struct Taken {
    std::string name;
    FrameOptions options;
    Add add;
    bool fromGif = false;  // GIF bytes: without minimize, copied through
};

// A picture of the step: indices, their colours, RGBA pixels.
struct Picture {
    int width = 1;
    int height = 1;
    std::vector<uint8_t> indices;
    std::vector<flipreel::Rgb> colors;
    std::vector<uint8_t> rgba;
};

Picture ReadPicture(Reader& in, int width, int height, bool rgba) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    const uint8_t colorByte = in.Next();
    const int count = (colorByte & 0x0F) + 1;
    for (int i = 0; i < count; ++i) {
        const int shade = (i * (colorByte | 1) * 37) & 0xFF;
        picture.colors.push_back({static_cast<uint8_t>(shade), static_cast<uint8_t>(255 - shade),
                                  static_cast<uint8_t>(i * 16)});
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (rgba) {
        picture.rgba.resize(pixels * 4);
        for (uint8_t& byte : picture.rgba) byte = in.Next();
    } else {
        picture.indices.resize(pixels);
        for (uint8_t& index : picture.indices) index = static_cast<uint8_t>(in.Next() % count);
    }
    return picture;
}

flipreel::IndexedFrame IndexedOf(const Picture& picture, const std::string& name) {
    flipreel::IndexedFrame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.indices = picture.indices.data();
    frame.colors = picture.colors;
    frame.name = name;
    return frame;
}

// The picture as a one-frame GIF, made by the library itself.
std::vector<uint8_t> GifOf(const Picture& picture) {
    std::vector<uint8_t> gif;
    AnimationOptions options;
    options.threads = 1;
    options.comment = "";
    Animation animation(gif, options, [](const std::string&) {});
    if (!animation.AddIndexed(IndexedOf(picture, ""), FrameOptions{}).ok() || !animation.Finish().ok()) {
        Fail("a picture could not be made into a GIF");
    }
    return gif;
}

// The pixels as an 8-bit RGBA PNG: signature, IHDR, one IDAT of unfiltered
// rows, IEND, each chunk with its CRC. zlib makes the image data; the
// library's own PNG reader is what is fuzzed.
std::vector<uint8_t> PngOf(const Picture& picture) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [](std::vector<uint8_t>& out, uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
    };
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put32(png, static_cast<uint32_t>(data.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        put32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    constexpr uint8_t kDepth = 8, kColourTypeRgba = 6;
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(picture.width));
    put32(header, static_cast<uint32_t>(picture.height));
    header.insert(header.end(), {kDepth, kColourTypeRgba, 0, 0, 0});
    chunk("IHDR", header);
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    std::vector<uint8_t> rows;
    for (int y = 0; y < picture.height; ++y) {
        rows.push_back(0);  // filter: none
        const auto row = picture.rgba.begin() + static_cast<long>(static_cast<size_t>(y) * rowBytes);
        rows.insert(rows.end(), row, row + static_cast<long>(rowBytes));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK) {
        Fail("zlib cannot compress the pixels");
    }
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// giflib reads the file block by block to its trailer: its images and the
// sum of the delays of its graphic control extensions. The pixels are
// decoded when decodePixels is set (our own encoder wrote every frame);
// otherwise an image's data sub-blocks are only walked, since a frame copied
// through keeps its input's codes, damaged or not. Answers giflib's error,
// or null.
const char* GiflibReads(const std::vector<uint8_t>& bytes, bool decodePixels, int& images, long& delays) {
    struct Source {
        const std::vector<uint8_t>* bytes;
        size_t pos;
    } source{&bytes, 0};
    const InputFunc read = [](GifFileType* gif, GifByteType* dest, int length) {
        Source& from = *static_cast<Source*>(gif->UserData);
        const size_t n = std::min(static_cast<size_t>(length), from.bytes->size() - from.pos);
        std::copy(from.bytes->begin() + static_cast<long>(from.pos),
                  from.bytes->begin() + static_cast<long>(from.pos + n), dest);
        from.pos += n;
        return static_cast<int>(n);
    };
    constexpr int kGraphicControlLabel = 0xF9;
    int error = 0;
    GifFileType* gif = DGifOpen(&source, read, &error);
    if (gif == nullptr) return GifErrorString(error);
    images = 0;
    delays = 0;
    const char* failure = nullptr;
    while (failure == nullptr) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) break;
        if (type == TERMINATE_RECORD_TYPE) {
            DGifCloseFile(gif, &error);
            return nullptr;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int label;
            GifByteType* block;
            if (DGifGetExtension(gif, &label, &block) != GIF_OK) break;
            if (label == kGraphicControlLabel && block != nullptr && block[0] >= 3) delays += block[2] | block[3] << 8;
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) failure = "an extension";
                if (failure != nullptr) break;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) break;
            ++images;
            // An image without pixels (a width or height of 0) has no line
            // to decode: its data is only walked, as giflib's own reader of
            // whole files does.
            const bool hasPixels = gif->Image.Width > 0 && gif->Image.Height > 0;
            if (decodePixels && hasPixels) {
                std::vector<GifPixelType> line(static_cast<size_t>(gif->Image.Width) + 1);
                for (int y = 0; y < gif->Image.Height && failure == nullptr; ++y) {
                    if (DGifGetLine(gif, line.data(), gif->Image.Width) != GIF_OK) failure = "pixels";
                }
            } else {
                int codeSize;
                GifByteType* block;
                if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) break;
                while (block != nullptr && failure == nullptr) {
                    if (DGifGetCodeNext(gif, &block) != GIF_OK) failure = "image data";
                }
            }
        } else {
            break;
        }
    }
    failure = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return failure != nullptr ? failure : "unknown";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    Reader in{data, size};
    const uint8_t options = in.Next();
    const uint8_t threadsAndLimit = in.Next();
    const int width = in.Next() % kMaxSide + 1;
    const int height = in.Next() % kMaxSide + 1;
    const uint8_t frameOptions = in.Next();

    AnimationOptions whole;
    FrameOptions base;
    base.mode = (options & 0x01) == 0   ? ((options & 0x04) != 0 ? FrameMode::kRemap : FrameMode::kCopy)
                : (options & 0x02) != 0 ? FrameMode::kPatches
                                        : FrameMode::kMinimize;
    if ((options & 0x08) != 0) {
        whole.palette = flipreel::PaletteSource::kGiven;
        for (int i = 0; i < 16; ++i) {
            const uint8_t grey = static_cast<uint8_t>(i * 17);
            whole.colors.push_back({grey, grey, grey});
        }
    }
    if ((options & 0x10) != 0) whole.loopCount = 0;
    if ((options & 0x20) != 0) whole.comment = "";
    if ((options & 0x80) != 0) base.transparency.mode = flipreel::Transparency::Mode::kIndex;
    base.disposal = static_cast<flipreel::Disposal>(frameOptions & 0x03);
    whole.threads = (threadsAndLimit & 0x03) + 1;
    const bool patches = base.mode == FrameMode::kPatches;
    const bool reencodesAll = patches || base.mode == FrameMode::kMinimize;
    const bool refuses = (options & 0x40) != 0;
    const size_t limit = static_cast<size_t>(threadsAndLimit >> 2) * kLimitUnit;

    std::vector<uint8_t> output;
    bool refused = false;
    const flipreel::MessageSink quiet = [](const std::string&) {};
    Animation animation(
        [&](const uint8_t* bytes, size_t n) {
            if (refuses && output.size() + n > limit) {
                refused = true;
                return false;
            }
            output.insert(output.end(), bytes, bytes + n);
            return true;
        },
        whole, quiet);

    std::vector<Taken> taken;
    bool writeFailed = false;
    // Makes a call, again while it answers the failure of an earlier frame
    // (it then took nothing; that frame is dropped from those taken).
    // Answers whether the call itself succeeded.
    const auto call = [&](const std::function<Status()>& run) {
        for (;;) {
            const int before = animation.inputs();
            const Status status = run();
            if (status.ok()) {
                if (writeFailed) Fail("a call succeeded after a write error");
                return true;
            }
            const flipreel::Error& error = status.error();
            if (error.code == ErrorCode::kWrite) {
                if (!refused) Fail("a write error the output never gave");
                writeFailed = true;
                return false;
            }
            if (writeFailed) Fail("a call after a write error failed otherwise");
            if (animation.inputs() >= before) return false;
            const auto failed = std::find_if(taken.begin(), taken.end(),
                                             [&](const Taken& t) { return t.name == error.input; });
            if (failed == taken.end()) Fail("a failure of a frame never taken");
            taken.erase(failed);
        }
    };

    for (int stepNumber = 0; stepNumber < kMaxSteps && !in.AtEnd(); ++stepNumber) {
        const uint8_t step = in.Next();
        const Step kind = static_cast<Step>(step & 0x07);
        int frameWidth = width, frameHeight = height;
        if ((step & 0x08) != 0) {
            frameWidth = in.Next() % kMaxSide + 1;
            frameHeight = in.Next() % kMaxSide + 1;
        }
        FrameOptions frameOptionsOfStep = base;
        frameOptionsOfStep.offsetX = (step & 0x10) != 0 ? 1 : 0;
        frameOptionsOfStep.delay = static_cast<uint16_t>((step >> 5) * kDelayUnit);
        const std::string name = "frame" + std::to_string(stepNumber);

        Add add;
        const bool fromGif = kind == kGif || kind == kCutGif || kind == kChangedGif || kind == kRawBytes;
        if (kind == kInProgress) {
            call([&] { return animation.WriteFramesInProgress(); });
            continue;
        } else if (kind == kRawBytes) {
            const size_t length = in.Next();
            const size_t start = std::min(in.pos, size);
            const std::vector<uint8_t> bytes(data + start, data + std::min(size, start + length));
            in.pos = start + length;
            add = [bytes, name](Animation& a, const FrameOptions& s) { return a.AddMemory(bytes.data(), bytes.size(), name, s); };
        } else {
            Picture picture = ReadPicture(in, frameWidth, frameHeight, kind == kRgba);
            const size_t position = in.Next() | static_cast<size_t>(in.Next()) << 8;
            const RgbaAs rgbaAs = static_cast<RgbaAs>(position & 0x03);
            if (kind == kRgba && rgbaAs != kPixels) {
                std::vector<uint8_t> png = PngOf(picture);
                const size_t at = position >> 2;
                if (rgbaAs == kCutPng) png.resize(at % png.size());
                if (rgbaAs == kChangedPng) png[at % png.size()] ^= static_cast<uint8_t>((at >> 6) | 1);
                add = [png, name](Animation& a, const FrameOptions& s) { return a.AddMemory(png.data(), png.size(), name, s); };
            } else if (kind == kRgba) {
                add = [picture, name](Animation& a, const FrameOptions& s) {
                    flipreel::RgbaFrame frame;
                    frame.width = picture.width;
                    frame.height = picture.height;
                    frame.pixels = picture.rgba.data();
                    frame.name = name;
                    return a.AddRgba(frame, s);
                };
            } else if (kind == kIndexed || kind == kBadIndexed) {
                add = [picture, name, kind](Animation& a, const FrameOptions& s) {
                    flipreel::IndexedFrame frame = IndexedOf(picture, name);
                    if (kind == kBadIndexed) frame.stride = static_cast<size_t>(picture.width) - 1;
                    if (kind == kBadIndexed && frame.stride == 0) frame.indices = nullptr;
                    return a.AddIndexed(frame, s);
                };
            } else {
                std::vector<uint8_t> gif = GifOf(picture);
                if (kind == kCutGif) gif.resize(position % gif.size());
                if (kind == kChangedGif) gif[position % gif.size()] ^= static_cast<uint8_t>((position >> 8) | 1);
                add = [gif, name](Animation& a, const FrameOptions& s) { return a.AddMemory(gif.data(), gif.size(), name, s); };
            }
        }
        if (call([&] { return add(animation, frameOptionsOfStep); })) {
            taken.push_back({name, frameOptionsOfStep, add, fromGif});
        }
    }

    if (!call([&] { return animation.Finish(); })) {
        if (!writeFailed && !taken.empty()) Fail("Finish failed with frames taken");
        if (writeFailed) {
            // Final: an add and Finish again fail with the write error too
            // (call checks it).
            const uint8_t index = 0;
            flipreel::IndexedFrame frame;
            frame.width = frame.height = 1;
            frame.indices = &index;
            frame.colors = {flipreel::Rgb{}};
            call([&] { return animation.AddIndexed(frame, base); });
            call([&] { return animation.Finish(); });
        }
        return 0;
    }
    if (animation.frames() != static_cast<int>(taken.size())) Fail("frames() is not the adds that succeeded");
    const bool copiesGifs = !reencodesAll && std::any_of(taken.begin(), taken.end(), [](const Taken& t) {
        return t.fromGif;
    });
    int images = 0;
    long delays = 0;
    if (const char* error = GiflibReads(output, !copiesGifs, images, delays)) {
        std::fprintf(stderr, "giflib: %s\n", error);
        Fail("giflib cannot read the animation");
    }
    long takenDelays = 0;
    for (const Taken& t : taken) takenDelays += t.options.delay;
    if (images > static_cast<int>(taken.size()) || images < 1) Fail("giflib counts other images");
    if (!patches && images != static_cast<int>(taken.size())) Fail("giflib counts other images");
    if (delays != takenDelays) Fail("the delays are not those of the frames taken");

    // The same adds, without those that failed, on one thread.
    std::vector<uint8_t> expected;
    {
        AnimationOptions one = whole;
        one.threads = 1;
        Animation reference(expected, one, quiet);
        for (const Taken& t : taken) {
            if (!t.add(reference, t.options).ok()) Fail("a frame taken fails without the failed ones");
        }
        if (!reference.Finish().ok()) Fail("the reference cannot finish");
    }
    if (expected != output) Fail("other bytes than the same adds without the failed ones");
    return 0;
}
