// The command line, read whole before anything is written: options change
// the frame options for the inputs named after them, and every input (a
// file, or a list file naming files) is a step of the run with the options
// in force where it stands. The animation's options are those in force at
// the first input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flipreel/flipreel.h"

namespace flipreel {

// One argument of the command line as the run replays it.
struct Step {
    // kStream: standard input, named "-", a stream of PNG frames.
    enum class Kind { kOption, kFile, kList, kStream };
    Kind kind = Kind::kOption;
    std::string name;       // the file or list file ("-" for the stream)
    std::string traces;     // what an option prints when the run reaches it
    FrameOptions frame;     // for a file or list: the options in force
};

struct CommandLine {
    enum class Action {
        kRun,      // assemble the animation
        kUsage,    // no arguments: the usage text on standard error, status 0
        kHelp,     // --help
        kVersion,  // --version
    };
    Action action = Action::kRun;
    std::vector<Step> steps;
    std::optional<std::string> output;   // the output file; none or "-" for standard output
    // The output option was given by a word that is not "output" or a
    // beginning of it (-optimize, say): that word as given.
    std::optional<std::string> outputMisreadFrom;
    std::optional<std::string> comment;  // none: the default comment
    std::optional<uint16_t> loopCount;   // -loop before the first input
    std::optional<uint8_t> background;   // -b before the first input
    bool quiet = false;                  // no banner and no closing summary
    bool sharedPalette = false;          // -p: one colour table built from every input
    std::optional<int> threads;          // -j: none for one thread per core
    std::optional<int> memoryMiB;        // --memory: none for the library's default
};

// A malformed command line: the message that says why, and whether the
// usage text follows it.
struct CommandLineError {
    std::string message;
    bool showUsage = true;
};

struct ParsedCommandLine {
    CommandLine commandLine;
    std::optional<CommandLineError> error;
    bool quiet = false;    // -q seen before any error, for the banner
    std::string warnings;  // option words read otherwise than they look, in order
};

// Reads arguments 1 to argc - 1.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text (on standard error, with no arguments or after a mistake),
// ending with a line that points to --help.
std::string UsageText();

// The --help text: the usage and every option with its meaning.
std::string HelpText();

}  // namespace flipreel
