// One colour table for the whole animation: the histogram of the colours the
// frames show, gathered in a first pass over the inputs, and the table built
// from it.
//
// When the colours are too many for one table, the table is chosen to keep
// the squared RGB error over all pixels small, the error that remapping by
// nearest colour in RGB then makes. Two steps:
//   1. The colours are split into boxes, each time the box of the largest
//      squared error, along its channel of the widest spread, at the place
//      that leaves the two halves the least error. The boxes' weighted means
//      are a good start.
//   2. Weighted k-means (Lloyd's iterations) over the distinct colours moves
//      each entry to the mean of the colours nearest to it, until nothing
//      moves or a bounded number of rounds has run.
// Very many distinct colours are first merged into cells of a coarser grid,
// each kept as its weighted mean, so that the work stays bounded.
#include "gif/palette.h"

#include "gif/pipeline.h"
#include "gif/remap.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <queue>
#include <utility>

#include "base/log.h"
#include "gif/messages.h"
#include "gif/blocks.h"
#include "gif/input.h"
#include "lzw/lzw.h"

namespace flipreel {

namespace {

// ---------------------------------------------------------------------------
// Histogram

constexpr size_t kInitialSlots = 1024;

// Bits of a packed colour: 8 for each of red, green and blue.
constexpr int kPackedColorBits = 24;

size_t SlotOf(uint32_t key, size_t mask) {
    uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads neighbouring colours
    return (h ^ (h >> 15)) & mask;
}

// ---------------------------------------------------------------------------
// Quantising

// At most this many colours take part in the search; more are merged into
// cells first. k-means costs a few nearest-entry searches per colour and
// round, so this bounds the table's cost whatever the frames hold.
constexpr size_t kMaxPoints = size_t{1} << 16;

// Rounds of k-means at most. On gradients and video frames the first round
// gains most; two rounds reach all but about 0.15 dB of what ten give, and
// each round costs as much as a few frames' decoding, on one thread, between
// the two passes over the frames.
constexpr int kMaxRounds = 2;

// k-means stops earlier when no centre moves by more than this: the table
// holds whole numbers.
constexpr float kSettled = 0.1f;

// A colour (or the weighted mean of a cell of colours) with its pixel count.
struct Point {
    std::array<float, 3> c;
    double weight;
};

using Centre = std::array<float, 3>;

float SquaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

uint32_t CellOf(uint32_t packed, int shift) {
    uint32_t r = (packed >> 16) >> shift, g = ((packed >> 8) & 0xFF) >> shift, b = (packed & 0xFF) >> shift;
    return (r << 16) | (g << 8) | b;
}

// The histogram as points: its colours, or, when they are more than
// kMaxPoints, the weighted means of the cells of the finest grid (dropping
// low bits of each channel) that has at most kMaxPoints occupied cells.
std::vector<Point> PointsOf(const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    std::vector<Point> points;
    if (entries.size() <= kMaxPoints) {
        points.reserve(entries.size());
        for (const auto& [packed, count] : entries) {
            Rgb c = UnpackRgb(packed);
            points.push_back(Point{{float(c.red), float(c.green), float(c.blue)}, double(count)});
        }
        return points;
    }
    std::vector<uint32_t> cells;
    int shift = 1;
    for (;; ++shift) {
        cells.clear();
        for (const auto& entry : entries) cells.push_back(CellOf(entry.first, shift));
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        if (cells.size() <= kMaxPoints) break;
    }
    std::vector<std::array<double, 4>> sums(cells.size(), std::array<double, 4>{});
    for (const auto& [packed, count] : entries) {
        size_t cell = static_cast<size_t>(std::lower_bound(cells.begin(), cells.end(), CellOf(packed, shift)) -
                                          cells.begin());
        Rgb c = UnpackRgb(packed);
        double w = double(count);
        sums[cell][0] += w * c.red;
        sums[cell][1] += w * c.green;
        sums[cell][2] += w * c.blue;
        sums[cell][3] += w;
    }
    points.reserve(cells.size());
    for (const auto& s : sums) {
        points.push_back(Point{{float(s[0] / s[3]), float(s[1] / s[3]), float(s[2] / s[3])}, s[3]});
    }
    return points;
}

// Weighted sums over a set of points, from which its mean and its squared
// error about the mean follow.
struct Moments {
    double weight = 0;
    std::array<double, 3> sum{};
    double squares = 0;  // sum of weight * |c|^2

