// Assembling the animation: each input becomes one frame. Its logical screen
// is read (and, for the first input, written), the blocks up to its first
// image are skipped, and the image is passed through byte for byte or
// decoded, remapped, cropped and encoded again. Only the first image of an
// input is used.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "flipreel/flipreel.h"
#include "gif/pipeline.h"

namespace flipreel {

struct Animation::State {
    OutStream output;
    MessageSink messages;
    int frames = 0;
    FirstFile first;
    PreviousFrame previous;
};

namespace {

Status WriteStatus(const OutStream& output) {
    if (output.error == 0) return {};
    return ErrorF(kMsgWriteError, std::strerror(output.error));
}

// The lowest index of table that holds color, if any.
std::optional<int> LowestIndexOf(const ColorTable& table, const Rgb& color, const Log& log) {
    for (int i = 0; i < table.size(); ++i) {
        const Rgb& entry = table.entries[i];
        if (entry == color) {
            if (log.debugLevel > 1) log.Print(kMsgTransMatch, i);
            return i;
        }
        if (log.debugLevel > 1) log.Print(kMsgNoTransp, entry.red, entry.green, entry.blue);
    }
    return std::nullopt;
}

// A screen whose global table is palette (padded with its last colour to a
// size the format can hold).
LogicalScreen WithGlobalTable(const LogicalScreen& screen, const std::vector<Rgb>& palette) {
    LogicalScreen result = screen;
    ColorTable& table = result.globalTable;
    table.sizeField = 0;
    while (table.size() < static_cast<int>(palette.size()) && table.size() < kMaxColors) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        table.entries[i] = palette[std::min(static_cast<size_t>(i), palette.size() - 1)];
    }
    result.hasGlobalTable = true;
    uint8_t& packed = result.descriptor[4];
    packed = static_cast<uint8_t>((packed & kColorResolutionMask) | kGlobalTableFlag | table.sizeField);
    return result;
}

// The image's place on the screen with the offsets added; positions are
// 16-bit on the wire, so one moved off 0..65535 cannot be written.
Status PlaceImage(const ImageDescriptor& image, const Settings& settings, const std::string& input, Rect& rect) {
    int64_t left = int64_t{image.rect.left} + settings.offsetX;
    int64_t top = int64_t{image.rect.top} + settings.offsetY;
    if (left < 0 || left > kMaxPosition || top < 0 || top > kMaxPosition) {
        return Error{Format(kMsgPositionOutOfRange, static_cast<long long>(left), static_cast<long long>(top),
                            image.rect.left, image.rect.top, settings.offsetX, settings.offsetY),
                     input};
    }
    rect = Rect{static_cast<int>(left), static_cast<int>(top), image.rect.width, image.rect.height};
    return {};
}

Status AddInput(Animation::State& state, InStream& input, const std::string& name, const Settings& settings) {
    const Log log{settings.verbose, settings.debugLevel, &state.messages};
    const bool firstFile = state.frames == 0;
    OutStream& output = state.output;

    LogicalScreen screen = ReadLogicalScreen(input);
    if (!IsGifSignature(screen.signature)) return ErrorF(kMsgNotGif, ShownName(name).c_str());
    uint8_t background = screen.background;
    // The output's screen: the first file's, with a shared palette in place
    // of its global table when one was built.
    const LogicalScreen outputScreen = settings.palette.empty() ? screen : WithGlobalTable(screen, settings.palette);
    if (firstFile) {
        if (settings.verbose > 0) log.Print("%s", kMsgFirstTime);
        if (settings.background) background = *settings.background;
        WriteLogicalScreen(output, outputScreen, background);
    }
    if (settings.verbose > 0) {
        log.Print(kMsgScreen, state.frames, screen.width, screen.height, screen.globalTable.size(),
                  screen.hasGlobalTable ? kGlobalTableFlag : 0, screen.colorResolution, background,
                  screen.globalTable.sizeField);
    }
    if (firstFile && outputScreen.hasGlobalTable && settings.transparency.mode == Transparency::Mode::kColor) {
        // A transparent colour given as RGB is looked for in the output's
        // global table; the lowest matching index wins.
        if (std::optional<int> index = LowestIndexOf(outputScreen.globalTable, settings.transparency.color, log)) {
            state.first.transparentColor = settings.transparency.color;
            state.first.transparentIndex = static_cast<uint8_t>(*index);
        }
    }

    ImageIntro intro;
    Status status = SkipToImageSeparator(input, intro);
    if (!status.ok()) return Error{status.error().message, name};
    if (firstFile) {
        state.first.screenWidth = screen.width;
        state.first.screenHeight = screen.height;
        state.first.hasGlobalTable = outputScreen.hasGlobalTable;
        state.first.globalTable = outputScreen.globalTable;
        if (settings.loopCount) {
            WriteLoopExtension(output, *settings.loopCount);
            if (settings.verbose > 0) log.Print("%s", kMsgWroteLoop);
        }
    }

    ImageDescriptor image = ReadImageDescriptor(input);
    FramePlan plan;
    plan.number = state.frames;
    plan.input = name;
    plan.interlaced = image.interlaced;
    plan.inputTransparent = intro.transparentIndex;
    status = PlaceImage(image, settings, name, plan.rect);
    if (!status.ok()) return status;
    const Rect& r = plan.rect;
    if (int64_t{r.left} + r.width > state.first.screenWidth || int64_t{r.top} + r.height > state.first.screenHeight) {
        log.Print(kMsgBeyondScreen, ShownName(name).c_str(), r.width, r.height, r.left, r.top, state.first.screenWidth,
                  state.first.screenHeight);
    }
    if (settings.verbose > 0) {
        log.Print(kMsgImage, plan.rect.width, plan.rect.height, image.localTable.size(), plan.rect.left,
                  plan.rect.top, image.hasLocalTable ? kLocalTableFlag : 0, image.interlaced ? kInterlaceFlag : 0,
                  image.localTable.sizeField);
    }
    if (image.hasLocalTable) {
        if (settings.debugLevel > 0) log.Print(kMsgTransferMap, screen.globalTable.size());
        plan.hasColors = true;
        plan.colors = image.localTable;
    } else {
        // An image without a table of its own uses its file's global table;
        // with neither, its indices name no colours of the file, and the
        // frame shows the output's global table.
        plan.hasColors = screen.hasGlobalTable;
        plan.colors = screen.globalTable;
    }
    // The frame needs no table of its own when its colours are exactly the
    // first file's global table, which the output carries.
    plan.needsLocalTable =
        plan.hasColors && !(state.first.hasGlobalTable && SameColors(plan.colors, state.first.globalTable));

    if (settings.minimize || (settings.globmap && plan.needsLocalTable)) {
        status = ReencodeFrame(input, output, plan, settings, state.first, state.previous, log);
    } else {
        WritePlannedHeader(output, plan, settings, state.first, log);
        status = CopyImageData(input, output);
        if (!status.ok()) status = Error{status.error().message, name};
    }
    if (!status.ok()) return status;
    ++state.frames;
    if (AnotherImageFollows(input)) log.Print(kMsgMoreImages, ShownName(name).c_str());
    return WriteStatus(output);
}

}  // namespace

