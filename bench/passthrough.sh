#!/usr/bin/env bash
# Pass-through benchmark: assembling N frames of 640x480 into one looping
# animation with flipreel, side by side with concatenating the same files with
# cat (the floor: reading and writing the bytes, nothing else) and merging
# them with gifsicle, on the same input, in one hyperfine run for N = 100 and
# N = 1000. Prints the median wall times, the ratios flipreel/cat and
# flipreel/gifsicle, and flipreel's peak memory (maximum resident set size)
# for both N.
#
#   bench/passthrough.sh [--flipreel PATH] [--runs N] [--warmup N]
#
# Without --flipreel it builds a Release flipreel in build-bench/. Needs
# hyperfine, gifsicle, GNU time (/usr/bin/time) and giflib's headers to make
# the frames (bench/make_frames.sh). Outputs go next to the frames' cache, on
# the same disk for all three programs. Figures only: nothing here passes or
# fails on speed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
flipreel=""
runs=10
warmup=3
while [ $# -gt 0 ]; do
    case $1 in
        --flipreel) flipreel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        *) echo "usage: $0 [--flipreel PATH] [--runs N] [--warmup N]" >&2; exit 2 ;;
    esac
done

for tool in hyperfine gifsicle /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "passthrough.sh: $tool is missing (Debian: apt-get install hyperfine gifsicle time)" >&2
        exit 1
    fi
done

if [ -z "$flipreel" ]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j2 --target flipreel >/dev/null
    flipreel=$root/build-bench/flipreel
fi

frames=$("$root/bench/make_frames.sh" 1000 orbit 640x480)
work=$(dirname "$frames")/passthrough-work
rm -rf "$work"
mkdir -p "$work"

# Frame names for the first n frames, relative to the frames directory (the
# commands run there, so that the command lines stay short).
names() { (cd "$frames" && ls frame*.gif | awk -v n="$1" 'NR <= n' | tr '\n' ' '); }

# Peak memory of one flipreel run, in kB.
peak_kb() {
    (cd "$frames" && /usr/bin/time -v "$flipreel" -loop -o "$work/memory.gif" $(names "$1") 2>&1 >/dev/null) |
        awk -F': ' '/Maximum resident set size/ { print $2 }'
}

# The frame count of an output, read by gifsicle: every output must hold n
# frames, or the timings compare different work.
check_frames() {
    local got
    got=$(gifsicle --info "$1" | grep -c '^  + image #' || true)
    if [ "$got" != "$2" ]; then
        echo "passthrough.sh: $1 holds $got frames, expected $2" >&2
        exit 1
    fi
}

median() { awk -F, -v name="$2" 'NR > 1 && $1 == name { print $4 }' "$1"; }

echo "flipreel: $flipreel"
echo "frames:   $frames ($(du -sh "$frames" | cut -f1) for 1000)"
declare -A ratio_cat ratio_gifsicle peak
for n in 100 1000; do
    list=$(names "$n")
    echo
    echo "=== $n frames of 640x480 ==="
    (cd "$frames" && hyperfine --warmup "$warmup" --runs "$runs" --style basic \
        --export-csv "$work/times-$n.csv" \
        --command-name flipreel "$flipreel -loop -o $work/flipreel.gif $list" \
        --command-name cat "cat $list > $work/cat.gif" \
        --command-name gifsicle "gifsicle --loopcount=0 $list > $work/gifsicle.gif")
    check_frames "$work/flipreel.gif" "$n"
    check_frames "$work/gifsicle.gif" "$n"
    f=$(median "$work/times-$n.csv" flipreel)
    c=$(median "$work/times-$n.csv" cat)
    g=$(median "$work/times-$n.csv" gifsicle)
    ratio_cat[$n]=$(awk -v a="$f" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
    ratio_gifsicle[$n]=$(awk -v a="$f" -v b="$g" 'BEGIN { printf "%.2f", a / b }')
    peak[$n]=$(peak_kb "$n")
    printf 'median wall time: flipreel %.4f s, cat %.4f s, gifsicle %.4f s\n' "$f" "$c" "$g"
    echo "output sizes (bytes): flipreel $(stat -c %s "$work/flipreel.gif")," \
        "cat $(stat -c %s "$work/cat.gif"), gifsicle $(stat -c %s "$work/gifsicle.gif")"
done

echo
echo "=== summary ==="
for n in 100 1000; do
    echo "$n frames: flipreel/cat ${ratio_cat[$n]}, flipreel/gifsicle ${ratio_gifsicle[$n]}," \
        "flipreel peak memory ${peak[$n]} kB"
done
growth=$(( ${peak[1000]} - ${peak[100]} ))
echo "peak memory growth from 100 to 1000 frames: $growth kB"
echo "targets: flipreel/cat <= 1.5, flipreel/gifsicle < 1.0, growth within 1024 kB"
awk -v c="${ratio_cat[1000]}" -v g="${ratio_gifsicle[1000]}" -v m="$growth" 'BEGIN {
    printf "at 1000 frames: cat ratio %s, gifsicle ratio %s, memory %s\n",
        (c <= 1.5 ? "met" : "MISSED"), (g < 1.0 ? "met" : "MISSED"), (m <= 1024 && m >= -1024 ? "met" : "MISSED") }'
rm -rf "$work"
