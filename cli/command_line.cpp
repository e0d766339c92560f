// The argument walk. The original options are matched by the letter after
// their sign ('-' or '+'), so longer words work too (-output, -loop,
// -verbose), and scripts may rely on any word; a few letters look further
// (-disp and -d, -off and -o, -time and -tran). A word that is not its
// option's own word or a beginning of it (-colors, read as -comment) is
// still read so, with a warning that says how. The options added later
// (-u, -p, -j, -q, -h) take only beginnings of their own words. The walk
// checks every value and the place of the output option before the run
// starts, so a mistake costs no file.
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>

#include <strings.h>

#include "base/log.h"
#include "cli/messages.h"

namespace flipreel {

namespace {

// The disposal words of the disposal option, by method number.
constexpr const char* kDisposalWords[] = {"none", "not", "back", "prev"};

// The methods of the dithering option, by word.
struct DitherWord {
    const char* word;
    Dither dither;
};
constexpr DitherWord kDitherWords[] = {
    {"none", Dither::kNone}, {"ordered", Dither::kOrdered}, {"noise", Dither::kBlueNoise}};

// Debug traces of the transparency option name its mode by these numbers.
constexpr int kTraceModeNone = 1;
constexpr int kTraceModeColor = 2;
constexpr int kTraceModeIndex = 3;

constexpr int kMaxByteValue = 255;
constexpr int kMaxWordValue = 65535;
// The most --memory takes: 1 TiB, in MiB.
constexpr int kMaxMemoryMiB = 1 << 20;

// Digits in "#rrggbb".
constexpr size_t kHexColorDigits = 6;

bool StartsWith(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

// Whether word is own or a beginning of it.
bool PrefixOf(const char* word, const char* own) {
    const size_t length = std::strlen(word);
    return length > 0 && length <= std::strlen(own) && std::strncmp(word, own, length) == 0;
}

// What a user of another tool may have meant by an option word that flipreel
// reads as another option; empty when the word suggests nothing.
std::string Hint(const char* arg) {
    const char* word = arg + 1;
    struct Meant {
        const char* start;
        const char* hint;
    };
    static constexpr Meant kMeant[] = {
        {"col", kHintColors}, {"crop", kHintCrop},       {"loss", kHintLossy},   {"del", kHintDelay},
        {"vers", kHintVersion}, {"opt", kHintOptimize}, {"lis", kHintListFile},
    };
    for (const Meant& meant : kMeant) {
        if (StartsWith(word, meant.start)) return meant.hint;
    }
    // A file name that begins with a dash.
    if (std::strpbrk(word, "./") != nullptr) return Format(kHintFileName, ShownName(arg).c_str());
    return {};
}

// A whole decimal number: an optional '+' and digits, nothing else.
bool IsWholeNumber(const char* text) {
    if (*text == '+') ++text;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// Whether text begins with a digit, or a sign and a digit.
bool BeginsAsNumber(const char* text) {
    if (*text == '+' || *text == '-') ++text;
    return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}

// The value of a whole decimal number from 0 to max; false for anything else.
bool WholeNumberUpTo(const char* text, int max, int& value) {
    if (!IsWholeNumber(text)) return false;
    if (*text == '+') ++text;
    long long number = 0;
    for (; *text != '\0'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > max) return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Reads an optionally signed decimal number at text after skipping white
// space, as scanf's %d does; the value is clamped to the int range. Answers
// false, moving nothing, when no digit follows.
bool ScanDecimal(const char*& text, int& value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) signedValue = INT_MAX;
    if (signedValue < INT_MIN) signedValue = INT_MIN;
    value = static_cast<int>(signedValue);
    text = p;
    return true;
}

bool IsHexColor(const char* text) {
    if (text[0] != '#' || std::strlen(text + 1) != kHexColorDigits) return false;
    for (size_t i = 1; i <= kHexColorDigits; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

int HexByte(const char* two) {
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    return digit(two[0]) * 16 + digit(two[1]);
}

// The disposal method a word names: one of the words, in any case, or its
// number.
std::optional<Disposal> DisposalMethod(const char* word) {
    for (int method = 0; method < 4; ++method) {
        if (strcasecmp(word, kDisposalWords[method]) == 0) return static_cast<Disposal>(method);
        if (word[0] == '0' + method && word[1] == '\0') return static_cast<Disposal>(method);
    }
    return std::nullopt;
}

int TraceMode(Transparency::Mode mode) {
    switch (mode) {
    case Transparency::Mode::kColor:
        return kTraceModeColor;
    case Transparency::Mode::kIndex:
        return kTraceModeIndex;
    default:
        return kTraceModeNone;
    }
}

// The walk's state between arguments.
class Walk {
public:
    Walk(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ParsedCommandLine Run() {
        if (argc_ <= 1) {
            result_.commandLine.action = CommandLine::Action::kUsage;
            return result_;
        }
        for (cursor_ = 1; cursor_ < argc_ && !result_.error && !done_; ++cursor_) Argument(argv_[cursor_]);
        return result_;
    }

private:
    CommandLine& commandLine() { return result_.commandLine; }

    void Fail(std::string message, bool showUsage = true) {
        result_.error = CommandLineError{std::move(message), showUsage};
    }

    // The value after the option at the cursor, consumed; null (and the
    // walk fails) when the arguments end.
    const char* Value() {
        if (cursor_ + 1 >= argc_) {
            Fail(Format(kMsgMissingValue, ShownName(argv_[cursor_]).c_str()));
            return nullptr;
        }
        return argv_[++cursor_];
    }

    void Input(Step::Kind kind, const char* name) {
        Step step;
        step.kind = kind;
        step.name = name;
        step.traces = std::move(traces_);
        step.frame = frame_;
        commandLine().steps.push_back(std::move(step));
        if (firstInput_.empty()) {
            // The options of the whole animation act only before the first
            // input.
            firstInput_ = name;
            commandLine().loopCount = loopCount_;
            commandLine().background = background_;
        }
        // An offset moves the next file, or every file of the next list.
        frame_.offsetX = 0;
        frame_.offsetY = 0;
    }

    void Argument(const char* arg) {
        traces_.clear();
        if (frame_.debugLevel > 0) traces_ = Format(kMsgOption, ShownName(arg).c_str());
        if (std::strcmp(arg, "-") == 0) {
            // Standard input, a stream of PNG frames, as other tools read
            // "-" (after -- too); a file of that name is ./-.
            Input(Step::Kind::kStream, arg);
            return;
        }
        if (endOfOptions_ || (arg[0] != '-' && arg[0] != '+')) {
            Input(Step::Kind::kFile, arg);
            return;
        }
        if (std::strcmp(arg, "--") == 0) {
            // Every later argument is a file name, even one that begins
            // with a sign.
            endOfOptions_ = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            commandLine().action = CommandLine::Action::kHelp;
            done_ = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            commandLine().action = CommandLine::Action::kVersion;
            done_ = true;
        } else if (std::strcmp(arg, "--dither") == 0) {
            DitherMethod(arg);
        } else if (std::strcmp(arg, "--memory") == 0) {
            // A word of its own: every word that begins with -m is -minimize.
            int value = 0;
            Number(arg, kMaxMemoryMiB, value, 1);
            commandLine().memoryMiB = value;
        } else {
            Option(arg);
        }
        if (!traces_.empty() && !result_.error) {
            Step step;
            step.traces = std::move(traces_);
            commandLine().steps.push_back(std::move(step));
        }
    }

    // The modes go one way: -m after -u leaves patches on.
    void Raise(FrameMode mode) { frame_.mode = std::max(frame_.mode, mode); }

    void Number(const char* option, int max, int& value, int min = 0) {
        const char* text = Value();
        if (text == nullptr) return;
        if (!WholeNumberUpTo(text, max, value) || value < min) {
            Fail(Format(kMsgBadNumber, option, min, max, ShownText(text).c_str()));
        }
    }

    // Warns when the word after the sign is not own or a beginning of it:
    // the option was read as shown, and did what detail says.
    void Misread(const char* arg, const char* own, const char* shown, const std::string& detail = {}) {
        if (result_.error || PrefixOf(arg + 1, own)) return;
        result_.warnings += Format(kMsgMisread, ShownName(arg).c_str(), shown, detail.c_str(), Hint(arg).c_str());
    }

    // An option added to the original letters: only its own word or a
    // beginning of it selects it.
    bool Own(const char* arg, const char* own) {
        if (PrefixOf(arg + 1, own)) return true;
        Fail(Format(kMsgUnknownOption, ShownName(arg).c_str()));
        return false;
    }

    void Option(const char* arg) {
        const char* word = arg + 1;
        const bool verbose = frame_.verbose > 0;
        int value = 0;
        switch (word[0]) {
        case 'b':
            Number(arg, kMaxByteValue, value);
            background_ = static_cast<uint8_t>(value);
            Misread(arg, "background", "-background", Format(kMisreadBackground, value));
            break;
        case 'c':
            if (const char* text = Value()) {
                commandLine().comment = text;
                Misread(arg, "comment", "-comment", Format(kMisreadComment, ShownText(text).c_str()));
            }
            break;
        case 'd':
            if (StartsWith(word, "disp")) {
                if (const char* method = Value()) {
                    std::optional<Disposal> disposal = DisposalMethod(method);
                    if (!disposal) {
                        Fail(Format(kMsgBadDisposal, arg, ShownText(method).c_str()));
                        return;
                    }
                    frame_.disposal = *disposal;
                    if (verbose) {
                        traces_ += Format(kMsgDisposal, ShownText(method).c_str(), static_cast<int>(frame_.disposal));
                    }
                    Misread(arg, "dispose", "-dispose",
                            Format(kMisreadDisposal, kDisposalWords[static_cast<int>(*disposal)]));
                }
            } else {
                frame_.debugLevel++;
                traces_ += Format(kMsgDebugLevel, frame_.debugLevel);
                Misread(arg, "debug", "-debug", Format(kMisreadDebug, frame_.debugLevel));
            }
            break;
        case 'g':
            Raise(FrameMode::kRemap);
            if (verbose) traces_ += kMsgGlobmap;
            Misread(arg, "globmap", "-globmap");
            break;
        case 'h':
            if (Own(arg, "help")) {
                commandLine().action = CommandLine::Action::kHelp;
                done_ = true;
            }
            break;
        case 'i':
            if (const char* list = Value()) {
                Input(Step::Kind::kList, list);
                Misread(arg, "input", "-i", Format(kMisreadList, ShownText(list).c_str()));
            }
            break;
        case 'j':
            // The count may be joined to the letter, as make takes it: -j2.
            // What follows the letter is then the count, when it begins as
            // a number does (-j2x, -j-3 are bad counts).
            if (BeginsAsNumber(word + 1)) {
                if (!WholeNumberUpTo(word + 1, kMaxThreads, value) || value < 1) {
                    Fail(Format(kMsgBadNumber, "-j", 1, kMaxThreads, ShownText(word + 1).c_str()));
                }
            } else if (Own(arg, "jobs")) {
                Number(arg, kMaxThreads, value, 1);
            }
            commandLine().threads = value;
            break;
        case 'l':
            Loop(arg);
            break;
        case 'm':
            Raise(FrameMode::kMinimize);
            if (verbose) traces_ += kMsgMinimize;
            Misread(arg, "minimize", "-minimize");
            break;
        case 'o':
            if (StartsWith(word, "off")) {
                if (const char* text = Value()) {
                    Offsets(text);
                    Misread(arg, "offset", "-offset", Format(kMisreadOffset, frame_.offsetX, frame_.offsetY));
                }
            } else if (const char* name = Value()) {
                Output(arg, name);
                Misread(arg, "output", "-output", Format(kMisreadOutput, ShownText(name).c_str()));
                if (!PrefixOf(word, "output")) commandLine().outputMisreadFrom = arg;
            }
            break;
        case 'p':
            if (!Own(arg, "palette")) break;
            commandLine().sharedPalette = true;
            if (verbose) traces_ += kMsgSharedPalette;
            break;
        case 'q':
            if (!Own(arg, "quiet")) break;
            commandLine().quiet = true;
            result_.quiet = true;
            break;
        case 't':
            if (std::strcmp(word, "time") == 0) {
                Number(arg, kMaxWordValue, value);
                frame_.delay = static_cast<uint16_t>(value);
            } else if (StartsWith(word, "tran")) {
                if (const char* text = Value()) {
                    Transparent(arg, text);
                    Misread(arg, "transparent", "-transparent", Format(kMisreadTransparent, ShownText(text).c_str()));
                }
            } else {
                Fail(Format(kMsgUnknownOption, ShownName(arg).c_str()));
            }
            break;
        case 'u':
            if (!Own(arg, "u")) break;
            Raise(FrameMode::kPatches);
            if (verbose) traces_ += kMsgTransparentUnchanged;
            break;
        case 'v':
            frame_.verbose++;
            traces_ += Format(kMsgVerbose, frame_.debugLevel);
            Misread(arg, "verbose", "-verbose");
            break;
        default:
            Fail(Format(kMsgUnknownOption, ShownName(arg).c_str()));
            break;
        }
    }

    void DitherMethod(const char* arg) {
        const char* text = Value();
        if (text == nullptr) return;
        for (const DitherWord& method : kDitherWords) {
            if (std::strcmp(text, method.word) == 0) {
                frame_.dither = method.dither;
                return;
            }
        }
        Fail(Format(kMsgBadDither, arg, ShownText(text).c_str()));
    }

    void Loop(const char* arg) {
        const char* word = arg + 1;
        int count = 0;
        bool taken = false;  // a count was given
        // A count joined to the word, as other tools write it (-loop=3,
        // -loopcount=3, -l3), is the count the user meant.
        const size_t letters = std::strcspn(word, "=0123456789");
        const char* joined = word[letters] == '=' ? word + letters + 1 : word + letters;
        if (word[letters] != '\0' && IsWholeNumber(joined) &&
            PrefixOf(std::string(word, letters).c_str(), "loopcount")) {
            if (!WholeNumberUpTo(joined, kMaxWordValue, count)) {
                Fail(Format(kMsgBadNumber, "-loop", 0, kMaxWordValue, ShownText(joined).c_str()));
                return;
            }
            taken = true;
            result_.warnings +=
                Format(kMsgMisread, ShownName(arg).c_str(), "-loop", Format(kMisreadLoopCount, count).c_str(), "");
        } else if (cursor_ + 1 < argc_ && IsWholeNumber(argv_[cursor_ + 1])) {
            // The count is optional: the next argument is taken as the count
            // only when it is a number, so "-loop a.gif" loops for ever over
            // a.gif.
            Number(arg, kMaxWordValue, count);
            taken = true;
            Misread(arg, "loop", "-loop", Format(kMisreadLoopCount, count));
        } else {
            Misread(arg, "loop", "-loop", kMisreadLoopForEver);
        }
        if (frame_.verbose > 0) {
            if (!taken) traces_ += kMsgLoopEnabled;
            else traces_ += count != 0 ? Format(kMsgLoopTimes, count) : Format(kMsgLoopCount, count);
        }
        loopCount_ = static_cast<uint16_t>(count);
    }

    void Offsets(const char* text) {
        // Two numbers separated by exactly one character of any kind: "10,20",
        // "10x20", "10 20", "5:-3".
        const char* p = text;
        int x = 0, y = 0;
        int fields = 0;
        if (ScanDecimal(p, x)) {
            fields = 1;
            if (*p != '\0') {
                ++p;
                fields = 2;
                if (ScanDecimal(p, y)) fields = 3;
            }
        }
        // Nothing may follow the second number: "10,20abc" is a slip.
        if (fields < 3 || *p != '\0') {
            Fail(Format(kMsgOffsetString, ShownText(text).c_str(), fields) + kMsgBadOffsets, false);
            return;
        }
        frame_.offsetX = x;
        frame_.offsetY = y;
        if (frame_.debugLevel > 1) traces_ += Format(kMsgOffsetSet, x, y);
    }

    void Output(const char* arg, const char* name) {
        if (!firstInput_.empty()) {
            Fail(Format(kMsgOutputAfterInput, arg, ShownName(firstInput_).c_str()));
        } else if (commandLine().output) {
            Fail(Format(kMsgSecondOutput, ShownName(*commandLine().output).c_str(), ShownName(name).c_str()));
        } else if (name[0] == '\0') {
            Fail(kMsgEmptyOutputName);
        } else if (name[0] == '-' && name[1] != '\0') {
            Fail(Format(kMsgOutputLooksLikeOption, ShownName(name).c_str(), ShownName(name).c_str()));
        } else {
            commandLine().output = name;
        }
    }

    void Transparent(const char* arg, const char* text) {
        Transparency& transparency = frame_.transparency;
        int index = 0;
        if (text[0] == '#') {
            if (frame_.verbose > 0) traces_ += Format(kMsgTransString, ShownText(text + 1).c_str());
            if (!IsHexColor(text)) {
                Fail(Format(kMsgBadTransparency, arg, ShownText(text).c_str()));
                return;
            }
            transparency.mode = Transparency::Mode::kColor;
            transparency.color = Rgb{static_cast<uint8_t>(HexByte(text + 1)), static_cast<uint8_t>(HexByte(text + 3)),
                                     static_cast<uint8_t>(HexByte(text + 5))};
            const Rgb& c = transparency.color;
            if (frame_.debugLevel > 0) traces_ += Format(kMsgTransRgb, c.red, c.green, c.blue, c.red, c.green, c.blue);
        } else if (WholeNumberUpTo(text, kMaxByteValue, index)) {
            transparency.mode = Transparency::Mode::kIndex;
            transparency.index = static_cast<uint8_t>(index);
        } else {
            Fail(Format(kMsgBadTransparency, arg, ShownText(text).c_str()));
            return;
        }
        if (frame_.debugLevel > 0) traces_ += Format(kMsgCalcTrans, TraceMode(transparency.mode));
    }

    const int argc_;
    const char* const* argv_;
    int cursor_ = 1;
    bool endOfOptions_ = false;
    bool done_ = false;
    FrameOptions frame_;                 // the options of the frames named next
    std::optional<uint16_t> loopCount_;  // and of the animation, until the first input
    std::optional<uint8_t> background_;
    std::string traces_;      // what the current argument prints
    std::string firstInput_;  // the first file or list named
    ParsedCommandLine result_;
};

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) { return Walk(argc, argv).Run(); }

std::string UsageText() { return Format(kUsageFormat, kUsageLine1, kUsageLine2, kUsageLine3) + kUsageSeeHelp; }

std::string HelpText() { return Format(kUsageFormat, kUsageLine1, kUsageLine2, kUsageLine3) + kHelpOptions; }

}  // namespace flipreel