    void Add(const Point& p) {
        weight += p.weight;
        for (int k = 0; k < 3; ++k) sum[k] += p.weight * p.c[k];
        squares += p.weight * (double(p.c[0]) * p.c[0] + double(p.c[1]) * p.c[1] + double(p.c[2]) * p.c[2]);
    }
    double Error() const {
        if (weight <= 0) return 0;
        double e = squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
        return e > 0 ? e : 0;
    }
    Centre Mean() const { return {float(sum[0] / weight), float(sum[1] / weight), float(sum[2] / weight)}; }
};

Moments MomentsOf(const std::vector<Point>& points, const std::vector<uint32_t>& order, size_t begin, size_t end) {
    Moments m;
    for (size_t i = begin; i < end; ++i) m.Add(points[order[i]]);
    return m;
}

// A box of points: order[begin, end).
struct Box {
    size_t begin, end;
    Moments moments;
};

// Splits box along its channel of the widest spread, where the two halves
// hold the least squared error together. The points are binned by the
// channel's whole value, the split falls between two bins, and the points
// below it are moved to the front of the box, both halves keeping their
// order. Answers the first index of the upper half, or box.begin when every
// point of the box falls in one bin.
size_t SplitBox(const std::vector<Point>& points, std::vector<uint32_t>& order, const Box& box) {
    const Moments& m = box.moments;
    std::array<double, 3> squares{};
    for (size_t i = box.begin; i < box.end; ++i) {
        const Point& p = points[order[i]];
        for (int k = 0; k < 3; ++k) squares[k] += p.weight * p.c[k] * p.c[k];
    }
    int axis = 0;
    double widest = -1;
    for (int k = 0; k < 3; ++k) {
        double spread = squares[k] - m.sum[k] * m.sum[k] / m.weight;
        if (spread > widest) {
            widest = spread;
            axis = k;
        }
    }
    auto binOf = [axis](const Point& p) { return std::clamp(static_cast<int>(p.c[axis]), 0, 255); };
    std::array<Moments, 256> bins;
    for (size_t i = box.begin; i < box.end; ++i) bins[binOf(points[order[i]])].Add(points[order[i]]);
    Moments lower;
    int split = -1;  // the last bin of the lower half
    double bestError = 0;
    for (int bin = 0; bin < 255; ++bin) {
        if (bins[bin].weight <= 0) continue;
        lower.weight += bins[bin].weight;
        for (int k = 0; k < 3; ++k) lower.sum[k] += bins[bin].sum[k];
        lower.squares += bins[bin].squares;
        if (lower.weight >= m.weight) break;
        Moments upper;
        upper.weight = m.weight - lower.weight;
        for (int k = 0; k < 3; ++k) upper.sum[k] = m.sum[k] - lower.sum[k];
        upper.squares = m.squares - lower.squares;
        double error = lower.Error() + upper.Error();
        if (split < 0 || error < bestError) {
            split = bin;
            bestError = error;
        }
    }
    if (split < 0) return box.begin;
    auto middle = std::stable_partition(order.begin() + static_cast<long>(box.begin),
                                        order.begin() + static_cast<long>(box.end),
                                        [&](uint32_t i) { return binOf(points[i]) <= split; });
    return static_cast<size_t>(middle - order.begin());
}

// The weighted means of up to count boxes, split from one box of every point.
std::vector<Centre> SplitIntoBoxes(const std::vector<Point>& points, size_t count) {
    std::vector<uint32_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::vector<Box> boxes;
    boxes.push_back(Box{0, points.size(), MomentsOf(points, order, 0, points.size())});
    // The box of the largest error is split next; of equal ones, the oldest.
    auto larger = [&](size_t a, size_t b) {
        double ea = boxes[a].moments.Error(), eb = boxes[b].moments.Error();
        return ea < eb || (ea == eb && a > b);
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(larger)> queue(larger);
    queue.push(0);
    while (boxes.size() < count && !queue.empty()) {
        size_t index = queue.top();
        queue.pop();
        Box box = boxes[index];
        if (box.end - box.begin < 2) continue;
        size_t middle = SplitBox(points, order, box);
        if (middle == box.begin) continue;
        boxes[index] = Box{box.begin, middle, MomentsOf(points, order, box.begin, middle)};
        boxes.push_back(Box{middle, box.end, MomentsOf(points, order, middle, box.end)});
        queue.push(index);
        queue.push(boxes.size() - 1);
    }
    std::vector<Centre> centres;
    for (const Box& box : boxes) centres.push_back(box.moments.Mean());
    return centres;
}

// The direction along which the points spread most (the principal axis of
// their weighted covariance, by power iteration), as a unit vector.
std::array<float, 3> PrincipalAxis(const std::vector<Point>& points) {
    Moments m;
    for (const Point& p : points) m.Add(p);
    double cov[3][3] = {};
    for (const Point& p : points) {
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = p.c[k] - m.sum[k] / m.weight;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) cov[a][b] += p.weight * d[a] * d[b];
    }
    double v[3] = {1, 1, 1};
    for (int round = 0; round < 32; ++round) {
        double next[3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) next[a] += cov[a][b] * v[b];
        double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        if (!(norm > 0)) break;
        for (int a = 0; a < 3; ++a) v[a] = next[a] / norm;
    }
    double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {float(v[0] / norm), float(v[1] / norm), float(v[2] / norm)};
}

// Finds the two nearest of a set of centres. The centres are sorted by their
// projection on an axis: a centre whose projection lies farther from the
// point's than the second distance found cannot be one of the two, so the
// search walks outwards from the point's projection and stops on each side
// at the first such centre.
class NearestCentres {
public:

