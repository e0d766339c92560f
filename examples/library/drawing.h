// The pictures pixels_example draws: two balls with soft, anti-aliased
// edges on a transparent background, one rolling across the top half and
// one bouncing in the bottom half. Each frame is kWidth x kHeight pixels of
// 8-bit RGBA, straight (not premultiplied) alpha, rows without gaps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace drawing {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 12;
constexpr double kRadius = 11.0;
constexpr double kEdge = 2.5;   // the width of the soft edge, in pixels
constexpr int kAlphaSteps = 32; // alpha levels of the edge

struct Ball {
    double x, y;
    uint8_t red, green, blue;
};

// Paints a ball over the pixels: its coverage of each pixel falls from 1 to
// 0 across the edge.
inline void Paint(std::vector<uint8_t>& rgba, const Ball& ball) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double distance = std::hypot(x + 0.5 - ball.x, y + 0.5 - ball.y);
            const double coverage = std::clamp((kRadius + kEdge / 2 - distance) / kEdge, 0.0, 1.0);
            const int alpha = static_cast<int>(std::lround(coverage * kAlphaSteps)) * 255 / kAlphaSteps;
            if (alpha == 0) continue;
            uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x))];
            p[0] = ball.red;
            p[1] = ball.green;
            p[2] = ball.blue;
            p[3] = static_cast<uint8_t>(std::max<int>(p[3], alpha));
        }
    }
}

// Frame number frame (0 to kFrames - 1).
inline std::vector<uint8_t> DrawFrame(int frame) {
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(kWidth) * kHeight, 0);  // transparent
    const double t = static_cast<double>(frame) / kFrames;
    Paint(rgba, Ball{14 + t * (kWidth - 28), 16, 230, 60, 40});
    Paint(rgba, Ball{kWidth / 2.0, 48 - 14 * std::fabs(std::sin(t * 3.14159265358979)), 40, 90, 220});
    return rgba;
}

}  // namespace drawing
