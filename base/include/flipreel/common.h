// Types that flipreel's public header shares with the layers below it: the
// error value that every failure travels up as, the writer that takes the
// output, and the sink that receives progress and debug traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace flipreel {

// What kind of failure an Error is, for a program to act on without
// reading its text. Each is set where the failure is found: a damaged
// input's from the codec's status, a failed write's from the output.
enum class ErrorCode {
    kCannotOpen,         // an input (or the command line's list or output file) could not be opened
    kNotGif,             // the input does not begin as a GIF file
    kUnsupported,        // a GIF of a version other than 87a and 89a
    kTruncated,          // the input ends before its first image is whole
    kDamagedData,        // blocks or image data that no GIF decoder can read
    kNoImage,            // the input ends (with its trailer) before any image
    kFrameOutOfRange,    // a frame placed outside 0..65535, or too large to re-encode
    kDifferentGeometry,  // cropping frames of different sizes or places against each other
    kRead,               // reading an input failed
    kWrite,              // writing the output failed (a full disk, a writer that refused)
    kNoMemory,           // memory for a frame could not be had
    kBadArgument,        // settings the library cannot follow (a palette over 256 colours)
    kNoFrames,           // an animation finished without a frame
};

// The name of a code, for messages and tests: "not a GIF", "truncated", ...
const char* ErrorCodeName(ErrorCode code);

// A failure, carried up to the one place that reports it.
struct Error {
    Error(ErrorCode kind, std::string text, std::string inputName = {})
        : code(kind), message(std::move(text)), input(std::move(inputName)) {}

    ErrorCode code;       // what kind of failure it is
    std::string message;  // the text as it is printed, line end included
    std::string input;    // the input it concerns, when the message does not name it
    std::string place;    // where that input was named (Animation::AddInputs), when its walk said
};

// What an operation that can fail answers: success, or the error that ended it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT: an Error converts to a failed Status

    bool ok() const { return !error_.has_value(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// Takes the next bytes of the output, in order, in pieces of any size:
// answers false when they could not be taken (errno, when the writer sets
// it, says why). After a false answer it is not called again and the
// animation fails with a write error. As giflib's output function or Go's
// io.Writer: a socket, a pipe, a compressor, a buffer of the caller's own.
using ByteWriter = std::function<bool(const uint8_t* bytes, size_t size)>;

// Receives every progress message, debug trace and warning as one text.
// Empty: the texts go to standard error.
using MessageSink = std::function<void(const std::string&)>;

}  // namespace flipreel
