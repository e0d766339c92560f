// The GIF block readers and writers on hand-built bytes: logical screen,
// block scan, image descriptor, frame header, comment and loop extensions,
// and the one decision of what a frame header carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gif/messages.h"
#include "base/stream.h"
#include "gif/blocks.h"
#include "gif/pipeline.h"
#include "support/gif_fixture.h"
#include "support/streams.h"

using namespace flipreel;

namespace {

// Copies count bytes starting at from into a new vector; from + count must stay within bytes,
// since nothing here checks it.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// A file start: signature, 7 descriptor bytes, table.
Bytes ScreenBytes(const char* version, uint8_t packed, uint8_t background, const std::vector<Rgb>& table) {
    // The signature is "GIF" plus the three version characters, so "87a" gives the six bytes
    // GIF87a.
    Bytes b = {'G', 'I', 'F'};
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(version[i]));
    // Width 0x0120 = 288 and height 0x0010 = 16, both little-endian, then the packed byte, the
    // background index and the aspect byte 0x31. The table is appended as given, so its length
    // must match the packed size bits for a reader to stay in step.
    Bytes rest = {0x20, 0x01, 0x10, 0x00, packed, background, 0x31};
    b.insert(b.end(), rest.begin(), rest.end());
    for (const Rgb& c : table) b.insert(b.end(), {c.red, c.green, c.blue});
    return b;
}

// Entry i is the grey (i, i, i); the uint8_t cast wraps for n above 256.
std::vector<Rgb> Greys(int n) {
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i) t.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
    return t;
}

TEST(GifBlocks, LogicalScreenIsReadAndWrittenAs89aWithItsBackground) {
    // 0xF1 sets the global-table flag, colour-resolution bits 111 (read back as 7) and size field
    // 1. Size field 1 means 2^(1+1) = 4 entries, which matches Greys(4).
    Bytes in = ScreenBytes("87a", 0xF1, 7, Greys(4));
    MemorySource src(in);
    LogicalScreen screen = ReadLogicalScreen(src.in);
    EXPECT_TRUE(IsGifSignature(screen.signature));
    EXPECT_EQ(screen.width, 0x120);
    EXPECT_EQ(screen.height, 0x10);
    EXPECT_TRUE(screen.hasGlobalTable);
    EXPECT_EQ(screen.colorResolution, 7);
    EXPECT_EQ(screen.globalTable.sizeField, 1);
    EXPECT_EQ(screen.background, 7);
    EXPECT_EQ(screen.globalTable.entries[3], (Rgb{3, 3, 3}));

    MemorySink sink;
    // The third argument is the background that gets written. The bytes come back with '9' at
    // index 4 (GIF87a becomes GIF89a) and 0 at index 11, the background byte; the aspect byte at
    // index 12 is kept.
    WriteLogicalScreen(sink.out, screen, 0);
    Bytes expected = in;
    expected[4] = '9';
    expected[11] = 0;
    EXPECT_EQ(sink.Written(), expected);
}

TEST(GifBlocks, ScreenWithoutGlobalTableReadsThirteenBytes) {
    // Packed 0x07 clears the table flag but leaves size bits 7, so the reader takes no table bytes
    // yet still reports 2^(7+1) = 256.
    Bytes in = ScreenBytes("89a", 0x07, 0, {});
    // The separator placed after the 13 screen bytes shows that the reader stops exactly there.
    in.push_back(0x2C);
    MemorySource src(in);
    LogicalScreen screen = ReadLogicalScreen(src.in);
    EXPECT_FALSE(screen.hasGlobalTable);
    EXPECT_EQ(screen.globalTable.size(), 256);  // the size bits stand without a table
    EXPECT_EQ(StreamGetByte(src.in), 0x2C);
    MemorySink sink;
    WriteLogicalScreen(sink.out, screen, screen.background);
    // Without a table the writer emits only the 6 signature bytes and the 7 descriptor bytes.
    EXPECT_EQ(sink.Written().size(), 13u);
}