FrameHeader PlanHeader(const FramePlan& plan, const Settings& settings, const FirstFile& first, const Log* log) {
    FrameHeader header;
    header.control.disposal = settings.disposal;
    header.control.delay = settings.delay;
    header.rect = plan.rect;
    header.interlaced = plan.interlaced;
    header.tableSizeField = plan.colors.sizeField;

    bool localTable = plan.needsLocalTable;
    const Transparency& transparency = settings.transparency;
    const bool byColor = transparency.mode == Transparency::Mode::kColor;
    const bool foundInFirstTable = byColor && first.transparentColor && *first.transparentColor == transparency.color;
    if (plan.remappedTransparent) {
        // Remapped with its transparent pixels: they went to this index.
        header.control.transparentIndex = *plan.remappedTransparent;
        header.control.transparent = true;
    } else if (byColor && plan.hasColors && (localTable || !foundInFirstTable)) {
        // A colour given as RGB is looked for in the table of a frame that
        // carries its own, and in the frame's table when the first file's
        // global table lacks it (the frame must then carry its table); of
        // several equal entries the lowest is taken.
        localTable = true;
        for (int i = plan.colors.size() - 1; i >= 0; --i) {
            if (plan.colors.entries[i] == transparency.color) {
                header.control.transparentIndex = static_cast<uint8_t>(i);
                header.control.transparent = true;
                if (log != nullptr && settings.debugLevel > 0) log->Print(kMsgTransMatch, i);
            }
        }
    } else if (transparency.mode == Transparency::Mode::kIndex) {
        header.control.transparentIndex = transparency.index;
        header.control.transparent = true;
    } else if (foundInFirstTable) {
        header.control.transparentIndex = first.transparentIndex;
        header.control.transparent = true;
    } else if (transparency.mode == Transparency::Mode::kNone && plan.inputTransparent) {
        // Asked for nothing, the frame keeps the transparency it came with.
        header.control.transparentIndex = *plan.inputTransparent;
        header.control.transparent = true;
    }
    if (localTable) header.localTable = &plan.colors;
    return header;
}

