#!/usr/bin/env bash
# flipreel -u beside gifsicle -O2 in bytes, on inputs where -u must keep
# every colour, and a check that it does: every picture the output shows is
# its input's, pixel for pixel (bench/same_pictures.cpp, with giflib).
#   ball        300 frames of 640x480, a small ball over a dithered sky, one
#               palette (bench/make_frames.sh, as in bench/compare.sh);
#   video       100 frames of ffmpeg's testsrc2 at 640x480 (as in compare.sh);
#   screen      200 frames of a screen recording at 640x480 (compare.sh's);
#   gradients   200 frames of ffmpeg's gradients source at 480x270,
#   life        100 frames of ffmpeg's life source at 640x360, with mold,
#   mandelbrot  100 frames of ffmpeg's mandelbrot source at 480x270: each
#               frame with a dithered palette of its own
#               (palettegen=stats_mode=single, paletteuse=new=1), one GIF
#               file per frame;
#   sprites     50 frames of 64x64, a figure on a transparent background,
#               disposal "restore to background" (bench/sprite_frames.py);
#               flipreel runs with -disp back, gifsicle keeps the inputs'.
# Sizes only: bench/compare.sh times the tools.
#
#   bench/lossless.sh [--flipreel PATH] [--before PATH]
#
# --before names a second flipreel (an older build, say) whose -u sizes are
# shown beside, with whether its pictures are exact. Prints one Markdown
# table. Needs ffmpeg, gifsicle, python3 with PIL and giflib's headers
# (Debian: apt-get install ffmpeg gifsicle python3-pil libgif-dev); the
# frames are made once and kept under $FLIPREEL_BENCH_CACHE (default
# ${TMPDIR:-/tmp}/flipreel-bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
flipreel="" before=""
while [ $# -gt 0 ]; do
    case $1 in
        --flipreel) flipreel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --before) before=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        *) echo "usage: lossless.sh [--flipreel PATH] [--before PATH]" >&2; exit 2 ;;
    esac
done
missing=()
for pair in ffmpeg:ffmpeg gifsicle:gifsicle "${CXX:-c++}:g++"; do
    command -v "${pair%:*}" >/dev/null || missing+=("${pair##*:}")