TEST(GifBlocks, SignatureMustBeGif87aOrGif89a) {
    // Case matters and the version must be 87a or 89a; "GIF8" is too short to hold a signature at
    // all.
    const std::pair<const char*, bool> cases[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF88a", false},
                                                  {"XYZ12q", false}, {"gif89a", false}, {"GIF8", false}};
    for (const auto& [text, valid] : cases) {
        Bytes in(text, text + std::strlen(text));
        MemorySource src(in);
        EXPECT_EQ(IsGifSignature(ReadLogicalScreen(src.in).signature), valid) << text;
    }
}

TEST(GifBlocks, BlockScanSkipsExtensionsAndZeroBytes) {
    // The input is a stray zero byte, then a graphic control whose packed byte 1 sets the
    // transparency flag and whose fourth data byte 4 is the index. An empty comment and an
    // application extension of two sub-blocks follow, then another zero byte and the separator;
    // 0x77 is the first byte past the separator.
    MemorySource src({0x00, 0x21, 0xF9, 0x04, 1, 2, 3, 4, 0x00,  // graphic control
                0x21, 0xFE, 0x00,                          // empty comment
                0x21, 0xFF, 0x03, 'a', 'b', 'c', 0x02, 'x', 'y', 0x00, 0x00, 0x2C, 0x77});
    ImageIntro intro;
    ASSERT_TRUE(SkipToImageSeparator(src.in, intro).ok());
    EXPECT_EQ(intro.transparentIndex, std::optional<uint8_t>(4)) << "the graphic control extension's index";
    EXPECT_EQ(StreamGetByte(src.in), 0x77);
}

TEST(GifBlocks, BlockScanKeepsTheLastGraphicControlsTransparency) {
    // Each later graphic control replaces what the one before said, and one with its flag off
    // clears the index; packed 0x08 holds only disposal bits. A 2-byte block cannot reach the
    // index byte. A 5-byte block still has its index at the fourth byte, and its extra sub-block
    // is skipped.
    const std::pair<Bytes, std::optional<uint8_t>> cases[] = {
        {{0x2C}, std::nullopt},
        {{0x21, 0xF9, 0x04, 0x01, 0, 0, 7, 0x00, 0x2C}, 7},
        {{0x21, 0xF9, 0x04, 0x08, 0, 0, 7, 0x00, 0x2C}, std::nullopt},  // flag clear: the index means nothing
        {{0x21, 0xF9, 0x04, 0x01, 0, 0, 7, 0x00, 0x21, 0xF9, 0x04, 0x01, 0, 0, 9, 0x00, 0x2C}, 9},
        {{0x21, 0xF9, 0x04, 0x01, 0, 0, 7, 0x00, 0x21, 0xF9, 0x04, 0x00, 0, 0, 9, 0x00, 0x2C}, std::nullopt},
        {{0x21, 0xF9, 0x02, 0x01, 0, 0x00, 0x2C}, std::nullopt},  // too short to say anything
        {{0x21, 0xF9, 0x05, 0x01, 0, 0, 3, 0xEE, 0x01, 0xEE, 0x00, 0x2C}, 3},  // longer, with a second sub-block
    };
    for (const auto& [input, index] : cases) {
        MemorySource src(input);
        ImageIntro intro;
        ASSERT_TRUE(SkipToImageSeparator(src.in, intro).ok());
        EXPECT_EQ(intro.transparentIndex, index);
        EXPECT_EQ(StreamGetByte(src.in), kEndOfFile) << "stops right after the separator";
    }
}

TEST(GifBlocks, BlockScanFailsAtEndOfFileTrailerOrUnknownBlock) {
    // A trailer 0x3B before any image counts as reaching the end, so it shares the end-of-file
    // message. 0x3A and 0x2B are neither a separator, an extension nor a trailer.
    const std::pair<Bytes, const char*> cases[] = {
        {{}, kMsgHeaderEof},
        {{0x3B}, kMsgHeaderEof},
        {{0x21, 0xFE, 0x05, 'a'}, kMsgHeaderEof},  // ends inside an extension
        {{0x3A}, kMsgUnknownBlock},
        {{0x2B}, kMsgUnknownBlock},
    };
    for (const auto& [input, message] : cases) {
        MemorySource src(input);
        ImageIntro intro;
        Status status = SkipToImageSeparator(src.in, intro);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, message);
    }
}

