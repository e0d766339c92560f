// Buffered byte streams: GIF input read from a file or from memory, and the
// animation written to a file or into memory.
//
// All reading and writing goes through a 64 KiB buffer per stream (or one
// that holds a whole input file, see StreamReadWhole) and reaches the
// system in large reads and writes; reading or writing one byte is an
// inline buffer access. A write that fails is remembered (the first error
// wins) and later writes are dropped, so that writers need not test every
// byte: their caller tests the stream once per frame and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "flipreel/common.h"

namespace flipreel {

constexpr size_t kStreamBufferSize = 64 * 1024;
// The largest file StreamReadWhole reads in one piece.
constexpr size_t kMaxWholeRead = 4 * 1024 * 1024;

// What StreamGetByte answers at the end of the input (or on a read error).
constexpr int kEndOfFile = -1;

struct InStream {
    std::FILE* file = nullptr;          // null for memory, or once closed
    bool ownsFile = false;              // closed by StreamClose
    const uint8_t* data = nullptr;      // the buffer, or the memory being read
    size_t pos = 0;                     // next unread byte of data
    size_t end = 0;                     // bytes of data that hold input
    int readError = 0;                  // errno of a failed read, or 0
    std::unique_ptr<uint8_t[]> buffer;  // for a file, made with the first read
    size_t bufferSize = 0;              // bytes buffer holds
    size_t readSize = 0;                // bytes each read of the file asks for
    // For memory: the stream that reading goes on from once the memory is
    // used up (StreamGetByte only), or null.
    InStream* then = nullptr;
};

// Opens a file for reading in binary mode; false (errno set) when it cannot
// be opened.
bool StreamOpenRead(InStream& in, const char* path);

// Reads from a file that is already open; the caller keeps it, and its
// buffering as the caller set it.
void StreamAttachRead(InStream& in, std::FILE* file);

// Reads size bytes of memory, which must outlive the stream.
void StreamAttachMemory(InStream& in, const uint8_t* bytes, size_t size);

// A file of size bytes (a regular file's, as it stands) is read in one
// piece, when it is small enough: one read for the whole of it, and none to
// meet its end unless its reader asks for more.
void StreamReadWhole(InStream& in, size_t size);

void StreamClose(InStream& in);

// Refills the buffer; answers the next byte or kEndOfFile. Used by
// StreamGetByte only.
int StreamRefill(InStream& in);

inline int StreamGetByte(InStream& in) {
    if (in.pos < in.end) return in.data[in.pos++];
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
    std::FILE* file = nullptr;               // the file written, or null
    std::vector<uint8_t>* memory = nullptr;  // or the bytes appended to
    ByteWriter writer;                       // or the writer handed the bytes
    size_t used = 0;                         // bytes of buffer not yet handed over
    int error = 0;                           // errno of the first failed write, or 0
    std::unique_ptr<uint8_t[]> buffer;
};

// A stream over an already open file (standard output, or a temporary file);
// the caller keeps the file, and its buffering as the caller set it.
void StreamAttach(OutStream& out, std::FILE* file);

// A stream that appends to bytes.
void StreamAttachMemory(OutStream& out, std::vector<uint8_t>& bytes);

// A stream that hands its bytes to writer, a buffer at a time.
void StreamAttachWriter(OutStream& out, ByteWriter writer);

// Hands the buffered bytes to the file or memory. A failure is kept in
// out.error.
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

}  // namespace flipreel
