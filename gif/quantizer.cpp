// The quantiser. The colours are chosen to keep the squared RGB error over
// all pixels small, the error that remapping by nearest colour in RGB then
// makes. Two steps:
//   1. The colours are split into boxes, each time the box of the largest
//      squared error, along its channel of the widest spread, at the place
//      that leaves the two halves the least error. The boxes' weighted means
//      are a good start.
//   2. Weighted k-means (Lloyd's iterations) over the distinct colours moves
//      each entry to the mean of the colours nearest to it, until nothing
//      moves or a bounded number of rounds has run.
// Very many distinct colours are first merged into cells of a coarser grid,
// each kept as its weighted mean, so that the work stays bounded.
#include "gif/quantizer.h"

#include <cmath>
#include <queue>

namespace flipreel {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace flipreel
