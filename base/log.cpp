#include "base/log.h"

#include <cstdarg>
#include <cstdio>

namespace flipreel {

namespace {

std::string FormatV(const char* format, std::va_list args) {
    std::va_list again;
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

std::string ShownName(const std::string& name) {
    constexpr size_t kLongest = 160;
    constexpr size_t kKeep = kLongest / 2 - 2;
    if (name.size() <= kLongest) return name;
    return name.substr(0, kKeep) + "..." + name.substr(name.size() - kKeep);
}

Error ErrorF(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    Error error{FormatV(format, args)};
    va_end(args);
    return error;
}

}  // namespace flipreel
