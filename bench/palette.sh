#!/usr/bin/env bash
# One colour table for a whole animation, built from every frame
# (gif/palette.h), against gifsicle --colors 256 and against remapping onto
# the first file's table (flipreel -g), on frames that each carry a palette
# of their own:
#   drift     60 frames of 320x240 gradients whose hues turn once round the
#             circle, each quantised to its own 256 colours (no dithering);
#   testsrc2  60 frames of ffmpeg's testsrc2 video source, 320x240, each
#             quantised to its own 256 colours with Floyd-Steinberg dithering,
#             as video turned into GIF usually is;
#   mandel    60 frames of ffmpeg's mandelbrot source zooming in, the same way.
# Beside them, ImageMagick's own shared palette (convert +dither +map: one
# table for all frames, nearest colour) and the same with error diffusion
# and -layers optimize, when ImageMagick 6 is installed.
# For each: the PSNR of every output frame against its input (min and mean,
# in RGB, frames decoded by giflib and drawn one over another as a viewer
# does), the output's size and the median wall time of the whole run.
#
#   bench/palette.sh [--runs N]
#
# "flipreel -p" (and "-p -m") is the program itself, the figure the goals
# are read on. "shared" is bench/palette_quality writing the animation the
# same way without the program around it: the shared table as the global table, each frame remapped onto it by
# nearest colour and LZW-encoded again, whole (no cropping). "shared+dither"
# is the same with Floyd-Steinberg error diffusion in place of the nearest
# colour. Needs gifsicle, ffmpeg, hyperfine, python3 with PIL (Debian:
# apt-get install gifsicle ffmpeg hyperfine python3-pil imagemagick) and giflib's
# headers. Builds a Release tree in build-bench/. Figures only: nothing here
# passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: palette.sh [--runs N]" >&2; exit 2 ;;
    esac
done
for tool in gifsicle ffmpeg hyperfine; do
    if ! command -v "$tool" >/dev/null; then
        echo "palette.sh: $tool is missing (Debian: apt-get install gifsicle ffmpeg hyperfine python3-pil)" >&2
        exit 1
    fi
done
convert=""
for candidate in convert-im6.q16 convert-im6; do
    if command -v "$candidate" >/dev/null; then
        convert=$candidate
        break
    fi
done
[ -n "$convert" ] || echo "palette.sh: no ImageMagick 6 (Debian: apt-get install imagemagick); its rows are left out" >&2
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
    echo "palette.sh: $python cannot import PIL (Debian: apt-get install python3-pil)" >&2
    exit 1
fi

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_BENCH=ON -DFLIPREEL_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j2 --target palette_quality flipreel >/dev/null
quality=$root/build-bench/bench/palette_quality
flipreel=$root/build-bench/flipreel

cache=${FLIPREEL_BENCH_CACHE:-${TMPDIR:-/tmp}/flipreel-bench}
mkdir -p "$cache"

# Frames made once per set and kept in the cache; made in a temporary
# directory and renamed, so that an interrupted run leaves nothing behind.
make_set() {
    local name=$1 dir=$cache/palette-$1
    if [ -d "$dir" ]; then
        echo "$dir"
        return
    fi
    local tmp
    tmp=$(mktemp -d "$cache/.palette-XXXXXX")
    echo "making the $name frames in $dir" >&2
    case $name in
        drift)
            "$python" - "$tmp" <<'EOF'
import colorsys, sys
from PIL import Image
out, count, w, h = sys.argv[1], 60, 320, 240
# A hue ramp across the frame, saturation growing down it, a soft light in
# the middle; the hues turn once round the circle over the sequence.
for t in range(count):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            hue = (x / w * 0.5 + y / h * 0.15 + t / count) % 1.0
            sat = 0.35 + 0.65 * y / (h - 1)
            dx, dy = (x - w / 2) / w, (y - h / 2) / h
            val = 0.55 + 0.45 * max(0.0, 1.0 - 2.2 * (dx * dx + dy * dy) ** 0.5)
            r, g, b = colorsys.hsv_to_rgb(hue, sat, val)
            px[x, y] = (int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5))
    im.quantize(256).save(f"{out}/frame{t + 1:03d}.gif", interlace=False)
EOF
            ;;
        testsrc2 | mandel)
            local source=testsrc2=size=320x240:rate=10
            [ "$name" = mandel ] && source=mandelbrot=size=320x240:rate=10
            ffmpeg -loglevel error -f lavfi -i "$source" -t 6 "$tmp/frame%03d.png"
            "$python" - "$tmp" <<'EOF'
