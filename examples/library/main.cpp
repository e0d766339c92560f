// Assembles the GIF files named after OUTPUT into an animation that shows each
// for 0.20 s, stores only what changed from one to the next, and repeats for
// ever, and writes it to OUTPUT:
//
//   library_example OUTPUT FILE...
#include <flipreel/flipreel.h>

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT FILE...\n", argv[0]);
        return 1;
    }
    std::vector<uint8_t> gif;               // the animation is made in memory
    flipreel::AnimationOptions options;     // the whole animation
    options.loopCount = 0;                  // repeat for ever (-loop)
    options.threads = 0;                    // one thread per core (the default), the bytes the same
    flipreel::Animation animation(gif, options);
    flipreel::FrameOptions frame;           // each frame, here the same for all
    frame.delay = 20;                       // 0.20 s per frame (-time 20)
    frame.mode = flipreel::FrameMode::kMinimize;  // store only what changed since the frame before (-m)
    flipreel::Status status;
    for (int i = 2; i < argc && status.ok(); ++i) status = animation.AddFile(argv[i], frame);
    if (status.ok()) status = animation.Finish();  // the comment and the trailer
    if (!status.ok()) {
        const flipreel::Error& error = status.error();  // its message ends with a line feed
        std::fprintf(stderr, "%s%s%s", error.input.c_str(), error.input.empty() ? "" : ": ", error.message.c_str());
        // The code tells what kind of failure it was without reading the text:
        // an input that cannot be used (status 1), or a write error or a lack of
        // memory (status 2).
        const flipreel::ErrorCode code = error.code;
        return code == flipreel::ErrorCode::kWrite || code == flipreel::ErrorCode::kNoMemory ? 2 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
