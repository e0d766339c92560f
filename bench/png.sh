#!/usr/bin/env bash
# flipreel beside the usual PNG-to-GIF tools, on four sets of PNG frames that
# the script makes itself:
#   video      100 frames of ffmpeg's testsrc2 source at 640x360, 25 per second;
#   screen     100 frames of 640x360 like a screen recording: anti-aliased text
#              typed into an editor, which scrolls once the page is full
#              (bench/png_frames.py screen);
#   sprite     60 frames of 160x120 RGBA, a shaded ball with a soft edge and a
#              soft shadow bouncing over transparency (png_frames.py sprite);
#   gradients  80 frames of 480x270, smooth gradients that shift slowly
#              (png_frames.py gradients), where a palette shows bands.
# For each set one hyperfine run times, side by side, flipreel (default, -u,
# and dithered: --dither ordered alone, and with -u, ordered and noise; and
# -u on the frames as a stream on its standard input), gifski (default and --quality 60), ffmpeg's palettegen +
# paletteuse (dither=none and dither=sierra2_4a) and ImageMagick's
# convert -layers optimize, all at 25 frames per second. Each command then
# runs once more under GNU time for its peak memory, and
# bench/png_quality.py compares every frame the output shows with its source,
# both over a grey of #808080: PSNR, luma SSIM, PSNR after a blur of one
# pixel, and flicker (the mean change between consecutive output frames
# where the source did not change). On the sprite set flipreel runs with
# -disp back and convert with -dispose background: without them a GIF frame
# cannot clear what the frame before drew over transparency.
# Last, flipreel's peak memory on a stream of 100 and of 1,000 video frames
# on its standard input, default and -u, to show that it does not grow with
# the number of frames.
#
#   bench/png.sh [--flipreel PATH] [--runs N] [--warmup N] [--small]
#
# --small makes 8 frames of each set and streams 20 and 200 frames, to try
# the script out in a minute. Prints the machine, the programs' versions and
# one Markdown table per set. The frames are made once and kept under
# $FLIPREEL_BENCH_CACHE (default ${TMPDIR:-/tmp}/flipreel-bench); outputs are
# removed at the end. Without --flipreel it builds a Release flipreel in
# build-bench/. gifski comes from its npm package, which holds a Linux
# binary: installed into /tmp/gifski-npm when missing. Needs hyperfine, GNU
# time, ffmpeg, ImageMagick 6, npm and python3 with PIL and numpy (Debian:
# apt-get install hyperfine time ffmpeg imagemagick npm python3-pil
# python3-numpy). Figures only: nothing here passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
flipreel="" runs=3 warmup=0 small=0
while [ $# -gt 0 ]; do
    case $1 in
        --flipreel) flipreel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --small) small=1; shift ;;
        *) echo "usage: png.sh [--flipreel PATH] [--runs N] [--warmup N] [--small]" >&2; exit 2 ;;
    esac
done

missing=()
for pair in hyperfine:hyperfine /usr/bin/time:time ffmpeg:ffmpeg npm:npm; do
    command -v "${pair%:*}" >/dev/null || missing+=("${pair##*:}")
done
. "$(dirname "${BASH_SOURCE[0]}")/imagemagick.sh"
[ -n "$convert" ] || missing+=(imagemagick)
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
"$python" -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
if [ ${#missing[@]} -gt 0 ]; then
    echo "png.sh: missing tools (Debian: apt-get install ${missing[*]})" >&2
    exit 1
fi

. "$(dirname "${BASH_SOURCE[0]}")/png_tools.sh"

streams="100 1000"
if [ "$small" = 1 ]; then
    streams="20 200"
fi
# The frames of each set.
count_of() {
    if [ "$small" = 1 ]; then
        echo 8
        return
    fi
    case $1 in
        video | screen) echo 100 ;;
        sprite) echo 60 ;;
        gradients) echo 80 ;;
    esac
}
delay=4 # hundredths of a second: 25 frames per second
cache=${FLIPREEL_BENCH_CACHE:-${TMPDIR:-/tmp}/flipreel-bench}
mkdir -p "$cache"
# A scratch directory of this run's own, so that runs at once keep apart.
work=$(mktemp -d "$cache/.png-work-XXXXXX")
trap 'rm -rf "$work"' EXIT

# No resource limit that a hundred frames reach; the search path only adds
# this file to the system's policy.
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work/magick

# The video source as a lavfi graph, for the frame files and the streams.
video_source=testsrc2=size=640x360:rate=25

# The directory of a set's frames (frame001.png, ...), made once.
frames_of() {
    local set=$1 count=$2
    local dir=$cache/png-$set-$count
    if ! [ -d "$dir" ]; then
        local tmp
        tmp=$(mktemp -d "$cache/.png-XXXXXX")
        if [ "$set" = video ]; then
            ffmpeg -loglevel error -f lavfi -i "$video_source" -frames:v "$count" "$tmp/frame%03d.png"
        else
            "$python" "$root/bench/png_frames.py" "$set" "$tmp" "$count"
        fi
        # Another run may have made them meanwhile: then its frames stay.
        mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
    fi
    echo "$dir"
}

