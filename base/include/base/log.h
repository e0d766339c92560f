// Progress messages, debug traces and warnings, handed down to every layer as
// a value: how much to say, and where it goes.
#pragma once

#include <string>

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

// A name as it is echoed in messages: names longer than a screen line are
// cut in the middle, so that a runaway list line cannot flood the terminal.
std::string ShownName(const std::string& name);

// An Error whose message is formatted as printf does.
Error ErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace flipreel
