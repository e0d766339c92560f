// Nearest-colour remapping onto the first file's global colour table.
#include <gtest/gtest.h>

#include <vector>

#include "gif/remap.h"
#include "support/gif_fixture.h"

using namespace flipreel;

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
// Grey sits at 128, so black lies nearer to it than to white: 3×128² = 49152 against 3×255² =
// 195075, which the black-against-white-and-grey case relies on.
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Each case maps every colour of the frame table to a global index. An expectation shorter than
// the frame table is padded with index 0 before comparing.
struct RemapCase {
    const char* what;
    std::vector<Rgb> frameTable;
    std::vector<Rgb> globalTable;
    std::vector<uint8_t> expected;  // global index for each frame index
};

// In the tie case, {100,0,0} differs by 10 in red from both 90 and 110, squared 100 each, and must
// take the higher index, 1.
TEST(Remap, NearestColourAndTieBreaks) {
    const RemapCase cases[] = {
        {"exact matches, the highest of repeated ones",
         {kRed, kGreen},
         {kGreen, kRed, kBlue, kRed},
         {3, 0}},
        {"equal distance to two colours: the higher index",
         {Rgb{100, 0, 0}, Rgb{0, 0, 0}},
         {Rgb{90, 0, 0}, Rgb{110, 0, 0}},
         {1, 0}},
        {"black against white and grey goes to grey",
         {kBlack, kWhite},
         {kWhite, kGrey},
         {1, 0}},
        {"a larger frame table folds several indices onto one",
         {kBlack, Rgb{10, 10, 10}, Rgb{250, 250, 250}, kWhite},
         {kBlack, kWhite},
         {0, 0, 1, 1}},
        {"a frame table equal to the start of a larger global table maps onto itself, "
         "unless a colour recurs higher up",
         {kRed, kGreen},
         {kRed, kGreen, kBlue, kGrey, kBlack, kWhite, kGreen, kGrey},
         {0, 6}},
        {"every channel counts, each as much as the others",
         {Rgb{100, 0, 0}, Rgb{0, 100, 0}, Rgb{0, 0, 100}},
         {kBlack, Rgb{60, 60, 60}},
         {1, 1, 1}},
    };
    for (const RemapCase& c : cases) {
        IndexMap map = NearestColors(TableOf(c.frameTable), TableOf(c.globalTable));
        // Only the entries that the frame table's indices use are compared. The map must hold at
        // least that many.
        std::vector<uint8_t> got(map.begin(), map.begin() + static_cast<long>(c.frameTable.size()));
        std::vector<uint8_t> want = c.expected;
        want.resize(c.frameTable.size());
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(Remap, PixelsTakeTheirIndexMapEntries) {
    const std::vector<Rgb> global = {kBlack, kWhite, kRed, kGreen};
    std::vector<uint8_t> raster = {0, 1, 1, 0, 0};
    // Green matches global 3 exactly. Blue is 255² from black and twice that from white, red or
    // green, so frame index 1 becomes 0.
    RemapPixels(raster.data(), 5, NearestColors(TableOf({kGreen, kBlue}), TableOf(global)));
    EXPECT_EQ(raster, (std::vector<uint8_t>{3, 0, 0, 3, 3}));
}

TEST(Remap, PixelsBeyondTheFramesTableBecomeIndexZero) {
    std::vector<uint8_t> raster = {0, 1, 2, 255, 7};
    // Indices 2, 255 and 7 have no colour in the two-entry frame table, and their map entries give
    // 0. Red maps to global 0, white to 3.
    RemapPixels(raster.data(), 5, NearestColors(TableOf({kWhite, kRed}), TableOf({kRed, kGreen, kBlue, kWhite})));
    EXPECT_EQ(raster, (std::vector<uint8_t>{3, 0, 0, 0, 0}));
}

TEST(Remap, WholeRasterIsTranslated) {
    // Longer than any block a vectorised loop would take whole.
    std::vector<uint8_t> raster(1001);
    // Every third pixel is frame index 1, black, which maps to global 0. The rest are white,
    // global 1.
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i % 3 == 0);
    RemapPixels(raster.data(), static_cast<int64_t>(raster.size()),
                NearestColors(TableOf({kWhite, kBlack}), TableOf({kBlack, kWhite})));
    for (size_t i = 0; i < raster.size(); ++i) ASSERT_EQ(raster[i], i % 3 == 0 ? 0 : 1) << i;
}

// Bytes above 127 would turn negative if read as signed. 0 against 255 must give 255² in either
// order.
TEST(Remap, SquaredByteDifferenceTakesBytesAsUnsigned) {
    EXPECT_EQ(SquaredByteDifference(0, 255), 65025);
    EXPECT_EQ(SquaredByteDifference(255, 0), 65025);
    EXPECT_EQ(SquaredByteDifference(200, 100), 10000);
    EXPECT_EQ(SquaredByteDifference(7, 7), 0);
}

}  // namespace
