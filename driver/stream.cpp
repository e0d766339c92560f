// Buffered byte streams. The C library's own buffering is switched off: each
// stream keeps one 64 KiB buffer and moves data in whole-buffer reads and
// writes, or straight from the caller's memory for large writes.
#include "driver/stream.h"

#include <cerrno>
#include <cstring>

#include "driver/driver.h"
#include "driver/messages.h"

int StreamRefill(InStream& in) {
    if (in.file == nullptr) return kEndOfFile;
    in.pos = 0;
    in.end = std::fread(in.buffer, 1, kStreamBufferSize, in.file);
    if (in.end == 0) return kEndOfFile;
    return in.buffer[in.pos++];
}

void StreamAttachRead(InStream& in, std::FILE* file) {
    in.file = file;
    in.pos = 0;
    in.end = 0;
    std::setvbuf(file, nullptr, _IONBF, 0);
}

bool StreamOpenRead(InStream& in, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    StreamAttachRead(in, file);
    return true;
}

void StreamClose(InStream& in) {
    if (in.file != nullptr) std::fclose(in.file);
    in.file = nullptr;
    in.pos = 0;
    in.end = 0;
}

size_t StreamRead(InStream& in, uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (in.pos == in.end) {
            if (in.file == nullptr) break;
            in.pos = 0;
            in.end = std::fread(in.buffer, 1, kStreamBufferSize, in.file);
            if (in.end == 0) break;
        }
        size_t take = in.end - in.pos;
        if (take > n - done) take = n - done;
        std::memcpy(dest + done, in.buffer + in.pos, take);
        in.pos += take;
        done += take;
    }
    return done;
}

// Writes n bytes straight to the file; a short write ends the run.
static void WriteThrough(OutStream& out, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (std::fwrite(bytes, 1, n, out.file) != n) {
        int saved = errno;
        Message(kMsgWriteError, std::strerror(saved != 0 ? saved : EIO));
        EndRun();
    }
}

void StreamFlush(OutStream& out) {
    size_t n = out.used;
    out.used = 0;
    WriteThrough(out, out.buffer, n);
}

void StreamWrite(OutStream& out, const uint8_t* bytes, size_t n) {
    if (n <= kStreamBufferSize - out.used) {
        std::memcpy(out.buffer + out.used, bytes, n);
        out.used += n;
        return;
    }
    StreamFlush(out);
    if (n >= kStreamBufferSize) {
        WriteThrough(out, bytes, n);
        return;
    }
    std::memcpy(out.buffer, bytes, n);
    out.used = n;
}

void StreamAttach(OutStream& out, std::FILE* file) {
    out.file = file;
    out.used = 0;
    std::setvbuf(file, nullptr, _IONBF, 0);
}
