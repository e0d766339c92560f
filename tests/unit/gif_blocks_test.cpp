// The GIF block readers and writers on hand-built bytes: logical screen,
// block scan, image descriptor, frame header, comment and loop extensions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/run_state.h"
#include "driver/stream.h"
#include "gif/gif.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An output stream over a temporary file, read back whole.
struct Sink {
    std::unique_ptr<OutStream> out = std::make_unique<OutStream>();
    Sink() { StreamAttach(*out, std::tmpfile()); }
    ~Sink() { std::fclose(out->file); }
    Bytes Bytes_() {
        StreamFlush(*out);
        std::fflush(out->file);
        std::rewind(out->file);
        Bytes all;
        int c;
        while ((c = std::fgetc(out->file)) != EOF) all.push_back(static_cast<uint8_t>(c));
        return all;
    }
};

// An input stream over a temporary file holding the given bytes.
struct Source {
    std::unique_ptr<InStream> in = std::make_unique<InStream>();
    explicit Source(const Bytes& bytes) {
        std::FILE* file = std::tmpfile();
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        StreamAttachRead(*in, file);
    }
    ~Source() { StreamClose(*in); }
};

class GifBlocks : public testing::Test {
protected:
    void SetUp() override {
        RunStateReset();
        run.CalcTrans = kTransNone;
        run.delay = 10;
    }
    void TearDown() override { RunStateReset(); }
};

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// A screen descriptor file start: signature, 7 descriptor bytes, table.
Bytes ScreenBytes(const char* version, uint8_t packed, uint8_t background, const std::vector<Rgb>& table) {
    Bytes b = {'G', 'I', 'F'};
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(version[i]));
    Bytes rest = {0x20, 0x01, 0x10, 0x00, packed, background, 0x31};
    b.insert(b.end(), rest.begin(), rest.end());
    for (const Rgb& c : table) {
        b.push_back(c.red);
        b.push_back(c.green);
        b.push_back(c.blue);
    }
    return b;
}

std::vector<Rgb> Greys(int n) {
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i) t.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
    return t;
}

TEST_F(GifBlocks, FirstScreenIsCopiedAs89aWithBackgroundOverride) {
    Bytes in = ScreenBytes("87a", 0xF1, 7, Greys(4));
    Source src(in);
    Sink sink;
    run.bkgndOverride = 0x100;  // background 0 forced
    GifLoadScreen(*src.in, *sink.out, 1);
    Bytes expected = in;
    expected[4] = '9';
    expected[11] = 0;
    EXPECT_EQ(sink.Bytes_(), expected);
    EXPECT_EQ(run.screenWidth, 0x120);
    EXPECT_EQ(run.screenHeight, 0x10);
    EXPECT_EQ(run.globalMapFlag, 0x80);
    EXPECT_EQ(run.cres, 7);
    EXPECT_EQ(run.pix, 1);
    EXPECT_EQ(run.colors, 4);
    EXPECT_EQ(run.currentMap[3], (Rgb{3, 3, 3}));
}

TEST_F(GifBlocks, LaterScreenIsReadButNotWrittenAndKeepsItsBackground) {
    Source src(ScreenBytes("89a", 0x80, 1, Greys(2)));
    Sink sink;
    run.bkgndOverride = 0x105;
    GifLoadScreen(*src.in, *sink.out, 0);
    EXPECT_TRUE(sink.Bytes_().empty());
    EXPECT_EQ(run.bkgnd, 1);
}

TEST_F(GifBlocks, ScreenWithoutGlobalTableReadsThirteenBytes) {
    Bytes in = ScreenBytes("89a", 0x07, 0, {});
    in.push_back(0x2C);
    Source src(in);
    Sink sink;
    run.CalcTrans = kTransRgb;
    GifLoadScreen(*src.in, *sink.out, 1);
    EXPECT_EQ(sink.Bytes_().size(), 13u);
    EXPECT_EQ(run.colors, 256);
    EXPECT_EQ(run.transFound, 0);
    EXPECT_EQ(StreamGetByte(*src.in), 0x2C);
}

TEST_F(GifBlocks, RgbTransparencyTakesLowestMatchInFirstGlobalTable) {
    std::vector<Rgb> table = Greys(8);
    table[3] = table[7] = Rgb{0xFF, 0x00, 0x80};
    Source src(ScreenBytes("89a", 0x82, 0, table));
    Sink sink;
    run.CalcTrans = kTransRgb;
    run.transRGB = Rgb{0xFF, 0x00, 0x80};
    run.debugLevel = 2;
    testing::internal::CaptureStderr();
    GifLoadScreen(*src.in, *sink.out, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.transIndex, 3);
    EXPECT_EQ(run.transFound, 1);
    EXPECT_EQ(err, "No transp. RGB=(0,0,0)\nNo transp. RGB=(1,1,1)\nNo transp. RGB=(2,2,2)\n"
                   " Transparent match at 3\n");
}

