// The texts every layer may say: the names of the error codes, and the
// words more than one layer uses (no memory, a read error). Each layer's own
// texts are in its messages.h (lzw/, png/, gif/, cli/), so that the code and
// the tests use the same words. Texts with conversions are printf formats.
#pragma once

#include "base/version.h"

namespace flipreel {

// The names of the error codes (ErrorCodeName).
constexpr const char* kCodeCannotOpen = "cannot open";
constexpr const char* kCodeNotGif = "not a GIF";
constexpr const char* kCodeUnsupported = "unsupported";
constexpr const char* kCodeTruncated = "truncated";
constexpr const char* kCodeDamagedData = "damaged data";
constexpr const char* kCodeNoImage = "no image";
constexpr const char* kCodeFrameOutOfRange = "frame out of range";
constexpr const char* kCodeDifferentGeometry = "different geometry";
constexpr const char* kCodeRead = "read error";
constexpr const char* kCodeWrite = "write error";
constexpr const char* kCodeNoMemory = "no memory";
constexpr const char* kCodeBadArgument = "bad argument";
constexpr const char* kCodeNoFrames = "no frames";
constexpr const char* kCodeUnknown = "unknown";

constexpr const char* kMsgNoMemory = "Out of memory\n";

constexpr const char* kMsgReadError = "Error reading %s: %s\n";

}  // namespace flipreel
