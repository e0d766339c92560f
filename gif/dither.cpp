// The threshold patterns of ordered dithering.
//
// Bayer's matrix spreads each next rank as far as it can from those before
// it on a regular lattice: cheap and exact, but its cross-hatch shows on flat
// colours. Blue noise spreads them irregularly, with no low frequencies and
// no lattice: the eye sees a fine grain. It is made here by Ulichney's void
// and cluster method, with integer energies, so that every machine makes the
// same tile and the output's bytes do not depend on the floating point of
// the one that made them.
#include "gif/dither.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flipreel {

namespace {

constexpr int kBayerSide = 8;
constexpr int kNoiseSide = 32;
// The Gaussian that measures how crowded a place is, its sigma in pixels
// (Ulichney's 1.5), and the scale of its integer weights.
constexpr double kNoiseSigma = 1.5;
constexpr double kEnergyScale = 1 << 20;
// The first, random pattern sets about one place in ten.
constexpr int kInitialShare = 10;

// The 2 x 2 matrix each level of Bayer's is made of.
constexpr int kBayerBase[2][2] = {{0, 2}, {3, 1}};

ThresholdPattern MakeBayer() {
    ThresholdPattern pattern;
    pattern.side = kBayerSide;
    pattern.levels = kBayerSide * kBayerSide;
    pattern.ranks.resize(pattern.levels);
    // M(2n) = 4 M(n) of the place within the n x n block + M(2) of the
    // block: the lowest bits of x and y weigh most.
    for (int y = 0; y < kBayerSide; ++y) {
        for (int x = 0; x < kBayerSide; ++x) {
            int rank = 0;
            for (int bit = 1; bit < kBayerSide; bit <<= 1) {
                rank = rank * 4 + kBayerBase[(y & bit) != 0][(x & bit) != 0];
            }
            pattern.ranks[y * kBayerSide + x] = static_cast<uint16_t>(rank);
        }
    }
    return pattern;
}

// The tile being made: which places are set, and each place's energy, the
// sum of the Gaussian over the set places around it (the tile wraps).
class VoidAndCluster {
public:
    VoidAndCluster() : set_(kCells, false), energy_(kCells, 0), kernel_(kCells) {
        for (int dy = 0; dy < kNoiseSide; ++dy) {
            for (int dx = 0; dx < kNoiseSide; ++dx) {
                const int wx = std::min(dx, kNoiseSide - dx), wy = std::min(dy, kNoiseSide - dy);
                const double weight = std::exp(-(wx * wx + wy * wy) / (2 * kNoiseSigma * kNoiseSigma));
                kernel_[dy * kNoiseSide + dx] = static_cast<int64_t>(std::llround(weight * kEnergyScale));
            }
        }
    }

    void Toggle(int cell) {
        set_[cell] = !set_[cell];
        const int64_t sign = set_[cell] ? 1 : -1;
        const int cx = cell % kNoiseSide, cy = cell / kNoiseSide;
        for (int y = 0; y < kNoiseSide; ++y) {
            const int dy = (y - cy + kNoiseSide) % kNoiseSide;
            for (int x = 0; x < kNoiseSide; ++x) {
                const int dx = (x - cx + kNoiseSide) % kNoiseSide;
                energy_[y * kNoiseSide + x] += sign * kernel_[dy * kNoiseSide + dx];
            }
        }
    }

    // The set place of most energy (the tightest cluster), or the free place
    // of least (the largest void); the first of equals.
    int TightestCluster() const { return Extreme(true); }
    int LargestVoid() const { return Extreme(false); }

    bool IsSet(int cell) const { return set_[cell]; }

    static constexpr int kCells = kNoiseSide * kNoiseSide;

private:
    int Extreme(bool ofSet) const {
        int best = -1;
        for (int cell = 0; cell < kCells; ++cell) {
            if (set_[cell] != ofSet) continue;
            if (best < 0 || (ofSet ? energy_[cell] > energy_[best] : energy_[cell] < energy_[best])) best = cell;
        }
        return best;
    }

    std::vector<bool> set_;
    std::vector<int64_t> energy_;
    std::vector<int64_t> kernel_;
};

ThresholdPattern MakeBlueNoise() {
    constexpr int kCells = VoidAndCluster::kCells;
    VoidAndCluster start;
    // A first pattern from a fixed linear congruential sequence.
    uint32_t seed = 1;
    int ones = 0;
    while (ones < kCells / kInitialShare) {
        seed = seed * 1664525u + 1013904223u;
        const int cell = static_cast<int>((seed >> 8) % kCells);
        if (!start.IsSet(cell)) {
            start.Toggle(cell);
            ++ones;
        }
    }
    // Its points moved from the tightest cluster to the largest void until
    // they stand evenly (a move that would put a point back is the end).
    for (int moves = 0; moves < kCells; ++moves) {
        const int cluster = start.TightestCluster();
        start.Toggle(cluster);
        const int hole = start.LargestVoid();
        start.Toggle(hole);
        if (hole == cluster) break;
    }
    ThresholdPattern pattern;
    pattern.side = kNoiseSide;
    pattern.levels = kCells;
    pattern.ranks.assign(kCells, 0);
    // The points of the first pattern rank below it, the tightest last...
    VoidAndCluster down = start;
    for (int rank = ones - 1; rank >= 0; --rank) {
        const int cluster = down.TightestCluster();
        down.Toggle(cluster);
        pattern.ranks[cluster] = static_cast<uint16_t>(rank);
    }
    // ...and every other place ranks above, each in the largest void left.
    VoidAndCluster up = start;
    for (int rank = ones; rank < kCells; ++rank) {
        const int hole = up.LargestVoid();
        up.Toggle(hole);
        pattern.ranks[hole] = static_cast<uint16_t>(rank);
    }
    return pattern;
}

}  // namespace

const ThresholdPattern& PatternOf(Dither dither) {
    static const ThresholdPattern bayer = MakeBayer();
    if (dither != Dither::kBlueNoise) return bayer;
    static const ThresholdPattern noise = MakeBlueNoise();
    return noise;
}

}  // namespace flipreel
