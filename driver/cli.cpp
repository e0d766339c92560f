// The argument walk: options change the run state for the files that follow
// them, and every file name goes straight to the input file pipeline, so the
// animation grows while the arguments are read.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/run_state.h"
#include "gif/format.h"
#include "gif/gif.h"

namespace {

constexpr int kCommentBufferSize = 256;

// The comment written at the end: the last comment option's text, or the
// default comment made when the run ends.
char defaultComment[kCommentBufferSize];
const char* comment = defaultComment;

// The disposal words of the disposal option, by method number.
constexpr const char* kDisposalWords[] = {"none", "not", "back", "prev"};

bool StartsWith(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

// Reads an optionally signed decimal number at *text after skipping white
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

// The decimal value of an option's argument: leading blanks skipped, an
// optional sign, digits up to the first other character; 0 without digits.
int DecimalValue(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    int value = 0;
    return ScanDecimal(text, value) ? value : 0;
}

void AddFile(OutStream& output, const char* name) {
    GifAddInputFile(output, name, run.files == 0 ? 1 : 0);
    run.files++;
}

// Every file named in a list file, one name per line. A line is taken whole;
// the line end (LF, or CR LF from files written on Windows) is not part of
// the name, and empty lines are skipped.
void ReadListFile(OutStream& output, const char* listName) {
    std::FILE* list = std::fopen(listName, "r");
    if (list == nullptr) {
        Message(kMsgCannotReadList, listName);
        return;
    }
    std::string line;
    bool more = true;
    while (more) {
        line.clear();
        int c;
        while ((c = std::getc(list)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        more = c != EOF;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) AddFile(output, line.c_str());
    }
    std::fclose(list);
    run.offsetX = 0;
    run.offsetY = 0;
}

int DisposalMethod(const char* word) {
    for (int method = 0; method < 4; ++method) {
        if (std::strcmp(word, kDisposalWords[method]) == 0) return method;
    }
    return 0;
}

// The argument after the option at cursor; a missing value is a malformed
// command line.
const char* ValueAfter(int argc, char** argv, int cursor) {
    if (cursor + 1 >= argc) {
        Message(kMsgMissingValue, argv[cursor]);
        PrintUsage(EXIT_FAILURE);
    }
    return argv[cursor + 1];
}

void WriteDefaultComment() {
    std::snprintf(defaultComment, sizeof defaultComment, kDefaultCommentFormat, kVersion, run.files,
                  run.files == 1 ? "image" : "images");
}

}  // namespace

void ParseTransparency(const char* text) {
    if (text[0] != '#') {
        run.CalcTrans = kTransIndex;
        run.transIndex = static_cast<uint8_t>(DecimalValue(text) & 0xFF);
        run.transFound = 1;
    } else {
        const char* hex = text + 1;
        if (run.verbose > 0) Message(kMsgTransString, hex);
        unsigned red = 0, green = 0, blue = 0;
        if (std::sscanf(hex, "%2x%2x%2x", &red, &green, &blue) == 3) {
            run.transRGB = Rgb{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)};
            run.CalcTrans = kTransRgb;
            run.transFound = 0;
            if (run.debugLevel > 0) Message(kMsgTransRgb, red, green, blue, red, green, blue);
        }
    }
    if (run.debugLevel > 0) Message(kMsgCalcTrans, run.CalcTrans);
}

void ParseOffsets(const char* text) {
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
    if (fields < 3) {
        Message(kMsgOffsetString, text, fields);
        FatalError(kMsgBadOffsets);
    }
    run.offsetX = x;
    run.offsetY = y;
    if (run.debugLevel > 1) Message(kMsgOffsetSet, x, y);
}

void RunMain(int argc, char** argv) {
    Message(kBannerFormat, kVersion);
    comment = defaultComment;
    if (argc <= 1) PrintUsage(EXIT_SUCCESS);

    run.CalcTrans = kTransNone;
    run.transFound = 0;
    run.delay = 10;
    run.offsetX = 0;
    run.offsetY = 0;
    run.disposal = 0;
    OutStream* output = &OutputStandard();

    int cursor = 1;
    while (cursor < argc) {
        const char* arg = argv[cursor];
        if (run.debugLevel > 0) Message(kMsgOption, arg);
        if (arg[0] != '-' && arg[0] != '+') {
            AddFile(*output, arg);
            run.offsetX = 0;
            run.offsetY = 0;
            cursor++;
            continue;
        }
        if (std::strcmp(arg, "--help") == 0) PrintUsage(EXIT_SUCCESS);
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs(kVersionText, stdout);
            OutputCommitAll();
            ExitProcess(EXIT_SUCCESS);
        }

        const char* word = arg + 1;
        int takes = 0;
        switch (word[0]) {
        case 'b':
            run.bkgndOverride = DecimalValue(ValueAfter(argc, argv, cursor)) | 0x100;
            takes = 1;
            break;
        case 'c':
            comment = ValueAfter(argc, argv, cursor);
            takes = 1;
            break;
        case 'd':
            if (StartsWith(word, "disp")) {
                const char* method = ValueAfter(argc, argv, cursor);
                run.disposal = static_cast<uint16_t>(DisposalMethod(method));
                if (run.verbose > 0) Message(kMsgDisposal, method, run.disposal);
                takes = 1;
            } else {
                run.debugLevel++;
                Message(kMsgDebugLevel, run.debugLevel);
            }
            break;
        case 'g':
            run.globmap++;
            if (run.verbose > 0) Message(kMsgGlobmap);
            break;
        case 'i':
            ReadListFile(*output, ValueAfter(argc, argv, cursor));
            takes = 1;
            break;
        case 'l':
            run.loopWanted = 1;
            if (cursor + 1 >= argc || argv[cursor + 1][0] == '-') {
                // No count follows (another option, or nothing): loop forever.
                run.loopCount = 0;
                if (run.verbose > 0) Message(kMsgLoopEnabled);
            } else {
                run.loopCount = DecimalValue(argv[cursor + 1]);
                takes = 1;
                if (run.verbose > 0) {
                    if (run.loopCount != 0) Message(kMsgLoopTimes, run.loopCount);
                    else Message(kMsgLoopCount, run.loopCount);
                }
            }
            break;
        case 'm':
            run.minimize++;
            run.globmap++;
            if (run.verbose > 0) Message(kMsgMinimize);
            break;
        case 'o':
            if (StartsWith(word, "off")) {
                ParseOffsets(ValueAfter(argc, argv, cursor));
            } else {
                output = &OutputOpenFile(ValueAfter(argc, argv, cursor));
            }
            takes = 1;
            break;
        case 't':
            if (std::strcmp(word, "time") == 0) {
                run.delay = DecimalValue(ValueAfter(argc, argv, cursor));
                takes = 1;
            } else if (StartsWith(word, "tran")) {
                ParseTransparency(ValueAfter(argc, argv, cursor));
                takes = 1;
            }
            // Any other word beginning with t is skipped.
            break;
        case 'v':
            run.verbose++;
            Message(kMsgVerbose, run.debugLevel);
            break;
        default:
            PrintUsage(EXIT_FAILURE);
        }
        cursor += 1 + takes;
    }

    if (run.files > 0) {
        WriteDefaultComment();
        GifComment(*output, comment);
    }
    StreamPutByte(*output, kTrailer);
    OutputCommitAll();
    Message(kMsgProcessed, run.files);
    ExitProcess(EXIT_SUCCESS);
}
