// Nearest-colour remapping onto the first file's global colour table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "driver/run_state.h"
#include "driver/stream.h"
#include "gif/gif.h"

namespace {

// Sets up the run as the re-encoding path leaves it before a remap: the
// frame's own table in currentMap, the first file's global table in savedMap.
void LoadTables(const std::vector<Rgb>& frameTable, const std::vector<Rgb>& globalTable) {
    RunStateReset();
    auto sizeField = [](size_t entries) {
        int field = 0;
        while (ColorCount(field) < static_cast<int>(entries)) ++field;
        return static_cast<uint8_t>(field);
    };
    run.pix = sizeField(frameTable.size());
    run.savedPix = sizeField(globalTable.size());
    run.localMapFlag = 0x80;
    run.savedMapFlag = 0x80;
    for (size_t i = 0; i < frameTable.size(); ++i) run.currentMap[i] = frameTable[i];
    for (size_t i = 0; i < globalTable.size(); ++i) run.savedMap[i] = globalTable[i];
}

// Remaps a raster that holds every index of the frame's table once, in
// order, and answers where each index went.
std::vector<uint8_t> RemapEveryIndex() {
    std::vector<uint8_t> raster(ColorCount(run.pix));
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i);
    GifRemapToGlobalMap(raster.data(), static_cast<int64_t>(raster.size()));
    return raster;
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

struct RemapCase {
    const char* what;
    std::vector<Rgb> frameTable;
    std::vector<Rgb> globalTable;
    std::vector<uint8_t> expected;  // global index for each frame index
};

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
        LoadTables(c.frameTable, c.globalTable);
        std::vector<uint8_t> got = RemapEveryIndex();
        got.resize(c.frameTable.size());
        std::vector<uint8_t> want = c.expected;
        want.resize(c.frameTable.size());
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(Remap, FrameThenUsesTheGlobalTable) {
    const std::vector<Rgb> global = {kBlack, kWhite, kRed, kGreen};
    LoadTables({kGreen, kBlue}, global);
    std::vector<uint8_t> raster = {0, 1, 1, 0, 0};
    GifRemapToGlobalMap(raster.data(), 5);
    EXPECT_EQ(raster, (std::vector<uint8_t>{3, 0, 0, 3, 3}));
    EXPECT_EQ(run.localMapFlag, 0);
    EXPECT_EQ(run.pix, run.savedPix);
    // The frame's table is now the global one, so that a local table the
    // frame header still has to write describes the remapped pixels.
    for (size_t i = 0; i < global.size(); ++i) EXPECT_EQ(run.currentMap[i], global[i]) << i;
}

// A transparent colour asked for as RGB after the first file (so not found in
// its table) forces a local table on the remapped frame: that table must be
// the global one the pixels now index, and the colour is looked up there.
TEST(Remap, ForcedLocalTableIsTheGlobalTable) {
    const std::vector<Rgb> global = {kBlack, kWhite, kRed, kGreen};
    LoadTables({kRed, kBlue, kGreen, kWhite}, global);
    std::vector<uint8_t> raster = {0, 1, 2, 3};
    GifRemapToGlobalMap(raster.data(), 4);
    run.CalcTrans = kTransRgb;
    run.transFound = 0;
    run.transRGB = kGreen;  // index 2 of the frame's own table, 3 of the global one

    std::FILE* file = std::tmpfile();
    auto out = std::make_unique<OutStream>();
    StreamAttach(*out, file);
    GifEmitFrameHead(*out);
    StreamFlush(*out);
    std::vector<uint8_t> written(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
    std::fclose(file);

    // 8 bytes of graphic control extension, 10 of image descriptor, the table.
    ASSERT_EQ(written.size(), 8u + 10u + 3u * global.size());
    EXPECT_EQ(written[3] & 0x01, 0x01) << "transparent flag";
    EXPECT_EQ(written[6], 3) << "transparent index, in the global table";
    EXPECT_EQ(written[17], 0x80 | run.savedPix) << "local table of the global table's size";
    for (size_t i = 0; i < global.size(); ++i) {
        EXPECT_EQ(written[18 + 3 * i], global[i].red) << i;
        EXPECT_EQ(written[19 + 3 * i], global[i].green) << i;
        EXPECT_EQ(written[20 + 3 * i], global[i].blue) << i;
    }
}

TEST(Remap, PixelsBeyondTheFramesTableBecomeIndexZero) {
    LoadTables({kWhite, kRed}, {kRed, kGreen, kBlue, kWhite});
    std::vector<uint8_t> raster = {0, 1, 2, 255, 7};
    GifRemapToGlobalMap(raster.data(), 5);
    EXPECT_EQ(raster, (std::vector<uint8_t>{3, 0, 0, 0, 0}));
}

TEST(Remap, WholeRasterIsTranslated) {
    // Longer than any block a vectorised loop would take whole.
    LoadTables({kWhite, kBlack}, {kBlack, kWhite});
    std::vector<uint8_t> raster(1001);
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i % 3 == 0);
    GifRemapToGlobalMap(raster.data(), static_cast<int64_t>(raster.size()));
    for (size_t i = 0; i < raster.size(); ++i) ASSERT_EQ(raster[i], i % 3 == 0 ? 0 : 1) << i;
}

TEST(Remap, SquaredByteDifferenceTakesBytesAsUnsigned) {
    EXPECT_EQ(SquaredByteDifference(0, 255), 65025);
    EXPECT_EQ(SquaredByteDifference(255, 0), 65025);
    EXPECT_EQ(SquaredByteDifference(200, 100), 10000);
    EXPECT_EQ(SquaredByteDifference(7, 7), 0);
}

}  // namespace
