// Nearest-colour remapping onto the first file's global colour table.
#include "gif/remap.h"

#include <algorithm>
#include <array>

namespace flipreel {

namespace {

// Larger than any distance of two colours (3 x 255^2 = 195075).
constexpr int kNoDistance = 0x30000;

}  // namespace

// The channels weigh the same.
int ColorDistance(const Rgb& a, const Rgb& b) {
    return SquaredByteDifference(a.red, b.red) + SquaredByteDifference(a.green, b.green) +
           SquaredByteDifference(a.blue, b.blue);
}

int SquaredByteDifference(uint8_t a, uint8_t b) {
    int difference = static_cast<int>(a) - static_cast<int>(b);
    return difference * difference;
}

namespace {

// A table's channels apart, so that the distances from one colour to every
// entry are computed side by side, in vector registers.
struct Channels {
    int entries = 0;
    std::array<int16_t, kMaxColors> red{}, green{}, blue{};
};

Channels ChannelsOf(const ColorTable& table) {
    Channels channels;
    channels.entries = table.size();
    for (int j = 0; j < channels.entries; ++j) {
        channels.red[j] = table.entries[j].red;
        channels.green[j] = table.entries[j].green;
        channels.blue[j] = table.entries[j].blue;
    }
    return channels;
}

using Distances = std::array<int32_t, kMaxColors>;

// The distances from c to every entry; entries beyond the table are far.
void DistancesTo(const Channels& table, const Rgb& c, Distances& distance) {
    for (int j = 0; j < table.entries; ++j) {
        // Differences fit 16 bits, their squares' sum needs 32.
        const int16_t dr = static_cast<int16_t>(table.red[j] - c.red);
        const int16_t dg = static_cast<int16_t>(table.green[j] - c.green);
        const int16_t db = static_cast<int16_t>(table.blue[j] - c.blue);
        distance[j] = int32_t{dr} * dr + int32_t{dg} * dg + int32_t{db} * db;
    }
}

// The entry at the least distance; of several, the one with the highest
// index. The least distance first, then its place: two loops without a
// branch that guesses.
int Nearest(const Distances& distance, int entries, int32_t& least) {
    least = kNoDistance;
    for (int j = 0; j < entries; ++j) least = std::min(least, distance[j]);
    int nearest = entries - 1;
    while (nearest > 0 && distance[nearest] != least) --nearest;
    return nearest;
}

}  // namespace

IndexMap NearestColors(const ColorTable& frame, const ColorTable& target, std::optional<int> skip, IndexMap* close) {
    IndexMap map{};
    if (close != nullptr) *close = IndexMap{};
    const Channels channels = ChannelsOf(target);
    Distances distance{};
    for (int i = 0; i < frame.size(); ++i) {
        DistancesTo(channels, frame.entries[i], distance);
        if (skip && *skip >= 0 && *skip < channels.entries) distance[*skip] = kNoDistance;
        int32_t least;
        const int nearest = Nearest(distance, channels.entries, least);
        map[i] = static_cast<uint8_t>(nearest);
        if (close == nullptr) continue;
        (*close)[i] = map[i];
        if (least == 0) continue;  // the table holds the colour
        distance[nearest] = kNoDistance;
        int32_t next;
        const int other = Nearest(distance, channels.entries, next);
        if (next <= least + kCloseColorSlack) (*close)[i] = static_cast<uint8_t>(other);
    }
    return map;
}

IndexCounts CountIndices(const uint8_t* raster, int64_t pixelCount) {
    // Four tallies side by side: in a run of one index, each increment of a
    // single tally would wait for the one before. A frame has at most
    // 65535 x 65535 pixels, so that a quarter of them fits 32 bits.
    constexpr int64_t kTallies = 4;
    std::array<std::array<uint32_t, kMaxColors>, kTallies> tallies{};
    int64_t p = 0;
    for (; p + kTallies <= pixelCount; p += kTallies) {
        for (int64_t t = 0; t < kTallies; ++t) ++tallies[t][raster[p + t]];
    }
    for (; p < pixelCount; ++p) ++tallies[0][raster[p]];
    IndexCounts counts{};
    for (const auto& tally : tallies) {
        for (int i = 0; i < kMaxColors; ++i) counts[i] += tally[i];
    }
    return counts;
}

void RemapPixels(uint8_t* raster, int64_t pixelCount, const IndexMap& map) {
    for (int64_t p = 0; p < pixelCount; ++p) raster[p] = map[raster[p]];
}

}  // namespace flipreel
