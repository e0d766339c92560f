// same_pictures: whether an animation shows its input frames exactly.
//
//   same_pictures ANIMATION DELAY FRAME...
//
// Decodes ANIMATION with giflib and draws its frames one over another as a
// browser does: the screen starts transparent, disposal 2 clears a frame's
// rectangle to transparent, disposal 3 puts back the screen as it was, and
// transparent pixels leave the screen as it is. A frame shown for n times
// DELAY (hundredths of a second) stands for n inputs, as when equal inputs
// in a row are merged into one frame. Each FRAME is decoded on its own the
// same way, and each picture must equal its input's pixel for pixel, in
// RGB where a pixel is drawn and in which pixels are transparent.
//
// Prints "same" and exits 0, or names the first input that differs, with
// the first pixel, and exits 1. Needs nothing but giflib:
//   c++ -O2 -o same_pictures bench/same_pictures.cpp -lgif
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One pixel of a screen: its colour, packed, or kClear where nothing shows.
constexpr unsigned kClear = 0xFFFFFFFFu;

GifFileType* Slurp(const char* path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        std::fprintf(stderr, "same_pictures: giflib cannot read %s: %s\n", path,
                     GifErrorString(gif != nullptr ? gif->Error : error));
        std::exit(2);
    }
    return gif;
}

// The pictures a viewer shows after each frame, and each frame's delay.
struct Shown {
    int width = 0, height = 0;
    std::vector<std::vector<unsigned>> pictures;
    std::vector<int> delays;
};

Shown Compose(GifFileType* gif) {
    Shown shown;
    shown.width = gif->SWidth;
    shown.height = gif->SHeight;
    std::vector<unsigned> screen(static_cast<size_t>(shown.width) * shown.height, kClear);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        const std::vector<unsigned> saved = screen;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
                const int sx = d.Left + x, sy = d.Top + y;
                if (index == control.TransparentColor || sx >= shown.width || sy >= shown.height) continue;
                unsigned color = 0;  // an index beyond the table shows black
                if (map != nullptr && index < map->ColorCount) {
                    const GifColorType& c = map->Colors[index];
                    color = (unsigned{c.Red} << 16) | (unsigned{c.Green} << 8) | c.Blue;
                }
                screen[static_cast<size_t>(sy) * shown.width + sx] = color;
            }
        }
        shown.pictures.push_back(screen);
        shown.delays.push_back(control.DelayTime);
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = d.Top; y < std::min(shown.height, d.Top + d.Height); ++y) {
                for (int x = d.Left; x < std::min(shown.width, d.Left + d.Width); ++x) {
                    screen[static_cast<size_t>(y) * shown.width + x] = kClear;
                }
            }
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            screen = saved;
        }
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: same_pictures ANIMATION DELAY FRAME...\n");
        return 2;
    }
    GifFileType* animation = Slurp(argv[1]);
    const int delay = std::atoi(argv[2]);
    const Shown out = Compose(animation);
    std::vector<const std::vector<unsigned>*> perInput;
    for (size_t k = 0; k < out.pictures.size(); ++k) {
        const int times = delay > 0 ? out.delays[k] / delay : 1;
        for (int t = 0; t < times; ++t) perInput.push_back(&out.pictures[k]);
    }
    const int inputs = argc - 3;
    if (static_cast<int>(perInput.size()) != inputs) {
        std::printf("%s shows %zu pictures for %d inputs\n", argv[1], perInput.size(), inputs);
        return 1;
    }
    for (int i = 0; i < inputs; ++i) {
        GifFileType* gif = Slurp(argv[3 + i]);
        const Shown in = Compose(gif);
        if (in.width != out.width || in.height != out.height) {
            std::printf("%s: screen %dx%d, the animation's %dx%d\n", argv[3 + i], in.width, in.height, out.width,
                        out.height);
            return 1;
        }
        const std::vector<unsigned>& want = in.pictures.at(0);
        const std::vector<unsigned>& got = *perInput[static_cast<size_t>(i)];
        for (size_t p = 0; p < want.size(); ++p) {
            if (want[p] != got[p]) {
                std::printf("%s: pixel (%zu, %zu) shows %06x, the animation %06x\n", argv[3 + i], p % out.width,
                            p / out.width, want[p], got[p]);
                return 1;
            }
        }
        int error = 0;
        DGifCloseFile(gif, &error);
    }
    int error = 0;
    DGifCloseFile(animation, &error);
    std::printf("same\n");
    return 0;
}
