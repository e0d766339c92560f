// Cropping a frame to the rectangle that changed since the previous frame.
//
// The cropped frame is written for real (frame header and encoder) and read
// back with giflib, so these tests also hold the crop to what a decoder sees.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/run_state.h"
#include "driver/stream.h"
#include "gif/gif.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rect {
    int left, top, width, height;
};

// Output through a temporary file; the bytes written are read back whole.
struct Capture {
    std::FILE* file = std::tmpfile();
    std::unique_ptr<OutStream> out = std::make_unique<OutStream>();
    Capture() { StreamAttach(*out, file); }
    ~Capture() { std::fclose(file); }
    Bytes Written() {
        StreamFlush(*out);
        std::fflush(file);
        Bytes bytes(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        return bytes;
    }
};

// A decoded frame: the image descriptor's fields and the pixels.
struct DecodedFrame {
    Rect rect{};
    bool interlaced = false;
    bool hasLocalTable = false;
    Bytes pixels;
};

struct MemoryReader {
    const Bytes* bytes;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* dest, int n) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    size_t take = std::min(static_cast<size_t>(n), reader->bytes->size() - reader->pos);
    std::memcpy(dest, reader->bytes->data() + reader->pos, take);
    reader->pos += take;
    return static_cast<int>(take);
}

// Wraps one written frame (without its block terminator) into a file of
// the given screen and 2^(pix+1) grey colours and decodes it with giflib.
DecodedFrame DecodeFrame(const Bytes& frame, int screenWidth, int screenHeight, int pix) {
    Bytes file = {'G', 'I', 'F', '8', '9', 'a'};
    auto word = [&file](int v) {
        file.push_back(static_cast<uint8_t>(v & 0xFF));
        file.push_back(static_cast<uint8_t>(v >> 8));
    };
    word(screenWidth);
    word(screenHeight);
    file.push_back(static_cast<uint8_t>(0x80 | 0x70 | pix));
    file.push_back(0);
    file.push_back(0);
    for (int i = 0; i < ColorCount(pix); ++i) file.insert(file.end(), 3, static_cast<uint8_t>(i));
    file.insert(file.end(), frame.begin(), frame.end());
    file.push_back(0x00);  // the block terminator, which the caller writes
    file.push_back(0x3B);

    DecodedFrame decoded;
    MemoryReader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (gif == nullptr) {
        ADD_FAILURE() << "giflib cannot open the frame: " << GifErrorString(error);
        return decoded;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
        ADD_FAILURE() << "giflib cannot read the frame: " << GifErrorString(gif->Error);
    } else {
        const SavedImage& image = gif->SavedImages[0];
        decoded.rect = {image.ImageDesc.Left, image.ImageDesc.Top, image.ImageDesc.Width, image.ImageDesc.Height};
        decoded.interlaced = image.ImageDesc.Interlace;
        decoded.hasLocalTable = image.ImageDesc.ColorMap != nullptr;
        decoded.pixels.assign(image.RasterBits,
                              image.RasterBits + static_cast<size_t>(decoded.rect.width) * decoded.rect.height);
    }
    DGifCloseFile(gif, &error);
    return decoded;
}

// The frame position of every case: cropping moves the frame from here.
constexpr int kFrameLeft = 3;
constexpr int kFrameTop = 2;
constexpr int kPix = 3;  // 16 colours

// Sets up a run with a previous frame of width x height at the frame
// position, and answers the current raster, equal to it so far.
Bytes StartFrame(int width, int height, unsigned seed) {
    RunStateReset();
    run.delay = 10;
    run.pix = kPix;
    run.imageLeft = kFrameLeft;
    run.imageTop = kFrameTop;
    run.imageWidth = width;
    run.imageHeight = height;
    run.prevFrame[0] = kFrameLeft;
    run.prevFrame[1] = kFrameTop;
    run.prevFrame[2] = width;
    run.prevFrame[3] = height;
    size_t count = static_cast<size_t>(width) * height;
    run.prevRaster = RasterAlloc(static_cast<int64_t>(count));
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i) run.prevRaster[i] = static_cast<uint8_t>(random() % ColorCount(kPix));
    return Bytes(run.prevRaster, run.prevRaster + count);
}