    NearestCentres(const std::vector<Centre>& centres, const std::array<float, 3>& axis)
        : centres_(centres), axis_(axis), order_(centres.size()), projections_(centres.size()) {
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
        std::vector<float> projection(centres.size());
        for (size_t i = 0; i < centres.size(); ++i) projection[i] = Project(centres[i]);
        std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            return projection[a] < projection[b] || (projection[a] == projection[b] && a < b);
        });
        for (size_t i = 0; i < order_.size(); ++i) projections_[i] = projection[order_[i]];
    }

    struct Found {
        uint32_t nearest;
        float distance;  // squared, to the nearest
        float second;    // squared, to the next nearest (infinite with one centre)
    };

    Found Find(const std::array<float, 3>& c) const {
        Found found{0, kFar, kFar};
        const float at = Project(c);
        size_t up = static_cast<size_t>(std::lower_bound(projections_.begin(), projections_.end(), at) -
                                        projections_.begin());
        size_t down = up;
        bool upOpen = up < order_.size(), downOpen = down > 0;
        while (upOpen || downOpen) {
            if (upOpen) {
                float gap = projections_[up] - at;
                if (gap * gap >= found.second) {
                    upOpen = false;
                } else {
                    Consider(c, order_[up], found);
                    upOpen = ++up < order_.size();
                }
            }
            if (downOpen) {
                float gap = at - projections_[down - 1];
                if (gap * gap >= found.second) {
                    downOpen = false;
                } else {
                    Consider(c, order_[down - 1], found);
                    downOpen = --down > 0;
                }
            }
        }
        return found;
    }

private:
    static constexpr float kFar = 1e30f;

    float Project(const std::array<float, 3>& c) const { return c[0] * axis_[0] + c[1] * axis_[1] + c[2] * axis_[2]; }

    // Of equally near centres the lower index wins, whatever the walk's order.
    void Consider(const std::array<float, 3>& c, uint32_t candidate, Found& found) const {
        float d = SquaredDistance(c, centres_[candidate]);
        if (d < found.distance || (d == found.distance && candidate < found.nearest)) {
            found.second = found.distance;
            found.nearest = candidate;
            found.distance = d;
        } else if (d < found.second) {
            found.second = d;
        }
    }

