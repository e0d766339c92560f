// Nearest-colour remapping onto the first file's global colour table.
#include "gif/remap.h"

#include <algorithm>
#include <array>
#include <limits>

namespace flipreel {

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

// For each entry, its distance from a colour and its index in one key:
// the distance (at most 3 x 255^2, 18 bits) above 255 minus the index, so
// that the least key is the nearest entry and, of equally near ones, the
// one with the highest index. One loop finds it, without a branch.
using Keys = std::array<int32_t, kMaxColors>;
constexpr int kIndexBits = 8;
constexpr int32_t kNoKey = std::numeric_limits<int32_t>::max();

void KeysFor(const Channels& table, const Rgb& c, Keys& keys) {
    for (int j = 0; j < table.entries; ++j) {
        // Differences fit 16 bits, their squares' sum needs 32.
        const int16_t dr = static_cast<int16_t>(table.red[j] - c.red);
        const int16_t dg = static_cast<int16_t>(table.green[j] - c.green);
        const int16_t db = static_cast<int16_t>(table.blue[j] - c.blue);
        const int32_t distance = int32_t{dr} * dr + int32_t{dg} * dg + int32_t{db} * db;
        keys[j] = (distance << kIndexBits) | (kMaxColors - 1 - j);
    }
}

// The least key of the first entries.
int32_t LeastKey(const Keys& keys, int entries) {
    int32_t least = kNoKey;
    for (int j = 0; j < entries; ++j) least = std::min(least, keys[j]);
    return least;
}

int IndexOf(int32_t key) { return kMaxColors - 1 - (key & (kMaxColors - 1)); }
int32_t DistanceOf(int32_t key) { return key >> kIndexBits; }

}  // namespace

IndexMap NearestColors(const ColorTable& frame, const ColorTable& target, std::optional<int> skip, IndexMap* close) {
    IndexMap map{};
    if (close != nullptr) *close = IndexMap{};
    const Channels channels = ChannelsOf(target);
    Keys keys{};
    for (int i = 0; i < frame.size(); ++i) {
        KeysFor(channels, frame.entries[i], keys);
        if (skip && *skip >= 0 && *skip < channels.entries) keys[*skip] = kNoKey;
        const int32_t nearest = LeastKey(keys, channels.entries);
        // With every entry skipped (a table of one), entry 0 as before.
        map[i] = static_cast<uint8_t>(nearest == kNoKey ? 0 : IndexOf(nearest));
        if (close == nullptr || nearest == kNoKey) continue;
        (*close)[i] = map[i];
        if (DistanceOf(nearest) == 0) continue;  // the table holds the colour
        keys[map[i]] = kNoKey;
        const int32_t next = LeastKey(keys, channels.entries);
        if (next != kNoKey && DistanceOf(next) <= DistanceOf(nearest) + kCloseColorSlack) {
            (*close)[i] = static_cast<uint8_t>(IndexOf(next));
        }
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