void WritePlannedHeader(OutStream& output, const FramePlan& plan, const Settings& settings, const FirstFile& first,
                        const Log& log) {
    const FrameHeader header = PlanHeader(plan, settings, first, &log);
    WriteFrameHeader(output, header);
    if (settings.debugLevel > 0) {
        log.Print(kMsgGcl, settings.delay);
        if (GraphicControlPacked(header.control) != 0) log.Print(kMsgGclTransparent, header.control.transparentIndex);
        log.Print("\n");
    }
    if (header.localTable != nullptr && settings.verbose > 0) {
        log.Print(kMsgLocalMap, plan.colors.size(), plan.number);
    }
}

Animation::Animation(std::FILE* output, MessageSink messages) : state_(new State) {
    StreamAttach(state_->output, output);
    state_->messages = std::move(messages);
}

Animation::Animation(std::vector<uint8_t>& output, MessageSink messages) : state_(new State) {
    StreamAttachMemory(state_->output, output);
    state_->messages = std::move(messages);
}

Animation::~Animation() = default;

Status OpenInput(const std::string& path, InStream& input) {
    if (!StreamOpenRead(input, path.c_str())) {
        return ErrorF(kMsgCantOpenRead, ShownName(path).c_str(), std::strerror(errno));
    }
    struct stat info;
    if (fstat(fileno(input.file), &info) == 0 && S_ISDIR(info.st_mode)) {
        StreamClose(input);
        return ErrorF(kMsgIsDirectory, ShownName(path).c_str());
    }
    return {};
}

Status CloseInput(InStream& input, const std::string& path, Status status) {
    // A read error looks like the end of the file to the readers; it is what
    // went wrong, whatever they made of it.
    if (input.readError != 0) status = ErrorF(kMsgReadError, ShownName(path).c_str(), std::strerror(input.readError));
    StreamClose(input);
    return status;
}

Status Animation::AddFile(const std::string& path, const Settings& settings) {
    InStream input;
    Status status = OpenInput(path, input);
    if (!status.ok()) return status;
    return CloseInput(input, path, AddInput(*state_, input, path, settings));
}

Status Animation::AddMemory(const uint8_t* data, size_t size, const std::string& name, const Settings& settings) {
    InStream input;
    StreamAttachMemory(input, data, size);
    return AddInput(*state_, input, name, settings);
}

Status Animation::Finish(const std::optional<std::string>& comment) {
    if (state_->frames == 0) return Error{kMsgNoFrames};
    const Log log{0, 0, &state_->messages};
    OutStream& output = state_->output;
    std::string text = comment ? *comment : DefaultComment(state_->frames);
    if (text.size() > kMaxCommentLength) {
        log.Print("%s", kMsgCommentTooLong);
    } else if (!text.empty()) {
        WriteComment(output, text);
    }
    StreamPutByte(output, kTrailer);
    StreamFlush(output);
    if (output.error == 0 && output.file != nullptr && std::fflush(output.file) != 0) {
        output.error = errno != 0 ? errno : EIO;
    }
    return WriteStatus(output);
}

void Animation::FlushWritten() {
    StreamFlush(state_->output);
    if (state_->output.file != nullptr) std::fflush(state_->output.file);
}

int Animation::frames() const { return state_->frames; }

std::string Animation::DefaultComment(int frames) {
    return Format(kDefaultCommentFormat, kVersion, frames, frames == 1 ? "image" : "images");
}

}  // namespace flipreel
