// The quantiser: at most a given number of colours that represent a
// histogram's colours with a small squared RGB error over all its pixels,
// and the nearest-centre search it (and the table's order) uses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "gif/color_histogram.h"

namespace flipreel {

// A colour (or the weighted mean of a cell of colours) with its pixel count.
struct Point {
    std::array<float, 3> c;
    double weight;
};

using Centre = std::array<float, 3>;

inline float SquaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The direction along which the points spread most (the principal axis of
// their weighted covariance, by power iteration), as a unit vector.
std::array<float, 3> PrincipalAxis(const std::vector<Point>& points);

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

// count colours or fewer for a histogram's entries (ascending by packed
// value, no two alike), ascending by packed value, no two alike.
std::vector<uint32_t> Quantize(const std::vector<std::pair<uint32_t, uint64_t>>& entries, size_t count);

}  // namespace flipreel
