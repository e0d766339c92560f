// Assembles the GIF files named after OUTPUT into an animation that shows each
// for 0.20 s and repeats for ever, and writes it to OUTPUT:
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
    std::vector<uint8_t> gif;  // the animation is made in memory
    flipreel::Animation animation(gif);
    flipreel::Settings settings;
    settings.loopCount = 0;  // repeat for ever (-loop)
    settings.delay = 20;     // 0.20 s per frame (-time 20)
    flipreel::Status status;
    for (int i = 2; i < argc && status.ok(); ++i) status = animation.AddFile(argv[i], settings);
    if (status.ok()) status = animation.Finish();  // the comment and the trailer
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
