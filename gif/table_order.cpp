// The table's order for patches: which colours the frames change pixels to,
// and a greedy fit of the frames' colour sets under each power of two.
#include "gif/table_order.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "gif/format.h"
#include "gif/quantizer.h"

namespace flipreel {

void ChangeLog::Add(std::vector<uint32_t> colors) {
    if (colors.empty()) return;
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    for (uint32_t packed : colors) frames_.Add(UnpackRgb(packed), 1);
    if (colors.size() > kMaxSetColors) return;
    // Every stride-th changing frame keeps its set; when the sets fill up,
    // every other one goes and the stride doubles, so that those kept stay
    // spread evenly over the run.
    if (changing_++ % stride_ != 0) return;
    if (sets_.size() == kMaxSets) {
        for (size_t i = 0; 2 * i < sets_.size(); ++i) sets_[i] = std::move(sets_[2 * i]);
        sets_.resize(kMaxSets / 2);
        stride_ *= 2;
        if ((changing_ - 1) % stride_ != 0) return;
    }
    sets_.push_back(std::move(colors));
}

void ChangeLog::Bound() {
    while (frames_.distinct() > kMaxColorsCounted) frames_.Coarsen();
}

namespace {

// GIF codes at least 2 bits a pixel (1-bit images as 2-bit ones).
constexpr int kSmallestPixelBits = 2;
constexpr int kLargestPixelBits = 8;

// Indices of colors, level by level, so that as many of the frames (each
// the set of indices its patch uses) as a greedy search finds fit below each
// power of two with an index to spare; the indices no frame needs follow in
// the order of rest. At each step the colours of one frame not yet fitted
// are placed: the frame whose colours fit the most frames for each colour
// they add; of equal ones, the frame whose colours more frames change to
// (weight, by index).
std::vector<size_t> FitFrames(std::vector<std::bitset<kMaxColors>> sets, const std::vector<size_t>& rest,
                              const std::vector<uint64_t>& weight) {
    // Frames with the same colours are counted together: sorted (as binary
    // numbers), equal sets stand side by side.
    std::sort(sets.begin(), sets.end(), [](const std::bitset<kMaxColors>& a, const std::bitset<kMaxColors>& b) {
        for (size_t i = kMaxColors; i-- > 0;) {
            if (a[i] != b[i]) return b[i];
        }
        return false;
    });
    std::vector<std::bitset<kMaxColors>> frames;
    std::vector<size_t> count;
    for (const auto& set : sets) {
        if (!frames.empty() && frames.back() == set) {
            ++count.back();
        } else {
            frames.push_back(set);
            count.push_back(1);
        }
    }
    std::vector<size_t> order;
    std::bitset<kMaxColors> placed;
    std::vector<bool> fitted(frames.size(), false);
    for (int bits = kSmallestPixelBits; bits <= kLargestPixelBits; ++bits) {
        const size_t room = (size_t{1} << bits) - 1;
        for (;;) {
            size_t best = frames.size(), bestAdds = 1, bestFits = 0;
            uint64_t bestWeight = 0;
            for (size_t f = 0; f < frames.size(); ++f) {
                if (fitted[f]) continue;
                const std::bitset<kMaxColors> with = placed | frames[f];
                const size_t adds = with.count() - placed.count();
                if (adds == 0) {
                    fitted[f] = true;
                    continue;
                }
                if (order.size() + adds > room) continue;
                size_t fits = 0;
                for (size_t g = 0; g < frames.size(); ++g) {
                    if (!fitted[g] && (frames[g] & ~with).none()) fits += count[g];
                }
                uint64_t added = 0;
                for (size_t i : rest) {
                    if (frames[f][i] && !placed[i]) added += weight[i];
                }
                // More frames for each colour added; of equal rates, more
                // weight, then the first frame found.
                const size_t more = fits * bestAdds, less = bestFits * adds;
                if (best == frames.size() || more > less || (more == less && added > bestWeight)) {
                    best = f;
                    bestAdds = adds;
                    bestFits = fits;
                    bestWeight = added;
                }
            }
            if (best == frames.size()) break;
            for (size_t i : rest) {
                if (frames[best][i] && !placed[i]) {
                    placed.set(i);
                    order.push_back(i);
                }
            }
            fitted[best] = true;
        }
    }
    for (size_t i : rest) {
        if (!placed[i]) order.push_back(i);
    }
    return order;
}

}  // namespace

std::vector<uint32_t> OrderByChanges(std::vector<uint32_t> colors, const ChangeLog& changes,
                                     const ColorHistogram* shown) {
    if (colors.empty()) return colors;
    std::vector<uint64_t> weight(colors.size(), 0);
    // Colours no frame shows go last, after those that never change, and so
    // do repeats of a colour (tables are often padded with black).
    std::vector<bool> used(colors.size(), shown == nullptr);
    if (shown != nullptr) {
        ColorHistogram seen;
        for (size_t i = 0; i < colors.size(); ++i) {
            const Rgb c = UnpackRgb(colors[i]);
            used[i] = shown->CountOf(c) != 0 && seen.CountOf(c) == 0;
            seen.Add(c, 1);
        }
    }
    // Each changed colour counts for its nearest table entry, found by the
    // same walk along the principal axis that k-means uses: the changes may
    // hold every colour of every frame, tens of thousands of them.
    std::vector<Centre> centres;
    std::vector<Point> points;
    centres.reserve(colors.size());
    for (uint32_t packed : colors) {
        const Rgb e = UnpackRgb(packed);
        centres.push_back(Centre{float(e.red), float(e.green), float(e.blue)});
        points.push_back(Point{centres.back(), 1.0});
    }
    const NearestCentres nearest(centres, PrincipalAxis(points));
    auto entryOf = [&](uint32_t packed) {
        const Rgb c = UnpackRgb(packed);
        return nearest.Find({float(c.red), float(c.green), float(c.blue)}).nearest;
    };
    // The frames' sets repeat the colours counted over all frames: each
    // colour's entry is found once.
    std::unordered_map<uint32_t, size_t> entries;
    const auto counted = changes.frames().Entries();
    entries.reserve(counted.size());
    for (const auto& [packed, count] : counted) {
        const size_t entry = entryOf(packed);
        entries.emplace(packed, entry);
        weight[entry] += count;
    }
    std::vector<size_t> byWeight(colors.size());
    for (size_t i = 0; i < byWeight.size(); ++i) byWeight[i] = i;
    std::stable_sort(byWeight.begin(), byWeight.end(), [&](size_t a, size_t b) {
        if (weight[a] != weight[b]) return weight[a] > weight[b];
        return used[a] && !used[b];
    });
    std::vector<std::bitset<kMaxColors>> frames;
    frames.reserve(changes.sets().size());
    for (const std::vector<uint32_t>& set : changes.sets()) {
        std::bitset<kMaxColors> changed;
        for (uint32_t packed : set) {
            const auto found = entries.find(packed);
            changed.set(found != entries.end() ? found->second : entryOf(packed));
        }
        frames.push_back(changed);
    }
    std::vector<uint32_t> sorted;
    sorted.reserve(colors.size());
    for (size_t i : FitFrames(std::move(frames), byWeight, weight)) sorted.push_back(colors[i]);
    return sorted;
}

}  // namespace flipreel
