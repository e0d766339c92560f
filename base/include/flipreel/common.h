// Types that flipreel's public header shares with the layers below it: the
// error value that every failure travels up as, and the sink that receives
// progress and debug traces.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace flipreel {

// A failure, carried up to the one place that reports it.
struct Error {
    Error(std::string text, std::string inputName = {}) : message(std::move(text)), input(std::move(inputName)) {}

    std::string message;  // the text as it is printed, line end included
    std::string input;    // the input it concerns, when the message does not name it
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

// Receives every progress message, debug trace and warning as one text.
// Empty: the texts go to standard error.
using MessageSink = std::function<void(const std::string&)>;

}  // namespace flipreel
