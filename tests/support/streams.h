// Memory in place of files and standard error, for the tests that call the
// layers directly: an input stream over bytes, an output stream into bytes,
// and a message sink that keeps every text it is handed; and a count of the
// places a text stands in such output.
//
//   MemorySource source({0x21, 0xFE, 0x00, 0x2C});
//   MemorySink sink;
//   CollectedMessages messages;
//   WritePlannedHeader(sink.out, plan, settings, first, messages.log(1, 0));
//   EXPECT_EQ(sink.Written(), expected);
//   EXPECT_EQ(messages.text, "Local 16 color map for picture #2\n");
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/stream.h"

// An input stream over bytes that it holds.
struct MemorySource {
    explicit MemorySource(std::vector<uint8_t> input) : bytes(std::move(input)) {
        flipreel::StreamAttachMemory(in, bytes.data(), bytes.size());
    }
    MemorySource(const MemorySource&) = delete;  // in reads bytes in place
    MemorySource& operator=(const MemorySource&) = delete;

    std::vector<uint8_t> bytes;
    flipreel::InStream in;
};

// An output stream into memory.
struct MemorySink {
    MemorySink() { flipreel::StreamAttachMemory(out, bytes); }
    MemorySink(const MemorySink&) = delete;  // out appends to bytes
    MemorySink& operator=(const MemorySink&) = delete;

    // Everything written so far (the stream's buffer is handed over first).
    const std::vector<uint8_t>& Written() {
        flipreel::StreamFlush(out);
        return bytes;
    }

    std::vector<uint8_t> bytes;
    flipreel::OutStream out;
};

// The texts handed to a log or to an Animation, joined in order.
struct CollectedMessages {
    CollectedMessages() = default;
    CollectedMessages(const CollectedMessages&) = delete;  // sink writes to this object's text
    CollectedMessages& operator=(const CollectedMessages&) = delete;

    // A log at the given levels whose texts come here.
    flipreel::Log log(int verbose, int debugLevel) const { return flipreel::Log{verbose, debugLevel, &sink}; }

    std::string text;
    flipreel::MessageSink sink = [this](const std::string& t) { text += t; };
};

// How often what stands in text, overlapping places counted.
inline int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
