// Decode speed of the two PNG libraries Debian maintains, libspng and libpng,
// on the same files held in memory, each decoded to 8-bit RGBA as flipreel
// needs its frames (16 bits cut to 8, grey and palettes expanded, tRNS
// applied, interlacing undone). Prints, per library, the frames per second and
// the decoded megapixels per second, the best of a few rounds; then the same
// for flipreel's own PNG reading (png/: its chunk reader with CRCs, libspng,
// and the check that the image data inflates to no more than the picture).
//
//   png_decode_bench ROUNDS FILE.png...
//
// bench/png_decode.sh makes the frame sets with ffmpeg and runs it.
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png/frames.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Decoded pixels: all three decoders write the buffer whole.
using Pixels = flipreel::ByteBuffer;

bool DecodeSpng(const Bytes& file, Pixels& rgba) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return false;
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0;
    size_t size = 0;
    ok = ok && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) rgba.resize(size);
    ok = ok && spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    spng_ctx_free(ctx);
    return ok;
}

struct MemoryReader {
    const Bytes* file;
    size_t at;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->file->size()) png_error(png, "truncated");
    std::memcpy(out, reader->file->data() + reader->at, length);
    reader->at += length;
}

// libpng reports errors by longjmp: nothing with a destructor may live
// between the setjmp and the calls that may jump.
bool DecodeLibpng(const Bytes& file, Pixels& rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    std::vector<png_bytep> rows;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    rgba.resize(size_t{width} * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + size_t{y} * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool DecodeFlipreel(const Bytes& file, Pixels& rgba) {
    flipreel::InStream input;
    flipreel::StreamAttachMemory(input, file.data(), file.size());
    flipreel::PngFile png;
    return flipreel::ReadPng(input, "bench", png).ok() && flipreel::DecodePng(png, "bench", rgba).ok();
}

template <typename Decode>
double BestSeconds(const std::vector<Bytes>& files, int rounds, Decode decode, double& megapixels) {
    double best = 1e30;
    Pixels rgba;
    for (int round = 0; round < rounds; ++round) {
        megapixels = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Bytes& file : files) {
            if (!decode(file, rgba)) {
                std::fprintf(stderr, "a decode failed\n");
                std::exit(1);
            }
            megapixels += static_cast<double>(rgba.size()) / 4e6;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUNDS FILE.png...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Bytes> files;
    size_t bytes = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += files.back().size();
    }
    // Both must decode the same pixels.
    Pixels a, b;
    for (const Bytes& file : files) {
        if (!DecodeSpng(file, a) || !DecodeLibpng(file, b) || a != b) {
            std::fprintf(stderr, "the libraries disagree on a file\n");
            return 1;
        }
    }
    std::printf("%zu files, %.1f MB of PNG\n", files.size(), static_cast<double>(bytes) / 1e6);
    double mp = 0;
    const double spng = BestSeconds(files, rounds, DecodeSpng, mp);
    std::printf("libspng %s  %7.1f frames/s  %7.1f Mpixel/s\n", "0.7.3 ", files.size() / spng, mp / spng);
    const double libpng = BestSeconds(files, rounds, DecodeLibpng, mp);
    std::printf("libpng  %-6s %7.1f frames/s  %7.1f Mpixel/s\n", PNG_LIBPNG_VER_STRING, files.size() / libpng,
                mp / libpng);
    std::printf("libpng / libspng time: %.2f\n", libpng / spng);
    const double ours = BestSeconds(files, rounds, DecodeFlipreel, mp);
    std::printf("flipreel png/  %7.1f frames/s  %7.1f Mpixel/s (%.2f x libspng's time)\n", files.size() / ours,
                mp / ours, ours / spng);
    return 0;
}