    const std::vector<Centre>& centres_;
    std::array<float, 3> axis_;
    std::vector<uint32_t> order_;      // centre indices by projection
    std::vector<float> projections_;   // their projections, ascending
};

// Lloyd's iterations: each point goes to its nearest centre, each centre to
// the weighted mean of its points; a centre left without points is moved to
// the point that costs the most where it is. Stops when no centre moves by
// more than kSettled, or after kMaxRounds.
//
// Most points keep their centre from one round to the next, and the bounds
// of Hamerly's variant prove it without a search: for each point an upper
// bound of the distance to its centre and a lower bound of the distance to
// any other. When the centres move, the first grows by its centre's move and
// the second shrinks by the largest move of another; while the first stays
// below the second (or below half the distance from the point's centre to
// the nearest other centre), no other centre can be nearer.
void RefineByKMeans(const std::vector<Point>& points, std::vector<Centre>& centres) {
    const std::array<float, 3> axis = PrincipalAxis(points);
    const size_t n = points.size(), k = centres.size();
    std::vector<uint32_t> assigned(n, 0);
    std::vector<float> upper(n, 0), lower(n, 0);  // distances, not squared
    std::vector<float> halfGap(k), moved(k);
    bool searchAll = true;
    for (int round = 0; round < kMaxRounds; ++round) {
        NearestCentres nearest(centres, axis);
        for (size_t c = 0; c < k; ++c) {
            NearestCentres::Found other = nearest.Find(centres[c]);  // itself first, then the nearest other
            halfGap[c] = 0.5f * std::sqrt(other.second);
        }
        for (size_t i = 0; i < n; ++i) {
            if (!searchAll) {
                const float bound = std::max(halfGap[assigned[i]], lower[i]);
                if (upper[i] <= bound) continue;
                upper[i] = std::sqrt(SquaredDistance(points[i].c, centres[assigned[i]]));
                if (upper[i] <= bound) continue;
            }
            NearestCentres::Found found = nearest.Find(points[i].c);
            assigned[i] = found.nearest;
            upper[i] = std::sqrt(found.distance);
            lower[i] = std::sqrt(found.second);
        }
        searchAll = false;

        std::vector<Moments> clusters(k);
        for (size_t i = 0; i < n; ++i) clusters[assigned[i]].Add(points[i]);
        std::vector<uint32_t> costliest;  // points by their cost, most first, taken as needed
        size_t nextCostly = 0;
        float mostMoved = 0, secondMoved = 0;
        uint32_t mostMovedCentre = 0;
        for (size_t c = 0; c < k; ++c) {
            Centre next = centres[c];
            if (clusters[c].weight > 0) {
                next = clusters[c].Mean();
            } else {
                if (costliest.empty()) {
                    costliest.resize(n);
                    for (size_t i = 0; i < n; ++i) costliest[i] = static_cast<uint32_t>(i);
                    std::sort(costliest.begin(), costliest.end(), [&](uint32_t a, uint32_t b) {
                        double ca = points[a].weight * upper[a] * upper[a];
                        double cb = points[b].weight * upper[b] * upper[b];
                        return ca > cb || (ca == cb && a < b);
                    });
                }
                if (nextCostly < n) next = points[costliest[nextCostly++]].c;
            }
            moved[c] = std::sqrt(SquaredDistance(next, centres[c]));
            centres[c] = next;
            if (moved[c] > mostMoved) {
                secondMoved = mostMoved;
                mostMoved = moved[c];
                mostMovedCentre = static_cast<uint32_t>(c);
            } else if (moved[c] > secondMoved) {
                secondMoved = moved[c];
            }
        }
        if (mostMoved <= kSettled) break;
        for (size_t i = 0; i < n; ++i) {
            upper[i] += moved[assigned[i]];
            lower[i] -= assigned[i] == mostMovedCentre ? secondMoved : mostMoved;
        }
    }
}

uint8_t ChannelOf(float value) {
    long v = std::lround(value);
    return static_cast<uint8_t>(std::clamp(v, 0L, 255L));
}