void Change(Bytes& raster, int width, int x, int y) {
    uint8_t& pixel = raster[static_cast<size_t>(y) * width + x];
    pixel = static_cast<uint8_t>((pixel + 1) % ColorCount(kPix));
}

// The bounding box of every differing pixel, found the slow way.
Rect BoundingBox(const Bytes& a, const Bytes& b, int width, int height) {
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y) * width + x;
            if (a[i] == b[i]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

Bytes CropOf(const Bytes& raster, int width, Rect r) {
    Bytes crop;
    for (int y = r.top; y < r.top + r.height; ++y) {
        auto row = raster.begin() + static_cast<long>(y) * width;
        crop.insert(crop.end(), row + r.left, row + r.left + r.width);
    }
    return crop;
}

// Crops raster against the previous frame and checks everything a cropped
// frame must show: the answer, the image fields, the previous frame's
// geometry, the packed rectangle and the frame as giflib decodes it.
void ExpectCrop(const Bytes& raster, int width, int height, Rect expected, const std::string& what) {
    SCOPED_TRACE(what);
    Bytes current = raster;
    Capture capture;
    ASSERT_TRUE(GifCropToChanges(*capture.out, current.data(), width, height));
    EXPECT_EQ(run.imageLeft, kFrameLeft + expected.left);
    EXPECT_EQ(run.imageTop, kFrameTop + expected.top);
    EXPECT_EQ(run.imageWidth, expected.width);
    EXPECT_EQ(run.imageHeight, expected.height);
    // The next frame is checked against this one as read, not as cropped.
    EXPECT_EQ(run.prevFrame[0], kFrameLeft);
    EXPECT_EQ(run.prevFrame[1], kFrameTop);
    EXPECT_EQ(run.prevFrame[2], width);
    EXPECT_EQ(run.prevFrame[3], height);
    EXPECT_EQ(current, raster) << "the current raster is left as it was";

    Bytes crop = CropOf(raster, width, expected);
    EXPECT_EQ(Bytes(run.prevRaster, run.prevRaster + crop.size()), crop) << "packed rectangle";
    DecodedFrame decoded = DecodeFrame(capture.Written(), kFrameLeft + width, kFrameTop + height, kPix);
    EXPECT_EQ(decoded.rect.left, kFrameLeft + expected.left);
    EXPECT_EQ(decoded.rect.top, kFrameTop + expected.top);
    EXPECT_EQ(decoded.rect.width, expected.width);
    EXPECT_EQ(decoded.rect.height, expected.height);
    EXPECT_FALSE(decoded.hasLocalTable);
    EXPECT_EQ(decoded.pixels, crop);
}

struct Point {
    int x, y;
};

struct CropCase {
    const char* what;
    int width, height;
    std::vector<Point> changes;
    Rect expected;  // in frame coordinates
};

TEST(Crop, SmallestRectangleHoldingEveryChange) {
    const CropCase cases[] = {
        {"one pixel, top left corner", 10, 8, {{0, 0}}, {0, 0, 1, 1}},
        {"one pixel, top right corner", 10, 8, {{9, 0}}, {9, 0, 1, 1}},
        {"one pixel, bottom left corner", 10, 8, {{0, 7}}, {0, 7, 1, 1}},
        {"one pixel, bottom right corner", 10, 8, {{9, 7}}, {9, 7, 1, 1}},
        {"one pixel inside", 10, 8, {{4, 3}}, {4, 3, 1, 1}},
        {"top row found right of the bottom row's difference", 10, 8, {{7, 2}, {3, 5}}, {3, 2, 5, 4}},
        {"one row only", 10, 8, {{2, 4}, {5, 4}, {8, 4}}, {2, 4, 7, 1}},
        {"top left and bottom right corners: the whole frame", 10, 8, {{0, 0}, {9, 7}}, {0, 0, 10, 8}},
        {"top right and bottom left corners: the whole frame", 10, 8, {{9, 0}, {0, 7}}, {0, 0, 10, 8}},
        {"a middle row widens both sides", 10, 8, {{5, 0}, {1, 3}, {9, 6}}, {1, 0, 9, 7}},
        {"middle rows widen left and right", 10, 8, {{5, 1}, {0, 3}, {9, 4}, {5, 6}}, {0, 1, 10, 6}},
        {"one column only", 1, 6, {{0, 1}, {0, 4}}, {0, 1, 1, 4}},
        {"wide rows compared a block at a time", 300, 4, {{250, 0}, {65, 1}, {299, 2}, {130, 3}}, {65, 0, 235, 4}},
    };
    unsigned seed = 1;
    for (const CropCase& c : cases) {
        Bytes raster = StartFrame(c.width, c.height, seed++);
        for (Point p : c.changes) Change(raster, c.width, p.x, p.y);
        ExpectCrop(raster, c.width, c.height, c.expected, c.what);
        RunStateReset();
    }
}

TEST(Crop, AgreesWithTheBoundingBoxOnRandomChanges) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        int width = 1 + static_cast<int>(random() % 200);
        int height = 1 + static_cast<int>(random() % 12);
        Bytes raster = StartFrame(width, height, static_cast<unsigned>(round));
        int changes = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < changes; ++i) {
            Change(raster, width, static_cast<int>(random() % width), static_cast<int>(random() % height));
        }
        Bytes previous(run.prevRaster, run.prevRaster + raster.size());
        // Two changes of the same pixel may cancel out.
        if (previous == raster) continue;
        ExpectCrop(raster, width, height, BoundingBox(previous, raster, width, height),
                   "round " + std::to_string(round));
        RunStateReset();
    }
}

