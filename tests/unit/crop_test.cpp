// Cropping a frame to the rectangle that changed since the previous frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gif/crop.h"

using namespace flipreel;

namespace {

using Bytes = std::vector<uint8_t>;

// Pixel values are palette indices in 0..15, and Change wraps within this range.
constexpr int kColors = 16;

// A previous picture of width x height random indices.
Bytes PreviousPicture(int width, int height, unsigned seed) {
    // Seeding per call makes each picture reproducible, so a failing case can be rerun with the
    // same background.
    std::mt19937 random(seed);
    Bytes raster(static_cast<size_t>(width) * height);
    for (uint8_t& pixel : raster) pixel = static_cast<uint8_t>(random() % kColors);
    return raster;
}

void Change(Bytes& raster, int width, int x, int y) {
    uint8_t& pixel = raster[static_cast<size_t>(y) * width + x];
    // Adding one modulo kColors always yields a different value, for example 15 becomes 0, so each
    // call really changes the pixel.
    pixel = static_cast<uint8_t>((pixel + 1) % kColors);
}

// The bounding box of every differing pixel, found the slow way.
Rect BoundingBox(const Bytes& a, const Bytes& b, int width, int height) {
    // Edges start past the opposite sides so the first differing pixel pulls them all in. The
    // tests call this only when the frames differ; otherwise right stays -1 and the width comes
    // out as -width.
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
    // Turns inclusive edges into a size, for example left 3 and right 7 give width 5.
    return {left, top, right - left + 1, bottom - top + 1};
}

// Builds the expected packed output by concatenating r.width bytes from column r.left of each row
// in r, with no row stride.
Bytes CropOf(const Bytes& raster, int width, Rect r) {
    Bytes crop;
    for (int y = r.top; y < r.top + r.height; ++y) {
        auto row = raster.begin() + static_cast<long>(y) * width;
        crop.insert(crop.end(), row + r.left, row + r.left + r.width);
    }
    return crop;
}

// Checks the rectangle found against the expected one, and that CopyRect
// packs exactly its rows.
void ExpectCrop(const Bytes& previous, const Bytes& raster, int width, int height, Rect expected,
                const std::string& what) {
    SCOPED_TRACE(what);
    // The new frame comes first and the previous frame second.
    std::optional<Rect> found = ChangedRect(raster.data(), previous.data(), width, height);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, expected);
    // Every byte starts as 0xEE so that any byte CopyRect fails to write would show up. Only the
    // first crop.size() bytes are compared, so bytes past the rectangle are not checked.
    Bytes packed(previous.size(), 0xEE);
    CopyRect(raster.data(), width, *found, packed.data());
    Bytes crop = CropOf(raster, width, expected);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + static_cast<long>(crop.size())), crop) << "packed rectangle";
}

struct Point {
    int x, y;
};

struct CropCase {
    const char* what;
    int width, height;
    std::vector<Point> changes;
    // Given as left, top, width, height, in the same order that BoundingBox builds it.
    Rect expected;  // in frame coordinates
};

TEST(Crop, SmallestRectangleHoldingEveryChange) {
    // Each expected rectangle follows from the changes. For example, changes at (7,2) and (3,5)
    // span columns 3..7 and rows 2..5, which gives {3, 2, 5, 4}. Changes at x 250, 65, 299 and 130
    // give left 65 and width 299 - 65 + 1 = 235.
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
    // Each case gets its own seed, so the backgrounds differ between cases.
    unsigned seed = 1;
    for (const CropCase& c : cases) {
        Bytes previous = PreviousPicture(c.width, c.height, seed++);
        Bytes raster = previous;
        for (Point p : c.changes) Change(raster, c.width, p.x, p.y);
        ExpectCrop(previous, raster, c.width, c.height, c.expected, c.what);
    }
}

TEST(Crop, AgreesWithTheBoundingBoxOnRandomChanges) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Widths of 1..200 give rows of many lengths, short and long, and heights run from 1 to
        // 12.
        int width = 1 + static_cast<int>(random() % 200);
        int height = 1 + static_cast<int>(random() % 12);
        Bytes previous = PreviousPicture(width, height, static_cast<unsigned>(round));
        Bytes raster = previous;
        int changes = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < changes; ++i) {
            Change(raster, width, static_cast<int>(random() % width), static_cast<int>(random() % height));
        }
        // Two changes of the same pixel may cancel out.
        if (previous == raster) continue;
        ExpectCrop(previous, raster, width, height, BoundingBox(previous, raster, width, height),
                   "round " + std::to_string(round));
    }
}

TEST(Crop, EqualFramesHaveNoRectangle) {
    Bytes previous = PreviousPicture(70, 5, 3);
    // The same buffer is passed as both frames, so nothing differs.
    EXPECT_FALSE(ChangedRect(previous.data(), previous.data(), 70, 5).has_value());
    // A zero-width frame has no pixels, so there is no rectangle even with a height of 5.
    EXPECT_FALSE(ChangedRect(previous.data(), previous.data(), 0, 5).has_value());
}

}  // namespace
