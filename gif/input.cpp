// Reading an input (see input.h): files opened and closed, a GIF's first
// image read up to its data, the data read ahead or decoded.
#include "gif/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gif/messages.h"
#include "gif/pixels.h"
#include "png/frames.h"

namespace flipreel {

Raster NewRaster(size_t bytes) {
    Raster raster(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))));
    if (raster == nullptr) throw std::bad_alloc();
    return raster;
}

Status OpenInput(const std::string& path, InStream& input) {
    if (!StreamOpenRead(input, path.c_str())) {
        return ErrorF(ErrorCode::kCannotOpen, kMsgCantOpenRead, ShownName(path).c_str(), std::strerror(errno));
    }
    struct stat info;
    if (fstat(fileno(input.file), &info) != 0) return {};
    if (S_ISDIR(info.st_mode)) {
        StreamClose(input);
        return ErrorF(ErrorCode::kCannotOpen, kMsgIsDirectory, ShownName(path).c_str());
    }
    if (S_ISREG(info.st_mode)) StreamReadWhole(input, static_cast<size_t>(info.st_size));
    return {};
}

namespace {

// Reads the first bytes of a regular file into head: answers how many were
// read, and sets readError on a failed read. A file that cannot be opened
// answers its error.
Status ReadHead(const std::string& path, uint8_t* head, size_t size, size_t& got, int& readError) {
    // A plain descriptor: the check of a thousand inputs is mostly system
    // calls, and a stream would add an allocation, a buffer and a stat for
    // each.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrorF(ErrorCode::kCannotOpen, kMsgCantOpenRead, ShownName(path).c_str(), std::strerror(errno));
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, head + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno != 0 ? errno : EIO;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return {};
}

}  // namespace