// count colours or fewer for the histogram's entries, ascending by packed
// value, no two alike.
std::vector<uint32_t> Quantize(const std::vector<std::pair<uint32_t, uint64_t>>& entries, size_t count) {
    std::vector<Point> points = PointsOf(entries);
    std::vector<Centre> centres = SplitIntoBoxes(points, count);
    RefineByKMeans(points, centres);
    std::vector<uint32_t> colors;
    for (const Centre& c : centres) colors.push_back(PackRgb(Rgb{ChannelOf(c[0]), ChannelOf(c[1]), ChannelOf(c[2])}));
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    return colors;
}

}  // namespace

// ---------------------------------------------------------------------------

void ColorHistogram::Add(const Rgb& color, uint64_t pixels) {
    if (pixels == 0) return;
    if (2 * (used_ + 1) > keys_.size()) Grow();
    const uint32_t key = PackRgb(color);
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

uint64_t ColorHistogram::CountOf(const Rgb& color) const {
    if (keys_.empty()) return 0;
    const uint32_t key = PackRgb(color);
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

Status ReadFrameHeader(InStream& input, const std::string& name, FrameImage& image) {
    InputHead head;
    Status status = ReadInputHead(input, name, head);
    if (!status.ok()) return status;
    const LogicalScreen& screen = head.screen;
    const ImageDescriptor& descriptor = head.image;
    image.rect = descriptor.rect;
    image.interlaced = descriptor.interlaced;
    image.hasTable = descriptor.hasLocalTable || screen.hasGlobalTable;
    image.table = descriptor.hasLocalTable ? descriptor.localTable : screen.globalTable;
    image.transparentIndex = head.intro.transparentIndex;
    image.hasGlobalTable = screen.hasGlobalTable;
    image.globalTable = screen.globalTable;
    return {};
}

Status ReadFrameImage(InStream& input, const std::string& name, FrameImage& image) {
    Status status = ReadFrameHeader(input, name, image);
    if (!status.ok()) return status;
    return DecodeFrame(input, image.rect, image.interlaced, name, Log{}, image.raster);
}

namespace {

// An index's colour, packed, with kNoColor for transparent pixels and for
// indices beyond the table, which show no colour of it.
constexpr uint32_t kNoColor = 0xFFFFFFFF;

std::array<uint32_t, kMaxColors> PackedColors(const FrameImage& image) {
    std::array<uint32_t, kMaxColors> packed;
    packed.fill(kNoColor);
    for (int i = 0; i < image.table.size(); ++i) packed[i] = PackRgb(image.table.entries[i]);
    if (image.transparentIndex) packed[*image.transparentIndex] = kNoColor;
    return packed;
}

// Tallies kept side by side when counting changes: in a run of one index,
// each increment of a single tally would wait for the one before.
constexpr size_t kTallies = 4;

}  // namespace

FrameCounts CountFrame(const FrameImage& image, const FrameImage* previous) {
    FrameCounts counts;
    if (!image.hasTable) return counts;
    const size_t pixelCount = static_cast<size_t>(image.rect.width) * image.rect.height;
    const uint8_t* raster = image.raster.get();
    counts.pixels = CountIndices(raster, static_cast<int64_t>(pixelCount));
    if (previous == nullptr || !previous->hasTable || previous->rect != image.rect) return counts;
    const std::array<uint32_t, kMaxColors> now = PackedColors(image);
    const std::array<uint32_t, kMaxColors> before = PackedColors(*previous);
    const uint8_t* earlier = previous->raster.get();
    // A quarter of a frame's pixels (65535 x 65535 at most) fits 32 bits.
    std::array<std::array<uint32_t, kMaxColors>, kTallies> tallies{};
    size_t p = 0;
    for (; p + kTallies <= pixelCount; p += kTallies) {
        for (size_t t = 0; t < kTallies; ++t) {
            const uint8_t index = raster[p + t];
            tallies[t][index] += now[index] != before[earlier[p + t]];
        }
    }
    for (; p < pixelCount; ++p) tallies[0][raster[p]] += now[raster[p]] != before[earlier[p]];
    for (const auto& tally : tallies) {
        for (int i = 0; i < kMaxColors; ++i) counts.changed[i] += tally[i];
    }
    return counts;
}

void ChangeLog::Add(const FrameImage& image, const FrameCounts& counts) {
    if (!image.hasTable) return;
    std::vector<uint32_t> colors;
    for (int i = 0; i < image.table.size(); ++i) {
        if (counts.changed[i] == 0 || (image.transparentIndex && *image.transparentIndex == i)) continue;
        colors.push_back(PackRgb(image.table.entries[i]));
    }
    if (colors.empty()) return;
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    for (uint32_t packed : colors) frames_.Add(UnpackRgb(packed), 1);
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

void AddFrameCounts(const FrameImage& image, const FrameCounts& counts, ColorHistogram& histogram,
                    ChangeLog& changes) {
    if (!image.hasTable) return;
    for (int i = 0; i < image.table.size(); ++i) {
        if (image.transparentIndex && *image.transparentIndex == i) {
            histogram.AddTransparent(counts.pixels[i]);
            continue;
        }
        histogram.Add(image.table.entries[i], counts.pixels[i]);
    }
    changes.Add(image, counts);
}

Status AddFrameColors(InStream& input, ColorHistogram& histogram, const std::string& name) {
    FrameImage image;
    Status status = ReadFrameImage(input, name, image);
    if (!status.ok()) return status;
    ChangeLog changes;
    AddFrameCounts(image, CountFrame(image, nullptr), histogram, changes);
    return {};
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
    for (const auto& [packed, count] : changes.frames().Entries()) weight[entryOf(packed)] += count;
    std::vector<size_t> byWeight(colors.size());
    for (size_t i = 0; i < byWeight.size(); ++i) byWeight[i] = i;
    std::stable_sort(byWeight.begin(), byWeight.end(), [&](size_t a, size_t b) {
        if (weight[a] != weight[b]) return weight[a] > weight[b];
        return used[a] && !used[b];
    });
    std::vector<std::bitset<kMaxColors>> frames;
    frames.reserve(changes.sets().size());
    for (const std::vector<uint32_t>& set : changes.sets()) {
        std::bitset<kMaxColors> entries;
        for (uint32_t packed : set) entries.set(entryOf(packed));
        frames.push_back(entries);
    }
    std::vector<uint32_t> sorted;
    sorted.reserve(colors.size());
    for (size_t i : FitFrames(std::move(frames), byWeight, weight)) sorted.push_back(colors[i]);
    return sorted;
}

namespace {

// At most room colours for entries: the entries' own when they fit.
std::vector<uint32_t> TableColors(const std::vector<std::pair<uint32_t, uint64_t>>& entries, size_t room) {
    std::vector<uint32_t> colors;
    if (entries.size() <= room) {
        for (const auto& entry : entries) colors.push_back(entry.first);
    } else {
        colors = Quantize(entries, room);
    }
    if (colors.empty()) colors.push_back(0);
    return colors;
}

// The table of colors after reserved entries, laid out as BuildSharedTable
// says.
ColorTable LayOutTable(const std::vector<uint32_t>& colors, int reserved) {
    ColorTable table;
    const int used = reserved + static_cast<int>(colors.size());
    while (table.size() < used) ++table.sizeField;
    for (int i = 0; i < table.size(); ++i) {
        size_t color = i < reserved ? 0 : std::min(static_cast<size_t>(i - reserved), colors.size() - 1);
        table.entries[i] = UnpackRgb(colors[color]);
    }
    return table;
}

}  // namespace

ColorTable BuildSharedTable(const ColorHistogram& histogram, int reservedEntries, const ChangeLog* changes) {
    const int reserved = std::clamp(reservedEntries, 0, 1);
    std::vector<uint32_t> colors = TableColors(histogram.Entries(), static_cast<size_t>(kMaxColors - reserved));
    if (changes != nullptr) colors = OrderByChanges(std::move(colors), *changes, &histogram);
    return LayOutTable(colors, reserved);
}

ColorTable BuildTableOf(const std::vector<std::pair<uint32_t, uint64_t>>& entries, int reservedEntries) {
    const int reserved = std::clamp(reservedEntries, 0, 1);
    return LayOutTable(TableColors(entries, static_cast<size_t>(kMaxColors - reserved)), reserved);
}

}  // namespace flipreel
