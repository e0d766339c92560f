// Buffered byte streams. Each stream keeps one 64 KiB buffer (an input
// file read whole, one of its size) and moves data in whole-buffer reads
// and writes, or straight from the caller's memory for
// large writes. The C library's own buffering is switched off for the files
// the streams open themselves, where it would only copy every byte once
// more; a file the caller hands in keeps the buffering the caller chose.
#include "base/stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace flipreel {

namespace {

void AttachFile(InStream& in, std::FILE* file, bool owns) {
    in.file = file;
    in.ownsFile = owns;
    in.readSize = kStreamBufferSize;
    in.data = in.buffer.get();
    in.pos = 0;
    in.end = 0;
    in.readError = 0;
    if (owns) std::setvbuf(file, nullptr, _IONBF, 0);
}

// Reads the next buffer of a file; answers false at the end of the input.
bool FillBuffer(InStream& in) {
    if (in.file == nullptr) return false;
    if (in.bufferSize < in.readSize) {
        in.buffer.reset(new uint8_t[in.readSize]);
        in.bufferSize = in.readSize;
    }
    in.data = in.buffer.get();
    in.pos = 0;
    in.end = std::fread(in.buffer.get(), 1, in.readSize, in.file);
    if (in.end == 0 && std::ferror(in.file) && in.readError == 0) in.readError = errno != 0 ? errno : EIO;
    return in.end != 0;
}

// Writes n bytes straight to the file, memory or writer; a failure is kept.
void WriteThrough(OutStream& out, const uint8_t* bytes, size_t n) {
    if (n == 0 || out.error != 0) return;
    if (out.memory != nullptr) {
        out.memory->insert(out.memory->end(), bytes, bytes + n);
        return;
    }
    errno = 0;
    if (out.writer) {
        if (!out.writer(bytes, n)) out.error = errno != 0 ? errno : EIO;
        return;
    }
    if (std::fwrite(bytes, 1, n, out.file) != n) out.error = errno != 0 ? errno : EIO;
}

}  // namespace

bool StreamOpenRead(InStream& in, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    AttachFile(in, file, true);
    return true;
}

void StreamAttachRead(InStream& in, std::FILE* file) { AttachFile(in, file, false); }

void StreamAttachMemory(InStream& in, const uint8_t* bytes, size_t size) {
    in.file = nullptr;
    in.ownsFile = false;
    in.data = bytes;
    in.pos = 0;
    in.end = size;
    in.readError = 0;
    in.then = nullptr;
}

void StreamReadWhole(InStream& in, size_t size) {
    if (in.file != nullptr && size > 0 && size <= kMaxWholeRead) in.readSize = size;
}

void StreamClose(InStream& in) {
    if (in.file != nullptr && in.ownsFile) std::fclose(in.file);
    in.file = nullptr;
    in.ownsFile = false;
    in.data = in.buffer.get();
    in.pos = 0;
    in.end = 0;
}

int StreamRefill(InStream& in) {
    if (in.file == nullptr && in.then != nullptr) return StreamGetByte(*in.then);
    if (!FillBuffer(in)) return kEndOfFile;
    return in.data[in.pos++];
}

size_t StreamRead(InStream& in, uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (in.pos == in.end && !FillBuffer(in)) break;
        size_t take = in.end - in.pos;
        if (take > n - done) take = n - done;
        std::memcpy(dest + done, in.data + in.pos, take);
        in.pos += take;
        done += take;
    }
    return done;
}

namespace {

void Attach(OutStream& out, std::FILE* file, std::vector<uint8_t>* memory, ByteWriter writer) {
    out.file = file;
    out.memory = memory;
    out.writer = std::move(writer);
    out.used = 0;
    out.error = 0;
    if (!out.buffer) out.buffer.reset(new uint8_t[kStreamBufferSize]);
}

}  // namespace

void StreamAttach(OutStream& out, std::FILE* file) { Attach(out, file, nullptr, {}); }

void StreamAttachMemory(OutStream& out, std::vector<uint8_t>& bytes) { Attach(out, nullptr, &bytes, {}); }

void StreamAttachWriter(OutStream& out, ByteWriter writer) { Attach(out, nullptr, nullptr, std::move(writer)); }

void StreamFlush(OutStream& out) {
    size_t n = out.used;
    out.used = 0;
    WriteThrough(out, out.buffer.get(), n);
}

void StreamWrite(OutStream& out, const uint8_t* bytes, size_t n) {
    if (n == 0) return;  // bytes may be null then (an empty vector's data)
    if (n <= kStreamBufferSize - out.used) {
        std::memcpy(out.buffer.get() + out.used, bytes, n);
        out.used += n;
        return;
    }
    StreamFlush(out);
    if (n >= kStreamBufferSize) {
        WriteThrough(out, bytes, n);
        return;
    }
    std::memcpy(out.buffer.get(), bytes, n);
    out.used = n;
}

}  // namespace flipreel
