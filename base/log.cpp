/*
 * Formats printf-style texts into strings for log messages and errors, and hands log texts to the
 * caller's sink or to standard error. It also shortens and quotes texts for echoing, and maps
 * error codes to their names. Print, Format and ErrorF all format through FormatV.
 */
#include "base/log.h"

#include "base/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace flipreel {

namespace {

// Tries a 256-byte stack buffer first, so most messages need no second formatting pass.
std::string FormatV(const char* format, std::va_list args) {
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass over a longer text needs its own copy.
    va_copy(again, args);
    char small[256];
    int length = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length < 0) {
        text = format;  // an encoding error; show the format rather than nothing
    } else if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        text.resize(static_cast<size_t>(length));
        // size()+1 lets the terminating NUL land in the slot std::string keeps past its end. A
        // 300-character text fails to fit in small, so text is resized to 300 and formatted again
        // here.
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace

void Log::Print(const char* format, ...) const {
    std::va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    // A sink that is set but holds an empty std::function would throw if called, so it falls back
    // to stderr too.
    if (sink != nullptr && *sink) {
        (*sink)(text);
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

std::string ShownText(const std::string& text) {
    constexpr size_t kLongest = 160;
    // kKeep is 78, so a cut text is 78+3+78 = 159 characters: a 200-character text keeps its first
    // 78 and last 78.
    constexpr size_t kKeep = kLongest / 2 - 2;
    if (text.size() <= kLongest) return text;
    return text.substr(0, kKeep) + "..." + text.substr(text.size() - kKeep);
}

std::string ShownName(const std::string& name) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto control = [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; };
    const bool hidden = name.empty() || blank(name.front()) || blank(name.back()) ||
                        std::any_of(name.begin(), name.end(), control);
    return hidden ? "'" + ShownText(name) + "'" : ShownText(name);
}

Error ErrorF(ErrorCode code, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    Error error{code, FormatV(format, args)};
    va_end(args);
    return error;
}

const char* ErrorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::kCannotOpen: return kCodeCannotOpen;
    case ErrorCode::kNotGif: return kCodeNotGif;
    case ErrorCode::kUnsupported: return kCodeUnsupported;
    case ErrorCode::kTruncated: return kCodeTruncated;
    case ErrorCode::kDamagedData: return kCodeDamagedData;
    case ErrorCode::kNoImage: return kCodeNoImage;
    case ErrorCode::kFrameOutOfRange: return kCodeFrameOutOfRange;
    case ErrorCode::kDifferentGeometry: return kCodeDifferentGeometry;
    case ErrorCode::kRead: return kCodeRead;
    case ErrorCode::kWrite: return kCodeWrite;
    case ErrorCode::kNoMemory: return kCodeNoMemory;
    case ErrorCode::kBadArgument: return kCodeBadArgument;
    case ErrorCode::kNoFrames: return kCodeNoFrames;
    }
    // Reached for a value that matches no case above.
    return kCodeUnknown;  // a value cast from a number no code has
}

}  // namespace flipreel