TEST(GifBlocks, AnotherImageIsSeenPastTheFirstImagesData) {
    // This call answers only true or false. A trailer, an empty stream, a cut extension and an
    // unknown byte all give false, while a graphic control or a zero byte before 0x2C still gives
    // true.
    const std::pair<Bytes, bool> cases[] = {
        {{0x3B}, false},
        {{}, false},
        {{0x21, 0xF9, 0x04, 0, 0, 0, 0, 0x00, 0x2C}, true},
        {{0x00, 0x2C}, true},
        {{0x21, 0xFE, 0x09, 'x'}, false},  // cut inside an extension
        {{0x99}, false},                   // damage
    };
    for (const auto& [input, another] : cases) {
        MemorySource src(input);
        EXPECT_EQ(AnotherImageFollows(src.in), another);
    }
}

TEST(GifBlocks, ImageDescriptorAndLocalTable) {
    {
        // Left 5, top 5, width 3 and height 2 are little-endian pairs; packed 0x40 is only the
        // interlace bit.
        MemorySource src({5, 0, 5, 0, 3, 0, 2, 0, 0x40});
        ImageDescriptor image = ReadImageDescriptor(src.in);
        EXPECT_EQ(image.rect, (Rect{5, 5, 3, 2}));
        EXPECT_TRUE(image.interlaced);
        EXPECT_FALSE(image.hasLocalTable);
    }
    {
        // Packed 0x81 sets the local-table flag with size field 1, so 4 entries of 3 bytes follow,
        // and 0x77 must be the byte right after those 12.
        Bytes in = {0, 0, 0, 0, 1, 0, 1, 0, 0x81};
        for (int i = 0; i < 4; ++i) in.insert(in.end(), 3, static_cast<uint8_t>(i));
        in.push_back(0x77);
        MemorySource src(in);
        ImageDescriptor image = ReadImageDescriptor(src.in);
        EXPECT_TRUE(image.hasLocalTable);
        EXPECT_TRUE(SameColors(image.localTable, TableOf(Greys(4))));
        EXPECT_EQ(StreamGetByte(src.in), 0x77);
    }
}

TEST(GifBlocks, SameColorsComparesSizeAndEntries) {
    ColorTable greys = TableOf(Greys(4));
    EXPECT_TRUE(SameColors(greys, TableOf(Greys(4))));
    ColorTable larger = TableOf(Greys(4));
    // Size field 2 describes 8 entries. The first four match, but the sizes differ, so the tables
    // are not the same.
    larger.sizeField = 2;  // the same first entries, other size bits
    EXPECT_FALSE(SameColors(greys, larger));
    ColorTable other = greys;
    other.entries[3] = Rgb{3, 3, 4};
    EXPECT_FALSE(SameColors(greys, other));
}