done
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
[ -e /usr/include/gif_lib.h ] || missing+=(libgif-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "lossless.sh: missing tools (Debian: apt-get install ${missing[*]})" >&2
    exit 1
fi
if [ -z "$flipreel" ]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j2 --target flipreel >/dev/null
    flipreel=$root/build-bench/flipreel
fi

cache=${FLIPREEL_BENCH_CACHE:-${TMPDIR:-/tmp}/flipreel-bench}
mkdir -p "$cache"
same=$cache/same_pictures
if ! [ -x "$same" ] || [ "$root/bench/same_pictures.cpp" -nt "$same" ]; then
    built=$(mktemp "$cache/.same_pictures-XXXXXX")
    "${CXX:-c++}" -O2 -std=c++17 "$root/bench/same_pictures.cpp" -lgif -o "$built"
    mv -f "$built" "$same"
fi

# One GIF per frame of an ffmpeg source ($2, a lavfi graph), $3 frames, each
# with a palette of its own, into the directory $1 (frame001.gif, ...): one
# animation without cropping or transparency between frames, cut into files
# by gifsicle.
ffmpeg_frames() {
    local dir=$1 source=$2 count=$3 reserve=$4
    [ -d "$dir" ] && return
    local tmp
    tmp=$(mktemp -d "$cache/.frames-XXXXXX")
    ffmpeg -loglevel error -f lavfi -i "$source" -frames:v "$count" \
        -vf "split[a][b];[a]palettegen=stats_mode=single$reserve[p];[b][p]paletteuse=new=1" \
        -gifflags -offsetting-transdiff "$tmp/all.gif"
    gifsicle --explode -o "$tmp/frame" "$tmp/all.gif"
    rm "$tmp/all.gif"
    for f in "$tmp"/frame.*; do
        mv "$f" "$tmp/frame$(printf %03d $((10#${f##*.} + 1))).gif"
    done
    # Another run may have made them meanwhile: then its frames stay.
    mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
}

echo "making the frames" >&2
ball=$("$root/bench/make_frames.sh" 300 small 640x480)
video=$cache/lossless-video screen=$cache/lossless-screen sprites=$cache/lossless-sprites
# The palettes keep no entry for transparency: the frames are opaque, and
# every pixel shows a colour that a lossless output must keep.
opaque=:reserve_transparent=0
ffmpeg_frames "$video" testsrc2=size=640x480:rate=10 100 "$opaque"
ffmpeg_frames "$cache/lossless-gradients" gradients=size=480x270:rate=10 200 "$opaque"
ffmpeg_frames "$cache/lossless-life" life=size=640x360:rate=10:mold=10:ratio=0.2:seed=7 100 "$opaque"
ffmpeg_frames "$cache/lossless-mandelbrot" mandelbrot=size=480x270:rate=10 100 "$opaque"
if ! [ -d "$screen" ]; then
    tmp=$(mktemp -d "$cache/.frames-XXXXXX")
    "$python" "$root/bench/screen_frames.py" "$tmp" 200 640x480
    mv -T "$tmp" "$screen" 2>/dev/null || rm -rf "$tmp"
fi
if ! [ -d "$sprites" ]; then
    tmp=$(mktemp -d "$cache/.frames-XXXXXX")
    "$python" "$root/bench/sprite_frames.py" "$tmp" 50 64
    mv -T "$tmp" "$sprites" 2>/dev/null || rm -rf "$tmp"
fi

work=$(mktemp -d "$cache/.lossless-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The size of one run's output, and whether it shows its inputs exactly.
measure() {
    local out=$1 dir=$2
    shift 2
    (cd "$dir" && "$@" >/dev/null 2>&1)
    local verdict="exact"
    (cd "$dir" && "$same" "$out" 10 frame*.gif >/dev/null) || verdict="not exact"
    echo "$(stat -c %s "$out") $verdict"
}

echo "flipreel: $flipreel"
[ -n "$before" ] && echo "before:   $before"
echo "peers:    $(gifsicle --version | head -n1)"
echo
header="| set | frames | gifsicle -O2 bytes | flipreel -u bytes | -u / gifsicle | -u pictures |"
rule="| --- | ---: | ---: | ---: | ---: | --- |"
if [ -n "$before" ]; then
    header+=" before -u bytes | before / gifsicle | before pictures |"
    rule+=" ---: | ---: | --- |"
fi
echo "$header"
echo "$rule"
for set in ball video screen gradients life mandelbrot sprites; do
    case $set in
        ball) dir=$ball ;;
        sprites) dir=$sprites ;;
        *) dir=$cache/lossless-$set ;;
    esac
    disposal=()
    [ "$set" = sprites ] && disposal=(-disp back)
    frames=$(cd "$dir" && ls frame*.gif | tr '\n' ' ')
    count=$(wc -w <<<"$frames")
    read -r gbytes _ < <(measure "$work/g.gif" "$dir" gifsicle -O2 --delay 10 -o "$work/g.gif" $frames)
    read -r ubytes uverdict < <(measure "$work/u.gif" "$dir" "$flipreel" -q -u -time 10 "${disposal[@]}" \
        -o "$work/u.gif" $frames)
    row=$(awk -v s="$set" -v n="$count" -v g="$gbytes" -v u="$ubytes" -v v="$uverdict" \
        'BEGIN { printf "| %s | %d | %d | %d | %.3f | %s |", s, n, g, u, u / g, v }')
    if [ -n "$before" ]; then
        read -r bbytes bverdict < <(measure "$work/b.gif" "$dir" "$before" -q -u -time 10 "${disposal[@]}" \
            -o "$work/b.gif" $frames)
        row+=$(awk -v g="$gbytes" -v b="$bbytes" -v v="$bverdict" 'BEGIN { printf " %d | %.3f | %s |", b, b / g, v }')
    fi
    echo "$row"
done
