// The start of every GIF file: signature, logical screen descriptor and
// global colour table. The first file's are copied to the output, which thus
// opens with them; later files' are read and dropped.
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "gif/messages.h"
#include "gif/blocks.h"

namespace flipreel {

namespace {

// Reads a colour table of ColorCount(sizeField) entries; entries cut short by
// the end of the input read as zeros.
ColorTable ReadColorTable(InStream& input, int sizeField) {
    ColorTable table;
    table.sizeField = sizeField;
    uint8_t bytes[3 * kMaxColors] = {};
    StreamRead(input, bytes, 3 * static_cast<size_t>(table.size()));
    for (int i = 0; i < table.size(); ++i) table.entries[i] = Rgb{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return table;
}

}  // namespace

bool SameColors(const ColorTable& a, const ColorTable& b) {
    if (a.sizeField != b.sizeField) return false;
    for (int i = a.size() - 1; i >= 0; --i) {
        if (a.entries[i] != b.entries[i]) return false;
    }
    return true;
}

void WriteColorTable(OutStream& output, const ColorTable& table) {
    uint8_t bytes[3 * kMaxColors];
    for (int i = 0; i < table.size(); ++i) {
        bytes[3 * i] = table.entries[i].red;
        bytes[3 * i + 1] = table.entries[i].green;
        bytes[3 * i + 2] = table.entries[i].blue;
    }
    StreamWrite(output, bytes, 3 * static_cast<size_t>(table.size()));
}

bool IsGifSignature(const uint8_t (&signature)[kSignatureSize]) {
    return std::memcmp(signature, "GIF87a", kSignatureSize) == 0 || std::memcmp(signature, "GIF89a", kSignatureSize) == 0;
}

Error NotGifError(const uint8_t (&signature)[kSignatureSize], const std::string& name) {
    // "GIF", two digits of the year, a letter: the form of every version.
    constexpr size_t kTagSize = 3;
    const auto digit = [&](size_t i) { return std::isdigit(signature[i]) != 0; };
    const bool otherVersion = std::memcmp(signature, "GIF", kTagSize) == 0 && digit(kTagSize) && digit(kTagSize + 1) &&
                              std::isalpha(signature[kTagSize + 2]) != 0;
    return ErrorF(otherVersion ? ErrorCode::kUnsupported : ErrorCode::kNotGif, kMsgNotGif, ShownName(name).c_str());
}

LogicalScreen ReadLogicalScreen(InStream& input) {
    LogicalScreen screen;
    for (uint8_t& byte : screen.signature) byte = StreamGetByteOrZero(input);
    for (uint8_t& byte : screen.descriptor) byte = StreamGetByteOrZero(input);
    const uint8_t* d = screen.descriptor;
    screen.width = d[0] | (d[1] << 8);
    screen.height = d[2] | (d[3] << 8);
    const uint8_t packed = d[4];
    screen.hasGlobalTable = (packed & kGlobalTableFlag) != 0;
    screen.colorResolution = (packed & kColorResolutionMask) >> kColorResolutionShift;
    screen.background = d[5];
    screen.globalTable.sizeField = packed & kTableSizeMask;
    if (screen.hasGlobalTable) screen.globalTable = ReadColorTable(input, screen.globalTable.sizeField);
    return screen;
}

void WriteLogicalScreen(OutStream& output, const LogicalScreen& screen, uint8_t background) {
    uint8_t signature[kSignatureSize];
    std::memcpy(signature, screen.signature, sizeof signature);
    if (signature[kVersionDigitOffset] == kVersion87Digit) signature[kVersionDigitOffset] = kVersion89Digit;
    uint8_t descriptor[kScreenDescriptorSize];
    std::memcpy(descriptor, screen.descriptor, sizeof descriptor);
    descriptor[5] = background;
    StreamWrite(output, signature, sizeof signature);
    StreamWrite(output, descriptor, sizeof descriptor);
    if (screen.hasGlobalTable) WriteColorTable(output, screen.globalTable);
}

ImageDescriptor ReadImageDescriptor(InStream& input) {
    ImageDescriptor image;
    image.rect.left = StreamGetWord(input);
    image.rect.top = StreamGetWord(input);
    image.rect.width = StreamGetWord(input);
    image.rect.height = StreamGetWord(input);
    const uint8_t packed = StreamGetByteOrZero(input);
    image.interlaced = (packed & kInterlaceFlag) != 0;
    image.hasLocalTable = (packed & kLocalTableFlag) != 0;
    image.localTable.sizeField = packed & kTableSizeMask;
    // Missing bytes read as zeros; the image data reader that follows meets
    // the end of the file and reports it.
    if (image.hasLocalTable) image.localTable = ReadColorTable(input, image.localTable.sizeField);
    return image;
}

}  // namespace flipreel