TEST(Crop, EqualFrameWritesNothing) {
    Bytes raster = StartFrame(70, 5, 3);
    Capture capture;
    EXPECT_FALSE(GifCropToChanges(*capture.out, raster.data(), 70, 5));
    EXPECT_TRUE(capture.Written().empty());
    EXPECT_EQ(run.imageLeft, kFrameLeft);
    EXPECT_EQ(run.imageTop, kFrameTop);
    EXPECT_EQ(run.imageWidth, 70);
    EXPECT_EQ(run.imageHeight, 5);
    EXPECT_EQ(Bytes(run.prevRaster, run.prevRaster + raster.size()), raster) << "the previous picture is kept";
    RunStateReset();
}

TEST(Crop, VerboseReportsTheRectangle) {
    Bytes raster = StartFrame(10, 8, 4);
    Change(raster, 10, 6, 5);
    run.verbose = 1;
    Capture capture;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(GifCropToChanges(*capture.out, raster.data(), 10, 8));
    std::string messages = testing::internal::GetCapturedStderr();
    char expected[128];
    std::snprintf(expected, sizeof expected, kMsgCropped, 1, 1, kFrameLeft + 6, kFrameTop + 5);
    EXPECT_EQ(messages, expected);
    RunStateReset();
}

TEST(CropDeathTest, OtherSizeOrPositionEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Mismatch {
        const char* what;
        int left, top, width, height;
    };
    const Mismatch mismatches[] = {
        {"left", kFrameLeft + 1, kFrameTop, 10, 8},
        {"top", kFrameLeft, kFrameTop - 1, 10, 8},
        {"width", kFrameLeft, kFrameTop, 11, 8},
        {"height", kFrameLeft, kFrameTop, 10, 7},
    };
    for (const Mismatch& m : mismatches) {
        Bytes raster = StartFrame(10, 8, 5);
        raster.resize(static_cast<size_t>(m.width) * m.height);
        run.imageLeft = m.left;
        run.imageTop = m.top;
        Capture capture;
        EXPECT_EXIT(GifCropToChanges(*capture.out, raster.data(), m.width, m.height), testing::ExitedWithCode(1),
                    kMsgMinimizeGeometry)
            << m.what;
        RunStateReset();
    }
}

}  // namespace
