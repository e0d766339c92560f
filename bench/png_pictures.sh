#!/usr/bin/env bash
# The pictures of the README's PNG comparison: the same corner of the first
# frame of bench/png.sh's gradient set as the source shows it and as each tool
# writes it (flipreel -u, and -p -u with --dither ordered and noise,
# gifski, ffmpeg's paletteuse without dithering and with sierra2_4a,
# ImageMagick), a 64x64 crop enlarged 4 times by repeating pixels, so that a
# reader sees bands and dithering as they are.
#
#   bench/png_pictures.sh [--flipreel PATH] [--out DIR]
#
# Writes DIR/gradient-TOOL.png (default docs/pictures). Uses the frames and
# the gifski that png.sh keeps (${FLIPREEL_BENCH_CACHE:-/tmp/flipreel-bench},
# /tmp/gifski-npm), making them when missing. Needs what png.sh needs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
flipreel="" out=$root/docs/pictures
while [ $# -gt 0 ]; do
    case $1 in
        --flipreel) flipreel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --out) out=$2; shift 2 ;;
        *) echo "usage: png_pictures.sh [--flipreel PATH] [--out DIR]" >&2; exit 2 ;;
    esac
done

. "$(dirname "${BASH_SOURCE[0]}")/imagemagick.sh"
. "$(dirname "${BASH_SOURCE[0]}")/png_tools.sh"

cache=${FLIPREEL_BENCH_CACHE:-${TMPDIR:-/tmp}/flipreel-bench}
frames=$cache/png-gradients-80
if ! [ -d "$frames" ]; then
    tmp=$(mktemp -d "$cache/.png-XXXXXX")
    /usr/bin/python3 "$root/bench/png_frames.py" gradients "$tmp" 80
    mv -T "$tmp" "$frames" 2>/dev/null || rm -rf "$tmp"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/flipreel-pictures-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each tool on the whole set, as png.sh runs it.
cd "$frames"
"$flipreel" -q -time 4 -u -o "$work/flipreel.gif" frame*.png
"$flipreel" -q -time 4 -p -u --dither ordered -o "$work/flipreel-ordered.gif" frame*.png
"$flipreel" -q -time 4 -p -u --dither noise -o "$work/flipreel-noise.gif" frame*.png
"$gifski" --quiet --fps 25 -o "$work/gifski.gif" frame*.png
for dither in none sierra2_4a; do
    ffmpeg -y -loglevel error -framerate 25 -i frame%03d.png \
        -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=$dither" "$work/ffmpeg-$dither.gif"
done
"$convert" -delay 4 frame*.png -layers optimize "$work/imagemagick.gif"

mkdir -p "$out"
/usr/bin/python3 - "$frames/frame001.png" "$work" "$out" <<'EOF'
import sys
from PIL import Image

source, work, out = sys.argv[1:]
# A corner where the gradient turns slowly and a table of 256 shows bands.
box = (208, 96, 272, 160)
scale = 4
shots = {
    "source": source,
    "flipreel": work + "/flipreel.gif",
    "flipreel-ordered": work + "/flipreel-ordered.gif",
    "flipreel-noise": work + "/flipreel-noise.gif",
    "gifski": work + "/gifski.gif",
    "ffmpeg-none": work + "/ffmpeg-none.gif",
    "ffmpeg-sierra": work + "/ffmpeg-sierra2_4a.gif",
    "imagemagick": work + "/imagemagick.gif",
}
for name, path in shots.items():
    with Image.open(path) as image:
        image.seek(0)
        crop = image.convert("RGB").crop(box)
    side = (box[2] - box[0]) * scale
    crop.resize((side, side), Image.NEAREST).save(f"{out}/gradient-{name}.png", optimize=True)
EOF
echo "wrote $(ls "$out" | wc -l) pictures to $out"
