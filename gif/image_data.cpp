// The blocks around a file's first image: the scan that skips extensions up to
// the image separator, the copy of the image data, and the look past it for a
// second image.
#include <algorithm>
#include <limits>

#include "base/log.h"
#include "gif/messages.h"
#include "gif/blocks.h"
#include "gif/pipeline.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// Skips data sub-blocks up to and including the block terminator; false when
// the input ends first.
bool SkipSubBlocks(InStream& input) {
    for (;;) {
        int length = StreamGetByte(input);
        if (length == kEndOfFile) return false;
        if (length == 0) return true;
        uint8_t skipped[kMaxSubBlock];
        if (StreamRead(input, skipped, static_cast<size_t>(length)) < static_cast<size_t>(length)) return false;
    }
}

// Reads the first sub-block of a graphic control extension: packed byte,
// delay, transparent index. A block shorter than that says nothing. Answers
// true when the extension has ended (an empty one, or the end of the input);
// otherwise its further sub-blocks are left to the caller.
bool ReadGraphicControl(InStream& input, ImageIntro& intro) {
    int length = StreamGetByte(input);
    if (length == kEndOfFile || length == 0) return true;
    uint8_t block[kMaxSubBlock];
    size_t got = StreamRead(input, block, static_cast<size_t>(length));
    if (got < kGraphicControlSize) return got < static_cast<size_t>(length);
    if ((block[0] & kTransparentFlag) != 0) {
        intro.transparentIndex = block[3];
    } else {
        intro.transparentIndex.reset();
    }
    return false;
}

}  // namespace

Status SkipToImageSeparator(InStream& input, ImageIntro& intro) {
    for (;;) {
        int c = StreamGetByte(input);
        if (c == kImageSeparator) return {};
        // Stray zero bytes between blocks are harmless; some writers leave them.
        if (c == kBlockTerminator) continue;
        if (c == kExtensionIntroducer) {
            // Label, then sub-blocks up to a zero length; nothing is copied:
            // the frame gets a graphic control extension of its own. An
            // extension cut short is reported by the next read.
            int label = StreamGetByte(input);
            if (label == kGraphicControlLabel && ReadGraphicControl(input, intro)) continue;
            SkipSubBlocks(input);
            continue;
        }
        if (c == kEndOfFile) return Error{ErrorCode::kTruncated, kMsgHeaderEof};
        // The trailer before any image: a whole file, but nothing to show.
        if (c == kTrailer) return Error{ErrorCode::kNoImage, kMsgHeaderEof};
        return Error{ErrorCode::kDamagedData, kMsgUnknownBlock};
    }
}

bool AnotherImageFollows(InStream& input) {
    for (;;) {
        int c = StreamGetByte(input);
        if (c == kImageSeparator) return true;
        if (c == kBlockTerminator) continue;
        if (c != kExtensionIntroducer) return false;  // the trailer, the end, or damage
        StreamGetByte(input);
        if (!SkipSubBlocks(input)) return false;
    }
}

bool AnotherImageAfterThis(InStream& input) {
    ReadImageDescriptor(input);
    if (StreamGetByte(input) == kEndOfFile || !SkipSubBlocks(input)) return false;  // the minimum code size, the data
    return AnotherImageFollows(input);
}

Status CopyImageData(InStream& input, OutStream& output, const Rect& rect, int64_t& missing) {
    CopyBuffers buffers;
    return CopyImageData(input, output, rect, missing, buffers);
}

Status CopyImageData(InStream& input, OutStream& output, const Rect& rect, int64_t& missing,
                     CopyBuffers& buffers) {
    std::vector<uint8_t>& data = buffers.data;
    data.clear();
    ReadImageData(input, data, std::numeric_limits<size_t>::max());
    Status status = CheckImageData(data, 0, rect, missing);
    if (status.ok()) StreamWrite(output, data.data(), data.size());
    return status;
}

Status CheckImageData(std::vector<uint8_t>& bytes, size_t at, const Rect& rect, int64_t& missing) {
    missing = 0;
    const size_t size = bytes.size() - at;
    if (size == 0) return Error{ErrorCode::kTruncated, kMsgPassingEof};
    const int minCodeSize = bytes[at];
    // Copied as it is, a code size no decoder accepts would spoil the whole
    // animation for its readers, not just this frame.
    if (minCodeSize > kMaxMinCodeSize) return ErrorF(ErrorCode::kDamagedData, kMsgBadMinCodeSize, minCodeSize);
    // The sub-blocks, up to the block terminator, all there.
    size_t pos = 1;
    while (pos < size && bytes[at + pos] != kBlockTerminator) pos += 1 + size_t{bytes[at + pos]};
    if (pos >= size) return Error{ErrorCode::kTruncated, kMsgPassingEof};

    // The codes are checked as the decoder would read them: what re-encoding
    // refuses is refused here too, with the same error, rather than copied
    // into a file that decoders refuse.
    const LzwRaster shape{rect.width, rect.height, false, kMaxMinCodeSize};
    InStream codes;
    StreamAttachMemory(codes, bytes.data() + at, size);
    const LzwResult walked = LzwWalkImage(codes, shape, Log{});
    if (!walked.ok()) return DecodeError(walked, {});
    const int64_t pixelCount = int64_t{rect.width} * rect.height;
    if (walked.pixels >= pixelCount) return {};
    // Data that ends before the frame is whole: decoders refuse it or show
    // what they please. Re-encoding gives the missing pixels index 0; so do
    // the codes added here.
    missing = pixelCount - walked.pixels;
    const std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    bytes.resize(at);
    StreamAttachMemory(codes, data.data(), data.size());
    OutStream output;
    StreamAttachMemory(output, bytes);
    const LzwResult completed = LzwCompleteImage(codes, output, shape, missing, Log{});
    StreamFlush(output);
    if (!completed.ok()) return DecodeError(completed, {});
    return {};
}

bool ReadImageData(InStream& input, std::vector<uint8_t>& data, size_t limit) {
    int minCodeSize = StreamGetByte(input);
    if (minCodeSize == kEndOfFile) return true;
    data.push_back(static_cast<uint8_t>(minCodeSize));
    for (;;) {
        if (data.size() > limit) return false;
        // The sub-blocks that lie whole in the input's buffer, and the block
        // terminator when it does too, are taken in one piece; a sub-block
        // cut by the buffer's end is read on its own.
        const uint8_t* buffered = input.data + input.pos;
        const size_t available = std::min(input.end - input.pos, limit - data.size() + 1);
        size_t whole = 0;
        while (whole < available && buffered[whole] != kBlockTerminator && whole + 1 + buffered[whole] <= available) {
            whole += 1 + size_t{buffered[whole]};
        }
        const bool terminated = whole < available && buffered[whole] == kBlockTerminator;
        if (terminated) ++whole;
        if (whole > 0) {
            data.insert(data.end(), buffered, buffered + whole);
            input.pos += whole;
            if (terminated) return true;
            continue;
        }
        int length = StreamGetByte(input);
        if (length == kEndOfFile) return true;
        data.push_back(static_cast<uint8_t>(length));
        if (length == 0) return true;
        const size_t at = data.size();
        data.resize(at + static_cast<size_t>(length));
        const size_t got = StreamRead(input, data.data() + at, static_cast<size_t>(length));
        if (got < static_cast<size_t>(length)) {
            data.resize(at + got);
            return true;
        }
    }
}

}  // namespace flipreel
