// The colour histogram: an open-addressing hash table of packed colours and
// their pixel counts.
#include "gif/color_histogram.h"

#include <algorithm>
#include <array>

namespace flipreel {

namespace {

constexpr size_t kInitialSlots = 1024;

// Bits of a packed colour: 8 for each of red, green and blue.
constexpr int kPackedColorBits = 24;

size_t SlotOf(uint32_t key, size_t mask) {
    uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads neighbouring colours
    return (h ^ (h >> 15)) & mask;
}

}  // namespace

void ColorHistogram::Add(const Rgb& color, uint64_t pixels) { AddPacked(CellOf(PackRgb(color)), pixels); }

uint32_t ColorHistogram::CellOf(uint32_t packed) const {
    if (coarseBits_ == 0) return packed;
    // The low bits of each channel give way to the middle of the cell.
    const uint32_t low = (1u << coarseBits_) - 1, channels = low | (low << 8) | (low << 16);
    const uint32_t middle = channels & ~(channels >> 1);
    return (packed & ~channels) | middle;
}

void ColorHistogram::AddPacked(uint32_t key, uint64_t pixels) {
    if (pixels == 0) return;
    if (2 * (used_ + 1) > keys_.size()) Grow();
    const size_t mask = keys_.size() - 1;
    for (size_t slot = SlotOf(key, mask);; slot = (slot + 1) & mask) {
        if (keys_[slot] == key) {
            counts_[slot] += pixels;
            break;
        }
        if (keys_[slot] == kEmpty) {
            keys_[slot] = key;
            counts_[slot] = pixels;
            ++used_;
            break;
        }
    }
    pixels_ += pixels;
}

void ColorHistogram::AddAll(const ColorHistogram& other) {
    for (size_t i = 0; i < other.keys_.size(); ++i) {
        if (other.keys_[i] != kEmpty) AddPacked(CellOf(other.keys_[i]), other.counts_[i]);
    }
    transparentPixels_ += other.transparentPixels_;
}

void ColorHistogram::Coarsen() {
    constexpr int kChannelBits = 8;
    if (coarseBits_ == kChannelBits) return;
    ++coarseBits_;
    std::vector<uint32_t> keys = std::move(keys_);
    std::vector<uint64_t> counts = std::move(counts_);
    keys_.clear();
    counts_.clear();
    used_ = 0;
    pixels_ = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != kEmpty) AddPacked(CellOf(keys[i]), counts[i]);
    }
}

uint64_t ColorHistogram::CountOf(const Rgb& color) const {
    if (keys_.empty()) return 0;
    const uint32_t key = CellOf(PackRgb(color));
    const size_t mask = keys_.size() - 1;
    for (size_t slot = SlotOf(key, mask);; slot = (slot + 1) & mask) {
        if (keys_[slot] == key) return counts_[slot];
        if (keys_[slot] == kEmpty) return 0;
    }
}

void ColorHistogram::Grow() {
    std::vector<uint32_t> keys(std::max(kInitialSlots, 2 * keys_.size()), kEmpty);
    std::vector<uint64_t> counts(keys.size(), 0);
    const size_t mask = keys.size() - 1;
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == kEmpty) continue;
        size_t slot = SlotOf(keys_[i], mask);
        while (keys[slot] != kEmpty) slot = (slot + 1) & mask;
        keys[slot] = keys_[i];
        counts[slot] = counts_[i];
    }
    keys_ = std::move(keys);
    counts_ = std::move(counts);
}

void ColorHistogram::AddTransparent(uint64_t pixels) { transparentPixels_ += pixels; }

// The entries are sorted by their packed colour a byte at a time, lowest
// byte first (a radix sort): a frame of video holds tens of thousands of
// colours, and this is a few passes over them where a comparison sort took
// as long as counting them.
std::vector<std::pair<uint32_t, uint64_t>> ColorHistogram::Entries() const {
    using Entry = std::pair<uint32_t, uint64_t>;
    std::vector<Entry> entries;
    entries.reserve(used_);
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] != kEmpty) entries.emplace_back(keys_[i], counts_[i]);
    }
    constexpr int kRadixBits = 8;
    constexpr size_t kBuckets = size_t{1} << kRadixBits;
    std::vector<Entry> sorted(entries.size());
    for (int shift = 0; shift < kPackedColorBits; shift += kRadixBits) {
        std::array<size_t, kBuckets> start{};
        for (const Entry& e : entries) ++start[(e.first >> shift) & (kBuckets - 1)];
        size_t at = 0;
        for (size_t& s : start) at += std::exchange(s, at);
        for (const Entry& e : entries) sorted[start[(e.first >> shift) & (kBuckets - 1)]++] = e;
        entries.swap(sorted);
    }
    return entries;
}

}  // namespace flipreel