TEST(GifBlocks, FrameHeaderWritesLowSixteenBitsAndLocalTable) {
    ColorTable table;
    table.sizeField = 3;
    for (int i = 0; i < 16; ++i) table.entries[i] = Rgb{uint8_t(i), 0, 0};
    FrameHeader header;
    // Disposal kPrevious is 3 in bits 2-4 and the transparency flag is bit 0, which with 0x80
    // gives packed 0x8D. The delay of 300 is 0x012C, written little-endian, and the index is 9.
    header.control = flipreel::GraphicControl{Disposal::kPrevious, 300, true, 9};
    // Only the low 16 bits of each coordinate are written: -1 becomes 0xFFFF and 0x12345 becomes
    // 0x2345, sent as 0x45 0x23.
    header.rect = Rect{-1, 0x12345, 640, 480};
    header.interlaced = true;
    header.tableSizeField = 3;
    header.localTable = &table;
    MemorySink sink;
    WriteFrameHeader(sink.out, header);
    const Bytes& out = sink.Written();
    // The size is 8 graphic-control bytes plus the 10-byte descriptor, then 16 entries of 3 bytes
    // for size field 3.
    ASSERT_EQ(out.size(), 18u + 48u);
    EXPECT_EQ(Slice(out, 0, 8), (Bytes{0x21, 0xF9, 0x04, 0x8D, 0x2C, 0x01, 0x09, 0x00}));
    // 0xC3 is the local-table flag 0x80, the interlace bit 0x40 and size field 3.
    EXPECT_EQ(Slice(out, 8, 10), (Bytes{0x2C, 0xFF, 0xFF, 0x45, 0x23, 0x80, 0x02, 0xE0, 0x01, 0xC3}));
    // Entry 15 starts 15 * 3 = 45 bytes into the table.
    EXPECT_EQ(out[18 + 45], 15);  // entry 15's red
}

// A frame plan over a 16-grey table, as the pipeline makes one.
FramePlan GreyPlan() {
    // Picture number 2 shows up in the verbose message of the local-table test; the rect is a
    // single pixel.
    FramePlan plan;
    plan.number = 2;
    plan.rect = Rect{0, 0, 1, 1};
    plan.hasColors = true;
    plan.colors = TableOf(Greys(16));
    return plan;
}

struct HeadCase {
    const char* name;
    uint16_t delay;
    Disposal disposal;
    Transparency transparency;
    Bytes graphicControl;
};