import glob, os, sys
from PIL import Image
# Each frame gets a 256-colour palette of its own and is dithered onto it.
for png in sorted(glob.glob(f"{sys.argv[1]}/frame*.png")):
    im = Image.open(png).convert("RGB")
    palette = im.quantize(256)
    im.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(png[:-4] + ".gif", interlace=False)
    os.remove(png)
EOF
            ;;
    esac
    # Another run may have made them meanwhile: then its frames stay.
    mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
    echo "$dir"
}

# The PSNR line of palette_quality --compare: "min X dB, mean Y dB".
psnr() { "$quality" --compare "$1" $list | awk '/PSNR:/ { print $(NF-7), $(NF-4) }'; }

median() { awk -F, -v name="$2" 'NR > 1 && $1 == name { print $4 }' "$1"; }

# A scratch directory of this run's own, so that runs at once keep apart.
scratch=$(mktemp -d "$cache/.palette-work-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

summary=()
for set in drift testsrc2 mandel; do
    frames=$(make_set "$set")
    work=$scratch/$set
    mkdir -p "$work"
    cd "$frames"
    list=$(ls frame*.gif | tr '\n' ' ')
    echo
    echo "=== $set: $(ls frame*.gif | wc -l) frames, $(du -sh . | cut -f1) ==="
    "$quality" -o "$work/shared.gif" $list | grep -E '^(distinct|time)'
    magick=()
    if [ -n "$convert" ]; then
        magick=(--command-name "IM +map" "$convert $list +dither +map $work/im.gif"
                --command-name "IM +map -layers" "$convert $list +map -layers optimize $work/imopt.gif")
    fi
    hyperfine --warmup 1 --runs "$runs" --style none --export-csv "$work/times.csv" \
        --command-name shared "$quality --quiet -o $work/shared.gif $list" \
        --command-name shared+dither "$quality --quiet --dither -o $work/dither.gif $list" \
        --command-name gifsicle "gifsicle --colors 256 -o $work/gifsicle.gif $list" \
        --command-name "flipreel -g" "$flipreel -q -g -o $work/first.gif $list" \
        --command-name "flipreel -p" "$flipreel -q -p -o $work/p.gif $list" \
        --command-name "flipreel -p -m" "$flipreel -q -p -m -o $work/pm.gif $list" "${magick[@]}" >/dev/null
    methods=(shared shared+dither gifsicle "flipreel -g" "flipreel -p" "flipreel -p -m")
    [ -n "$convert" ] && methods+=("IM +map" "IM +map -layers")
    printf '%-15s %9s %9s %10s %9s\n' method "PSNR min" "mean" bytes "time s"
    for method in "${methods[@]}"; do
        case $method in
            shared) out=$work/shared.gif ;;
            shared+dither) out=$work/dither.gif ;;
            gifsicle) out=$work/gifsicle.gif ;;
            "flipreel -g") out=$work/first.gif ;;
            "flipreel -p") out=$work/p.gif ;;
            "flipreel -p -m") out=$work/pm.gif ;;
            "IM +map") out=$work/im.gif ;;
            *) out=$work/imopt.gif ;;
        esac
        read -r low mean < <(psnr "$out")
        time=$(median "$work/times.csv" "$method")
        printf '%-15s %9.2f %9.2f %10d %9.3f\n' "$method" "$low" "$mean" "$(stat -c %s "$out")" "$time"
        [ "$method" = "flipreel -p" ] && ours=("$low" "$mean" "$(stat -c %s "$out")" "$time")
        [ "$method" = gifsicle ] && theirs=("$low" "$mean" "$(stat -c %s "$out")" "$time")
    done
    summary+=("$(awk -v set="$set" -v m="${ours[1]}" -v gm="${theirs[1]}" -v s="${ours[2]}" -v gs="${theirs[2]}" \
        -v t="${ours[3]}" -v gt="${theirs[3]}" 'BEGIN {
        printf "%-9s mean PSNR %+.2f dB (%s), size x%.3f (%s), time x%.2f (%s)", set, m - gm,
            (m >= gm ? "met" : "MISSED"), s / gs, (s <= gs ? "met" : "MISSED"), t / gt, (t <= gt / 2 ? "met" : "MISSED") }')")
    cd "$root"
    rm -rf "$work"
done

echo
echo "=== flipreel -p against gifsicle --colors 256 (goals: PSNR at least, size at most, time at most half) ==="
printf '%s\n' "${summary[@]}"
