// Threshold patterns for ordered dithering of frames from RGBA pixels (see
// Dither in flipreel.h). A pattern gives each place of a square tile, laid
// over the logical screen again and again, a rank: a colour drawn as a mix
// of two entries takes the second one at the places whose rank is below
// its share of the mix. The rank depends only on the place, so a still
// colour keeps its index from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include "flipreel/flipreel.h"

namespace flipreel {

struct ThresholdPattern {
    int side = 1;                 // a power of two
    int levels = 1;               // side x side: the ranks are 0 to levels - 1
    std::vector<uint16_t> ranks;  // row by row

    // The rank at a place of the screen.
    int RankAt(int x, int y) const { return ranks[static_cast<size_t>(y & (side - 1)) * side + (x & (side - 1))]; }
};

// How a frame from RGBA pixels dithers (see Dither), and where its top left
// pixel stands on the logical screen: the threshold pattern is laid over the
// screen, so that a colour keeps its index at a place whatever frame shows it.
struct DitherPlace {
    Dither method = Dither::kNone;
    int left = 0;
    int top = 0;
};

// The pattern of an ordered method (kOrdered: an 8 x 8 Bayer matrix;
// kBlueNoise: a 32 x 32 tile of blue noise made by void and cluster, the
// same on every machine). Made once, then shared and never changed.
const ThresholdPattern& PatternOf(Dither dither);

}  // namespace flipreel