# The median time of one command in a hyperfine CSV export.
median() { awk -F, -v name="$2" 'NR > 1 && $1 == name { print $4 }' "$1"; }

echo "machine:  $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "flipreel: $flipreel"
echo "peers:    $("$gifski" --version), $(ffmpeg -version | awk 'NR == 1 { print $1, $2, $3 }'), $("$convert" -version | awk 'NR == 1 { print $2, $3, $4 }'), $(hyperfine --version)"
echo "runs:     $runs, after $warmup warmup; $delay hundredths per frame"

for set in video screen sprite gradients; do
    count=$(count_of "$set")
    dir=$(frames_of "$set" "$count")
    case $set in
        video) what="$count frames of ffmpeg testsrc2, 640x360" ;;
        screen) what="$count frames of 640x360, anti-aliased text typed and scrolled" ;;
        sprite) what="$count frames of 160x120 RGBA, a soft-edged ball and shadow over transparency" ;;
        gradients) what="$count frames of 480x270, slowly shifting smooth gradients" ;;
    esac
    flip_disp="" magick_disp=""
    if [ "$set" = sprite ]; then
        flip_disp="-disp back" magick_disp="-dispose background"
    fi
    names=() commands=()
    for mode in "" "-u" "--dither ordered" "-u --dither ordered" "-u --dither noise"; do
        names+=("flipreel${mode:+ $mode}")
        commands+=("$flipreel -q -time $delay $flip_disp $mode -o $work/out${#commands[@]}.gif frame*.png")
    done
    # The same frames as a stream on standard input, which is read once: a
    # table is kept while it serves, rather than one made for all frames.
    names+=("flipreel -u - (frames streamed by cat)")
    commands+=("cat frame*.png | $flipreel -q -time $delay $flip_disp -u -o $work/out${#commands[@]}.gif -")
    names+=("gifski" "gifski --quality 60")
    commands+=("$gifski --quiet --fps 25 -o $work/out${#commands[@]}.gif frame*.png")
    commands+=("$gifski --quiet --fps 25 --quality 60 -o $work/out${#commands[@]}.gif frame*.png")
    for dither in none sierra2_4a; do
        names+=("ffmpeg dither=$dither")
        commands+=("ffmpeg -y -loglevel error -framerate 25 -i frame%03d.png -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=$dither' $work/out${#commands[@]}.gif")
    done
    names+=("convert -layers optimize")
    commands+=("$convert -delay $delay $magick_disp frame*.png -layers optimize $work/out${#commands[@]}.gif")

    echo "timing ${#commands[@]} commands on the $set frames" >&2
    args=()
    for i in "${!commands[@]}"; do
        args+=(--command-name "${names[$i]}" "${commands[$i]}")
    done
    (cd "$dir" && hyperfine --warmup "$warmup" --runs "$runs" --style none \
        --export-csv "$work/times.csv" "${args[@]}" >/dev/null)

    echo "measuring memory and quality on the $set frames" >&2
    rows=()
    for i in "${!commands[@]}"; do
        out=$work/out$i.gif
        (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" sh -c "${commands[$i]}" >/dev/null 2>&1)
        peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
        rows+=("${names[$i]}|$(median "$work/times.csv" "${names[$i]}")|$(stat -c %s "$out")|$peak|$("$python" "$root/bench/png_quality.py" "$dir" "$out" "$delay")")
    done

    echo
    echo "### $set: $what"
    echo
    echo "| tool / mode | median s | time / gifski | time / ffmpeg none | bytes | bytes / gifski | peak RSS kB | PSNR dB | SSIM | blurred PSNR dB | flicker |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
    printf '%s\n' "${rows[@]}" | awk -F'|' '
        { row[NR] = $0; name[NR] = $1; t[NR] = $2; b[NR] = $3 }
        $1 == "gifski" { tg = $2; bg = $3 }
        $1 == "ffmpeg dither=none" { tf = $2 }
        END {
            for (i = 1; i <= NR; i++) {
                split(row[i], f, "|"); split(f[5], q, " ")
                printf "| %s | %.3f | %.3f | %.3f | %d | %.3f | %d | %.2f | %.4f | %.2f | %.3f |\n",
                    f[1], t[i], t[i] / tg, t[i] / tf, b[i], b[i] / bg, f[4], q[1], q[2], q[3], q[4]
            }
        }'
done

echo
echo "### flipreel's peak memory on a stream of video frames (640x360 PNG on standard input)"
echo
echo "| mode | frames | peak RSS kB | bytes |"
echo "| --- | ---: | ---: | ---: |"
for n in $streams; do
    for mode in "" "-u"; do
        ffmpeg -loglevel error -f lavfi -i "$video_source" -frames:v "$n" -f image2pipe -c:v png - |
            /usr/bin/time -v -o "$work/time.txt" "$flipreel" -q -time "$delay" $mode -o "$work/stream.gif" -
        echo "| flipreel${mode:+ $mode} - | $n | $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt") | $(stat -c %s "$work/stream.gif") |"
    done
done