TEST_F(GifBlocks, BlockScanSkipsExtensionsAndZeroBytes) {
    Bytes in = {0x00, 0x21, 0xF9, 0x04, 1, 2, 3, 4, 0x00,  // graphic control
                0x21, 0xFE, 0x00,                          // empty comment
                0x21, 0xFF, 0x03, 'a', 'b', 'c', 0x02, 'x', 'y', 0x00, 0x00, 0x2C, 0x77};
    Source src(in);
    GifReadHeader(*src.in);
    EXPECT_EQ(StreamGetByte(*src.in), 0x77);
}

TEST_F(GifBlocks, BlockScanEndsTheRunOnEndOfFileTrailerOrUnknownBlock) {
    struct Case {
        Bytes input;
        const char* message;
    };
    const Case cases[] = {
        {{}, kMsgHeaderEof},
        {{0x3B}, kMsgHeaderEof},
        {{0x21, 0xFE, 0x05, 'a'}, kMsgHeaderEof},  // ends inside an extension
        {{0x3A}, kMsgUnknownBlock},
        {{0x2B}, kMsgUnknownBlock},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Source src(c.input);
                GifReadHeader(*src.in);
            },
            testing::ExitedWithCode(1), testing::HasSubstr(c.message));
    }
}

TEST_F(GifBlocks, ImageDescriptorAddsOffsetsAndDecidesLocalTable) {
    run.savedMapFlag = 0x80;
    run.savedPix = 1;
    for (int i = 0; i < 4; ++i) run.savedMap[i] = run.currentMap[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    run.pix = 1;
    run.colors = 4;
    run.offsetX = 10;
    run.offsetY = 20;
    {
        // No local table: the frame uses the file's global table, equal to
        // the first file's.
        Source src({5, 0, 5, 0, 3, 0, 2, 0, 0x40});
        GifLoadImageDesc(*src.in);
        EXPECT_EQ(run.imageLeft, 15);
        EXPECT_EQ(run.imageTop, 25);
        EXPECT_EQ(run.imageWidth, 3);
        EXPECT_EQ(run.imageHeight, 2);
        EXPECT_EQ(run.interlaceFlag, 0x40);
        EXPECT_EQ(run.localMapFlag, 0);
    }
    {
        // A local table with the first file's entries and size: dropped.
        Bytes in = {0, 0, 0, 0, 1, 0, 1, 0, 0x81};
        for (int i = 0; i < 4; ++i) in.insert(in.end(), 3, static_cast<uint8_t>(i));
        Source src(in);
        GifLoadImageDesc(*src.in);
        EXPECT_EQ(run.localMapFlag, 0);
    }
    {
        // The same first entries but other size bits: a table of its own.
        Bytes in = {0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0, 0, 0, 1, 1, 1};
        Source src(in);
        GifLoadImageDesc(*src.in);
        EXPECT_EQ(run.localMapFlag, 0x80);
        EXPECT_EQ(run.pix, 0);
        EXPECT_EQ(run.colors, 4);
    }
}

TEST_F(GifBlocks, FirstFileWithoutGlobalTableGivesEveryFrameALocalTable) {
    run.savedMapFlag = 0;
    run.pix = 0;
    Source src({0, 0, 0, 0, 1, 0, 1, 0, 0x00});
    GifLoadImageDesc(*src.in);
    EXPECT_EQ(run.localMapFlag, 0x80);
}

struct HeadCase {
    const char* name;
    int delay;
    int disposal;
    int calcTrans;
    int transFound;
    int transIndex;
    Bytes graphicControl;
};

TEST_F(GifBlocks, GraphicControlExtensionFromSettings) {
    const HeadCase cases[] = {
        {"defaults", 10, 0, kTransNone, 0, 0, {0x21, 0xF9, 0x04, 0x80, 0x0A, 0x00, 0x00, 0x00}},
        {"delay 0, back", 0, 2, kTransNone, 0, 0, {0x21, 0xF9, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
        {"delay 0, none", 0, 0, kTransNone, 0, 0, {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"index 5, not", 10, 1, kTransIndex, 1, 5, {0x21, 0xF9, 0x04, 0x85, 0x0A, 0x00, 0x05, 0x00}},
        {"delay 65536", 65536, 0, kTransNone, 0, 0, {0x21, 0xF9, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"delay 300, prev", 300, 3, kTransNone, 0, 0, {0x21, 0xF9, 0x04, 0x8C, 0x2C, 0x01, 0x00, 0x00}},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        run.delay = c.delay;
        run.disposal = static_cast<uint16_t>(c.disposal);
        run.CalcTrans = c.calcTrans;
        run.transFound = static_cast<uint8_t>(c.transFound);
        run.transIndex = static_cast<uint8_t>(c.transIndex);
        run.localMapFlag = 0;
        run.pix = 7;
        Sink sink;
        GifEmitFrameHead(*sink.out);
        Bytes out = sink.Bytes_();
        ASSERT_EQ(out.size(), 18u);
        EXPECT_EQ(Slice(out, 0, 8), c.graphicControl);
        EXPECT_EQ(out[17], 0x07);  // size bits carried without a table
    }
}

TEST_F(GifBlocks, ImageDescriptorWritesLowSixteenBitsAndLocalTable) {
    run.imageLeft = -1;
    run.imageTop = 0x12345;
    run.imageWidth = 640;
    run.imageHeight = 480;
    run.localMapFlag = 0x80;
    run.interlaceFlag = 0x40;
    run.pix = 3;
    run.colors = 256;
    run.verbose = 1;
    run.files = 2;
    for (int i = 0; i < 256; ++i) run.currentMap[i] = Rgb{uint8_t(i), 0, 0};
    Sink sink;
    testing::internal::CaptureStderr();
    GifEmitFrameHead(*sink.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Local 16 color map for picture #2\n");
    Bytes out = sink.Bytes_();
    ASSERT_EQ(out.size(), 18u + 48u);
    EXPECT_EQ(Slice(out, 8, 10), (Bytes{0x2C, 0xFF, 0xFF, 0x45, 0x23, 0x80, 0x02, 0xE0, 0x01, 0xC3}));
    EXPECT_EQ(out[18 + 45], 15);  // entry 15's red
}

TEST_F(GifBlocks, RgbTransparencySearchesTheFramesOwnTable) {
    run.CalcTrans = kTransRgb;
    run.transRGB = Rgb{9, 9, 9};
    run.pix = 3;
    for (int i = 0; i < 16; ++i) run.currentMap[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    run.currentMap[2] = run.transRGB;
    {
        // Not found in the first file: a local table is forced, and the
        // lowest equal entry of it is the transparent index.
        run.transFound = 0;
        run.localMapFlag = 0;
        run.debugLevel = 1;
        Sink sink;
        testing::internal::CaptureStderr();
        GifEmitFrameHead(*sink.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  " Transparent match at 9\n Transparent match at 2\nGCL: delay 10 Transparent: 2\n");
        Bytes out = sink.Bytes_();
        EXPECT_EQ(out[3], 0x81);
        EXPECT_EQ(out[6], 2);
        EXPECT_EQ(out[17], 0x83);
    }
    {
        // Absent from the frame's table as well: index 0, bit clear, table kept.
        run.debugLevel = 0;
        run.transRGB = Rgb{200, 1, 1};
        run.localMapFlag = 0;
        Sink sink;
        GifEmitFrameHead(*sink.out);
        Bytes out = sink.Bytes_();
        EXPECT_EQ(out[3], 0x80);
        EXPECT_EQ(out[6], 0);
        EXPECT_EQ(out.size(), 18u + 48u);
    }
}

TEST_F(GifBlocks, CommentExtensionLimits) {
    {
        Sink sink;
        GifComment(*sink.out, std::string(254, 'x').c_str());
        Bytes out = sink.Bytes_();
        ASSERT_EQ(out.size(), 258u);
        EXPECT_EQ(Slice(out, 0, 3), (Bytes{0x21, 0xFE, 0xFE}));
        EXPECT_EQ(out.back(), 0x00);
    }
    {
        Sink sink;
        testing::internal::CaptureStderr();
        GifComment(*sink.out, std::string(255, 'x').c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kMsgCommentTooLong);
        EXPECT_TRUE(sink.Bytes_().empty());
    }
    {
        Sink sink;
        testing::internal::CaptureStderr();
        GifComment(*sink.out, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(sink.Bytes_().empty());
    }
}

TEST_F(GifBlocks, LoopExtensionWritesLowSixteenBitsOfCount) {
    const std::pair<int, Bytes> cases[] = {{0, {0, 0}}, {65535, {0xFF, 0xFF}}, {65536 + 3, {3, 0}}};
    for (const auto& [count, countBytes] : cases) {
        Sink sink;
        GifEmitLoop(*sink.out, count);
        Bytes expected = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        expected.insert(expected.end(), countBytes.begin(), countBytes.end());
        expected.push_back(0);
        EXPECT_EQ(sink.Bytes_(), expected);
    }
}

}  // namespace
