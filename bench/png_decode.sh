#!/usr/bin/env bash
# Decode speed of libspng and libpng (and of flipreel's PNG reading on
# libspng) on five sets of 640x360 frames made here: 300 RGB video frames
# from ffmpeg's testsrc2, 100 RGBA frames with a moving alpha, and 100 each
# of the first video frames as a 200-colour palette PNG, as interlaced RGB
# and as 16-bit grey (ImageMagick). Needs ffmpeg, ImageMagick, libspng-dev,
# libpng-dev and a build of flipreel in build/ (for png/ and base/).
#
#   bench/png_decode.sh [rounds]
#
# Measured on the 2-core build machine, best of 5 rounds (frames/s):
#   set       libspng  libpng  libpng/libspng time  flipreel png/ (x libspng time)
#   rgb         481.7   454.1  1.06                 298.7 (1.61; 1.43 once libspng
#   rgba        697.8   678.0  1.03                 366.3  skips the CRCs ReadPng
#   pal        1236.9  1085.6  1.14                1024.5  checked)
#   il          181.2   160.9  1.13                 116.7
#   grey16      203.5   191.3  1.06                 138.0
# Repeated runs on the shared machine move each figure by up to 15 %, and
# libpng came out ahead once (rgb 0.95, rgba 0.85 under load): the two decode
# at the same speed within that noise, libspng a little ahead more often.
# flipreel's own reading costs more than libspng's decode alone because it
# inflates the image data a second time to refuse a stream that goes on past
# the picture (libspng stops where the picture is whole and ignores the
# rest): about 1 ms of a 640x360 frame, some 2.5 % of a whole run (300 frames
# in 12.8 s on one thread).
# (Measured before that second inflate went: zlib now inflates the image data
# once, to its end, into stored blocks that libspng reads as a copy.)
#
# libspng was chosen: the speed is a draw, and for safety it returns error
# codes (libpng reports errors by longjmp, which must not cross C++ frames
# that own memory), takes limits on the image size, chunk sizes and the
# chunk cache, decodes every colour type, bit depth, tRNS and interlacing to
# RGBA8 in one call, and is fuzzed continuously (OSS-Fuzz), as libpng is.
set -euo pipefail

rounds=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir rgb rgba pal il grey16
ffmpeg -loglevel error -f lavfi -i testsrc2=s=640x360:r=25 -frames:v 300 -pix_fmt rgb24 rgb/f%04d.png
ffmpeg -loglevel error -f lavfi \
    -i "testsrc2=s=640x360:r=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='128+127*sin(X/20+N/5)'" \
    -frames:v 100 -pix_fmt rgba rgba/f%04d.png
for i in $(seq -f %04g 1 100); do
    convert "rgb/f$i.png" -colors 200 "PNG8:pal/p$i.png"
    convert "rgb/f$i.png" -interlace PNG "il/i$i.png"
    convert "rgb/f$i.png" -colorspace gray -depth 16 "PNG16:grey16/g$i.png"
done
"${CXX:-c++}" -O2 -std=c++17 -I"$root/png/include" -I"$root/base/include" -I"$root/build/base/generated" \
    "$root/bench/png_decode.cpp" "$root/build/png/libflipreel_png.a" "$root/build/base/libflipreel_base.a" \
    -lspng -lpng -lz -o png_decode_bench
for set in rgb rgba pal il grey16; do
    echo "== $set"
    ./png_decode_bench "$rounds" "$set"/*.png
done
