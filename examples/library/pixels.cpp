// Draws a short animation of two balls with soft edges, in RGBA pixels, and
// writes it as an animated GIF to OUTPUT:
//
//   pixels_example OUTPUT
//
// GIF shows a pixel either opaque or transparent. The frames are composited
// over white, the page they will be shown on, where their edges are partly
// transparent: there the edges look as smooth as alpha blending would draw
// them. Without a matte, pixels of alpha one half or more would show their
// own colour and the others none.
#include <flipreel/flipreel.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "drawing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> gif;
    flipreel::AnimationOptions options;
    options.loopCount = 0;                              // repeat for ever
    flipreel::Animation animation(gif, options);
    flipreel::FrameOptions each;
    each.delay = 8;                                     // 0.08 s per frame
    each.disposal = flipreel::Disposal::kBackground;  // each frame on a cleared screen
    flipreel::Status status;
    for (int i = 0; i < drawing::kFrames && status.ok(); ++i) {
        const std::vector<uint8_t> pixels = drawing::DrawFrame(i);  // read during the call only
        flipreel::RgbaFrame frame;
        frame.width = drawing::kWidth;
        frame.height = drawing::kHeight;
        frame.pixels = pixels.data();
        frame.matte = flipreel::Rgb{255, 255, 255};
        frame.name = "frame " + std::to_string(i + 1);
        status = animation.AddRgba(frame, each);  // the first frame sets the screen and the global table
    }
    if (status.ok()) status = animation.Finish();
    if (!status.ok()) {
        const flipreel::Error& error = status.error();  // its message ends with a line feed
        std::fprintf(stderr, "%s%s%s", error.input.c_str(), error.input.empty() ? "" : ": ", error.message.c_str());
        return 1;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
