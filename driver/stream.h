// Buffered byte streams for GIF input files and the animation being written.
//
// All reading and writing goes through a 64 KiB buffer per stream and reaches
// the system in large reads and writes; reading or writing one byte is an
// inline buffer access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t kStreamBufferSize = 64 * 1024;

// What StreamGetByte answers at the end of the input (or on a read error).
constexpr int kEndOfFile = -1;

struct InStream {
    std::FILE* file;
    size_t pos;  // next unread byte of buffer
    size_t end;  // bytes of buffer that hold input
    uint8_t buffer[kStreamBufferSize];
};

// Refills the buffer; answers the next byte or kEndOfFile. Used by
// StreamGetByte only.
int StreamRefill(InStream& in);

// Opens a file for reading in binary mode; false when it cannot be opened.
bool StreamOpenRead(InStream& in, const char* path);

// Reads from a file that is already open (for tests: a temporary file).
void StreamAttachRead(InStream& in, std::FILE* file);

void StreamClose(InStream& in);

inline int StreamGetByte(InStream& in) {
    if (in.pos < in.end) return in.buffer[in.pos++];
    return StreamRefill(in);
}

// Reads one byte of a header field; a byte missing at the end of the input
// reads as 0. Header readers use it: the block that follows them meets the
// end of the input at its next read and reports it.
inline uint8_t StreamGetByteOrZero(InStream& in) {
    int c = StreamGetByte(in);
    return c == kEndOfFile ? 0 : static_cast<uint8_t>(c);
}

// Reads a 16-bit GIF field: the low byte, then the high byte.
inline int StreamGetWord(InStream& in) {
    int low = StreamGetByteOrZero(in);
    return low | (StreamGetByteOrZero(in) << 8);
}

// Reads up to n bytes into dest; answers how many were read (fewer only at
// the end of the input).
size_t StreamRead(InStream& in, uint8_t* dest, size_t n);

struct OutStream {
    std::FILE* file;
    size_t used;         // bytes of buffer not yet handed to the system
    uint8_t buffer[kStreamBufferSize];
};

// Hands the buffered bytes to the system. A write that fails ends the run
// (FatalError with the write-error message).
void StreamFlush(OutStream& out);

inline void StreamPutByte(OutStream& out, uint8_t byte) {
    if (out.used == kStreamBufferSize) StreamFlush(out);
    out.buffer[out.used++] = byte;
}

void StreamWrite(OutStream& out, const uint8_t* bytes, size_t n);

// Writes a 16-bit GIF field: the low 8 bits, then bits 8 to 15.
inline void StreamPutWord(OutStream& out, int value) {
    StreamPutByte(out, static_cast<uint8_t>(value & 0xFF));
    StreamPutByte(out, static_cast<uint8_t>((value >> 8) & 0xFF));
}

// A stream over an already open file (standard output, or a temporary file).
void StreamAttach(OutStream& out, std::FILE* file);