TEST(FrameHeaderPlan, GraphicControlExtensionFromSettings) {
    using Mode = Transparency::Mode;
    // In these expected bytes, 0x80 is set exactly in the cases with a nonzero delay. Disposal
    // sits in bits 2-4 (kLeave 1 gives 0x04, kBackground 2 gives 0x08, kPrevious 3 gives 0x0C),
    // and bit 0 marks a transparent index.
    const HeadCase cases[] = {
        {"defaults", 10, Disposal::kNone, {}, {0x21, 0xF9, 0x04, 0x80, 0x0A, 0x00, 0x00, 0x00}},
        {"delay 0, back", 0, Disposal::kBackground, {}, {0x21, 0xF9, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
        {"delay 0, none", 0, Disposal::kNone, {}, {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"index 5, not", 10, Disposal::kLeave, {Mode::kIndex, 5, {}}, {0x21, 0xF9, 0x04, 0x85, 0x0A, 0x00, 0x05, 0x00}},
        {"delay 65535", 65535, Disposal::kNone, {}, {0x21, 0xF9, 0x04, 0x80, 0xFF, 0xFF, 0x00, 0x00}},
        {"delay 300, prev", 300, Disposal::kPrevious, {}, {0x21, 0xF9, 0x04, 0x8C, 0x2C, 0x01, 0x00, 0x00}},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.delay = c.delay;
        settings.disposal = c.disposal;
        settings.transparency = c.transparency;
        FramePlan plan = GreyPlan();
        // With hasColors cleared, no table follows the descriptor, so the output stays at 18 bytes
        // whatever the size field holds.
        plan.colors.sizeField = 7;
        plan.hasColors = false;
        MemorySink sink;
        CollectedMessages messages;
        WritePlannedHeader(sink.out, plan, settings, FirstFile{}, messages.log(0, 0));
        const Bytes& out = sink.Written();
        ASSERT_EQ(out.size(), 18u);
        EXPECT_EQ(Slice(out, 0, 8), c.graphicControl);
        EXPECT_EQ(out[17], 0x07);  // size bits carried without a table
    }
}

TEST(FrameHeaderPlan, OwnColoursGoInALocalTable) {
    FramePlan plan = GreyPlan();
    // needsLocalTable sends the plan's 16 greys as a local table of 48 bytes, and out[17] = 0x83
    // is the flag with size field 3.
    plan.needsLocalTable = true;
    Settings settings;
    settings.verbose = 1;
    MemorySink sink;
    CollectedMessages messages;
    WritePlannedHeader(sink.out, plan, settings, FirstFile{}, messages.log(1, 0));
    EXPECT_EQ(messages.text, "Local 16 color map for picture #2\n");
    const Bytes& out = sink.Written();
    ASSERT_EQ(out.size(), 18u + 48u);
    EXPECT_EQ(out[17], 0x83);
}

TEST(FrameHeaderPlan, RgbTransparencyUsesTheFirstTableOrTheFramesOwn) {
    const Rgb wanted{9, 9, 9};
    Settings settings;
    settings.transparency = Transparency{Transparency::Mode::kColor, 0, wanted};
    FramePlan plan = GreyPlan();
    // Greys(16) already holds (9, 9, 9) at entry 9, so the frame's table now matches the colour at
    // both 2 and 9.
    plan.colors.entries[2] = wanted;
    {
        // The frame shows the output's global table, which holds the colour
        // at 4 and 6: the lowest, with no table of the frame's own.
        FirstFile first;
        first.hasGlobalTable = true;
        first.globalTable = plan.colors;
        first.globalTable.entries[2] = Rgb{};
        first.globalTable.entries[4] = wanted;
        first.globalTable.entries[6] = wanted;
        MemorySink sink;
        CollectedMessages messages;
        // The global table is searched first, and its match at 4 is used without writing a table
        // of the frame's own. out[3] = 0x81 is the default 0x80 plus the transparency flag.
        WritePlannedHeader(sink.out, plan, settings, first, messages.log(0, 0));
        const Bytes& out = sink.Written();
        ASSERT_EQ(out.size(), 18u);
        EXPECT_EQ(out[3], 0x81);
        EXPECT_EQ(out[6], 4);
    }
    {
        // Not found there: a local table is forced, and the lowest equal
        // entry of it is the transparent index.
        settings.debugLevel = 1;
        MemorySink sink;
        CollectedMessages messages;
        // With no global table, the frame's own table is searched. The debug text reports 9 before
        // 2, and the lowest match, 2, is kept; the forced local table makes out[17] 0x83.
        WritePlannedHeader(sink.out, plan, settings, FirstFile{}, messages.log(0, 1));
        EXPECT_EQ(messages.text, " Transparent match at 9\n Transparent match at 2\nGCL: delay 10 Transparent: 2\n");
        const Bytes& out = sink.Written();
        EXPECT_EQ(out[3], 0x81);
        EXPECT_EQ(out[6], 2);
        EXPECT_EQ(out[17], 0x83);
    }
    {
        // Absent from the frame's table as well: index 0, bit clear, table kept.
        settings.debugLevel = 0;
        // Neither table holds (200, 1, 1).
        settings.transparency.color = Rgb{200, 1, 1};
        MemorySink sink;
        CollectedMessages messages;
        WritePlannedHeader(sink.out, plan, settings, FirstFile{}, messages.log(0, 0));
        const Bytes& out = sink.Written();
        // 0x80 alone means the transparency flag stays off and the index byte is 0, yet the
        // frame's table is still written.
        EXPECT_EQ(out[3], 0x80);
        EXPECT_EQ(out[6], 0);
        EXPECT_EQ(out.size(), 18u + 48u);
    }
}

TEST(GifBlocks, CommentExtension) {
    MemorySink sink;
    // 258 bytes are the two introducer bytes, the length byte 0xFE, 254 characters and the
    // terminator, so a comment of kMaxCommentLength fills exactly one sub-block.
    WriteComment(sink.out, std::string(kMaxCommentLength, 'x'));
    const Bytes& out = sink.Written();
    ASSERT_EQ(out.size(), 258u);
    EXPECT_EQ(Slice(out, 0, 3), (Bytes{0x21, 0xFE, 0xFE}));
    EXPECT_EQ(out.back(), 0x00);
}

TEST(GifBlocks, LoopExtension) {
    const std::pair<uint16_t, Bytes> cases[] = {{0, {0, 0}}, {65535, {0xFF, 0xFF}}, {3, {3, 0}}};
    for (const auto& [count, countBytes] : cases) {
        MemorySink sink;
        WriteLoopExtension(sink.out, count);
        // The extension is an 11-byte application block naming NETSCAPE2.0, then one 3-byte
        // sub-block holding 0x01 and the count little-endian; for example, 3 becomes 3 0.
        Bytes expected = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        expected.insert(expected.end(), countBytes.begin(), countBytes.end());
        expected.push_back(0);
        EXPECT_EQ(sink.Written(), expected);
    }
}

// Image data copied through: its codes are checked as the decoder reads
// them, damaged codes refused with the decoder's words, data that ends
// before the image is whole completed with index 0.
TEST(GifBlocks, ImageDataIsCopiedOrRefused) {
    const Rect fourPixels{0, 0, 4, 1};
    {
        // Minimum code size 2 gives 3-bit codes read from the low bits. 0x8C 0x53 yield clear 4,
        // then 1, then 6 (the slot being made, so 1 1), then 1, then end code 5 at the grown 4-bit
        // width: four pixels of index 1. The trailer is left unread.
        MemorySource src({0x02, 0x02, 0x8C, 0x53, 0x00, 0x3B});
        MemorySink sink;
        int64_t missing = -1;
        // Four pixels fill the 4x1 rect exactly, so missing goes from -1 to 0 and the bytes pass
        // through unchanged.
        ASSERT_TRUE(CopyImageData(src.in, sink.out, fourPixels, missing).ok());
        EXPECT_EQ(sink.Written(), (Bytes{0x02, 0x02, 0x8C, 0x53, 0x00}));
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(StreamGetByte(src.in), 0x3B);
    }
    {
        // The walk-through's four pixels in a frame of six.
        MemorySource src({0x02, 0x02, 0x8C, 0x53, 0x00, 0x3B});
        MemorySink sink;
        int64_t missing = -1;
        // A 3x2 rect wants six pixels, so the two that are short are reported in missing and the
        // written data is completed.
        ASSERT_TRUE(CopyImageData(src.in, sink.out, Rect{0, 0, 3, 2}, missing).ok());
        EXPECT_EQ(missing, 2);
        EXPECT_EQ(StreamGetByte(src.in), 0x3B);
        MemorySource again(sink.Written());
        // The raster is prefilled with 9, so the zeros read back must come from the written data
        // and not from the buffer.
        Bytes raster(6, 9);
        const LzwResult decoded = LzwDecodeImage(again.in, raster.data(), LzwRaster{3, 2, false}, Log{});
        EXPECT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.pixels, 6);
        EXPECT_EQ(raster, (Bytes{1, 1, 1, 1, 0, 0}));
    }
    // An empty input, a sub-block that announces 5 bytes but holds 2, and a whole sub-block with
    // no terminator all end early. A minimum code size of 9 is refused before any code is read.
    const std::pair<Bytes, std::string> failures[] = {
        {{}, kMsgPassingEof},
        {{0x02, 0x05, 1, 2}, kMsgPassingEof},
        {{0x02, 0x02, 1, 2}, kMsgPassingEof},
        {{0x09, 0x01, 0x00, 0x00}, Format(kMsgBadMinCodeSize, 9)},
        // 3-bit codes 4 (clear), 7: the first code names no root.
        {{0x02, 0x01, 0x3C, 0x00}, Format(kMsgBadFirstCode, 7)},
        // Codes 4, 1, 7: after one root, slot 6 is the only free one named.
        {{0x02, 0x02, 0xCC, 0x01, 0x00}, Format(kMsgCodeBeyondTable, 7)},
    };
    for (const auto& [input, message] : failures) {
        MemorySource src(input);
        MemorySink sink;
        // On failure only the status and its message are checked; missing is not examined.
        int64_t missing = 0;
        Status status = CopyImageData(src.in, sink.out, fourPixels, missing);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, message);
    }
}

}  // namespace
