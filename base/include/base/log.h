// Progress messages, debug traces and warnings, handed down to every layer as
// a value: how much to say, and where it goes.
#pragma once

#include <string>
#include <utility>

#include "flipreel/common.h"

namespace flipreel {

struct Log {
    int verbose = 0;                     // progress messages when above 0
    int debugLevel = 0;                  // traces above 0; per-entry detail above 1
    const MessageSink* sink = nullptr;   // null or empty: standard error

    // Formats and hands one text to the sink, whatever the levels: callers
    // test verbose and debugLevel themselves, as the messages differ in what
    // they need.
    void Print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text as it is echoed in messages: texts longer than a screen line are
// cut in the middle, so that a runaway list line cannot flood the terminal.
std::string ShownText(const std::string& text);

// A file name as it is echoed in messages: as ShownText, and in single
// quotes when it is empty, or blanks at its ends or control characters would
// hide what it is ('a.gif ' from a list line with a trailing space).
std::string ShownName(const std::string& name);

// error, concerning input.
inline Error ForInput(Error error, std::string input) {
    error.input = std::move(input);
    return error;
}

// An Error of code whose message is formatted as printf does.
Error ErrorF(ErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace flipreel