Status CheckInput(const std::string& path) {
    struct stat info;
    // What stat cannot see, opening reports.
    const bool known = stat(path.c_str(), &info) == 0;
    if (known && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return {};
    // Only the first bytes are looked at (a GIF's signature, or a PNG's
    // signature and first chunk), so only they are read: a whole buffer
    // for each input would read every small frame twice.
    constexpr size_t kHeadSize = 64;
    uint8_t head[kHeadSize];
    size_t got = 0;
    InStream input;
    if (known && S_ISREG(info.st_mode)) {
        Status status = ReadHead(path, head, kHeadSize, got, input.readError);
        if (!status.ok()) return status;
    } else {
        // A directory, or a name stat could not follow: opening says why.
        InStream file;
        Status status = OpenInput(path, file);
        if (!status.ok()) return status;
        errno = 0;
        got = std::fread(head, 1, kHeadSize, file.file);
        if (got < kHeadSize && std::ferror(file.file)) input.readError = errno != 0 ? errno : EIO;
        StreamClose(file);
    }
    Status status = ReadStatus(input, path);
    if (!status.ok()) return status;
    StreamAttachMemory(input, head, got);
    if (NextIsPng(input)) {
        // A PNG's size is in its first chunk: one too large is told now.
        PngHeader header;
        return ReadPngHeader(input, path, header);
    }
    uint8_t signature[kSignatureSize] = {};
    for (uint8_t& byte : signature) byte = StreamGetByteOrZero(input);
    if (!IsGifSignature(signature)) return NotGifError(signature, path);
    return {};
}

Status CheckReplacedInput(const std::string& path) {
    InStream input;
    if (!OpenInput(path, input).ok()) return {};
    bool more = false;
    if (!NextIsPng(input)) {
        ReadLogicalScreen(input);
        ImageIntro intro;
        more = SkipToImageSeparator(input, intro).ok() && AnotherImageAfterThis(input);
    }
    StreamClose(input);
    if (more) return ErrorF(ErrorCode::kBadArgument, kMsgInputIsOutput, ShownName(path).c_str());
    return {};
}

Status CloseInput(InStream& input, const std::string& path, Status status) {
    Status read = ReadStatus(input, path);
    StreamClose(input);
    return read.ok() ? status : read;
}

Status ReadStatus(const InStream& input, const std::string& path) {
    if (input.readError == 0) return {};
    return ErrorF(ErrorCode::kRead, kMsgReadError, ShownName(path).c_str(), std::strerror(input.readError));
}

Status ReadInputFile(const std::string& path, const std::function<Status()>& before,
                     const std::function<Status(InStream&)>& read) {
    InStream input;
    Status status = OpenInput(path, input);
    if (!status.ok()) {
        Status earlier = before();
        return earlier.ok() ? status : earlier;
    }
    status = read(input);
    const bool done = status.ok();
    status = CloseInput(input, path, std::move(status));
    if (done && !status.ok()) {
        Status earlier = before();
        if (!earlier.ok()) return earlier;
    }
    return status;
}

Status ReadInputHead(InStream& input, const std::string& name, InputHead& head) {
    head.screen = ReadLogicalScreen(input);
    if (!IsGifSignature(head.screen.signature)) return NotGifError(head.screen.signature, name);
    Status status = SkipToImageSeparator(input, head.intro);
    if (!status.ok()) return ForInput(status.error(), name);
    head.image = ReadImageDescriptor(input);
    return {};
}

size_t ImageDataLimit(const Rect& rect) {
    constexpr size_t kSlack = 64 * 1024;
    const int64_t pixels = static_cast<int64_t>(rect.width) * rect.height;
    if (pixels > kMaxReencodePixels) return 0;  // refused as it is decoded
    return 2 * static_cast<size_t>(pixels) + kSlack;
}

Status DecodeFrame(InStream& input, const Rect& rect, bool interlaced, const std::string& name, const Log& log,
                   Raster& raster, int64_t* missing) {
    const int64_t pixelCount = static_cast<int64_t>(rect.width) * static_cast<int64_t>(rect.height);
    // A few bytes can declare a 65535 x 65535 image: decoding it would cost
    // gigabytes and minutes for a frame whose data holds a handful of pixels.
    if (pixelCount > kMaxReencodePixels) {
        return Error{ErrorCode::kFrameOutOfRange, Format(kMsgFrameTooLarge, rect.width, rect.height, static_cast<long long>(kMaxReencodePixels)),
                     name};
    }
    raster.reset(static_cast<uint8_t*>(std::calloc(pixelCount > 0 ? static_cast<size_t>(pixelCount) : 1, 1)));
    if (raster == nullptr) return Error{ErrorCode::kNoMemory, kMsgNoMemoryImage, name};
    LzwResult decoded =
        LzwDecodeImage(input, raster.get(), LzwRaster{rect.width, rect.height, interlaced, kMaxMinCodeSize}, log);
    if (!decoded.ok()) return DecodeError(decoded, name);
    if (missing != nullptr) *missing = pixelCount > decoded.pixels ? pixelCount - decoded.pixels : 0;
    return {};
}

bool ReadImageDataAhead(InStream& input, const Rect& rect, std::vector<uint8_t>& data, InStream& rest) {
    if (ReadImageData(input, data, ImageDataLimit(rect))) return true;
    StreamAttachMemory(rest, data.data(), data.size());
    rest.then = &input;
    return false;
}

Error DecodeError(const LzwResult& result, const std::string& input) {
    switch (result.status) {
    case LzwStatus::kTruncated:
        return Error{ErrorCode::kTruncated, kMsgDataEof, input};
    case LzwStatus::kNoMinCodeSize:
        return Error{ErrorCode::kTruncated, kMsgMinCodeSizeEof, input};
    case LzwStatus::kBadMinCodeSize:
        return Error{ErrorCode::kDamagedData, Format(kMsgBadMinCodeSize, result.detail), input};
    case LzwStatus::kFirstCodeNotRoot:
        return Error{ErrorCode::kDamagedData, Format(kMsgBadFirstCode, result.detail), input};
    case LzwStatus::kBadCode:
        return Error{ErrorCode::kDamagedData, Format(kMsgCodeBeyondTable, result.detail), input};
    case LzwStatus::kOk:
    case LzwStatus::kOutOfMemory:
        break;
    }
    return Error{ErrorCode::kNoMemory, kMsgNoMemoryTree, input};
}

}  // namespace flipreel
