// The colour histogram: an open-addressing hash table of packed colours and
// their pixel counts.
#include "gif/color_histogram.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/buffer.h"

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
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = SlotOf(key, mask);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.key == key) {
            slot.SetCount(slot.count() + pixels);
            break;
        }
        if (slot.key == kEmpty) {
            slot.key = key;
            slot.SetCount(pixels);
            ++used_;
            break;
        }
    }
    pixels_ += pixels;
}

void ColorHistogram::AddAll(const ColorHistogram& other) {
    for (const Slot& slot : other.slots_) {
        if (slot.key != kEmpty) AddPacked(CellOf(slot.key), slot.count());
    }
    transparentPixels_ += other.transparentPixels_;
}

void ColorHistogram::Coarsen() {
    constexpr int kChannelBits = 8;
    if (coarseBits_ == kChannelBits) return;
    ++coarseBits_;
    // The merged colours are fewer than before: the table keeps its size,
    // rather than growing again from nothing as they are added back.
    std::vector<Slot> slots = std::move(slots_);
    slots_.assign(slots.size(), Slot{kEmpty, 0, 0});
    used_ = 0;
    pixels_ = 0;
    for (const Slot& slot : slots) {
        if (slot.key != kEmpty) AddPacked(CellOf(slot.key), slot.count());
    }
}

uint64_t ColorHistogram::CountOf(const Rgb& color) const {
    if (slots_.empty()) return 0;
    const uint32_t key = CellOf(PackRgb(color));
    const size_t mask = slots_.size() - 1;
    for (size_t at = SlotOf(key, mask);; at = (at + 1) & mask) {
        if (slots_[at].key == key) return slots_[at].count();
        if (slots_[at].key == kEmpty) return 0;
    }
}

void ColorHistogram::Grow() {
    std::vector<Slot> slots(std::max(kInitialSlots, 2 * slots_.size()), Slot{kEmpty, 0, 0});
    const size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.key == kEmpty) continue;
        size_t at = SlotOf(slot.key, mask);
        while (slots[at].key != kEmpty) at = (at + 1) & mask;
        slots[at] = slot;
    }
    slots_ = std::move(slots);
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
    for (const Slot& slot : slots_) {
        if (slot.key != kEmpty) entries.emplace_back(slot.key, slot.count());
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

namespace {

using Run = std::pair<uint32_t, uint32_t>;

// Sorts order by colour a digit of radixBits at a time, lowest first; each
// pass keeps the order of the one before among equal digits, so the result
// is the same for any digit. start holds a bucket for each digit.
template <int radixBits>
void SortByColor(std::vector<Run, UninitializedAllocator<Run>>& order, std::vector<size_t>& start) {
    constexpr size_t kBuckets = size_t{1} << radixBits;
    std::vector<Run, UninitializedAllocator<Run>> sorted(order.size());
    start.resize(kBuckets);
    for (int shift = 0; shift < kPackedColorBits; shift += radixBits) {
        std::fill(start.begin(), start.end(), 0);
        for (const Run& r : order) ++start[(r.first >> shift) & (kBuckets - 1)];
        size_t at = 0;
        for (size_t& s : start) at += std::exchange(s, at);
        for (const Run& r : order) sorted[start[(r.first >> shift) & (kBuckets - 1)]++] = r;
        order.swap(sorted);
    }
}

}  // namespace

std::vector<std::pair<uint32_t, uint64_t>> CountRunColors(const std::vector<std::pair<uint32_t, uint32_t>>& runs,
                                                          std::vector<uint32_t>* runColors) {
    // The runs' colours beside their places in runs, sorted by colour: in
    // digits of 12 bits (two passes) for many runs, of 8 (three passes over
    // the runs, but 256 buckets to clear and add up, not 4096) for a few
    // thousand or less.
    constexpr size_t kFewRuns = 4096;
    std::vector<Run, UninitializedAllocator<Run>> order(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) order[i] = Run{runs[i].first, static_cast<uint32_t>(i)};
    std::vector<size_t> start;
    if (runs.size() < kFewRuns) {
        SortByColor<8>(order, start);
    } else {
        SortByColor<12>(order, start);
    }
    std::vector<std::pair<uint32_t, uint64_t>> colors;
    if (runColors != nullptr) runColors->assign(runs.size(), 0);
    for (const Run& r : order) {
        const uint32_t pixels = runs[r.second].second;
        if (pixels == 0) continue;
        if (colors.empty() || colors.back().first != r.first) colors.emplace_back(r.first, 0);
        colors.back().second += pixels;
        if (runColors != nullptr) (*runColors)[r.second] = static_cast<uint32_t>(colors.size() - 1);
    }
    return colors;
}

}  // namespace flipreel
