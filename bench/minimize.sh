#!/usr/bin/env bash
# Minimize benchmark: 300 frames of 640x480 in which a small ball moves a
# little from frame to frame, assembled by `flipreel -minimize` and by
# `gifsicle -O1` (which also stores only the changed rectangle of each frame)
# on the same input, side by side in one hyperfine run. Prints the median
# wall times and their ratio, both output sizes, and flipreel's peak memory
# (maximum resident set size) for 30 and for 300 frames.
#
#   bench/minimize.sh [--flipreel PATH] [--runs N] [--warmup N]
#
# Without --flipreel it builds a Release flipreel in build-bench/. Needs
# hyperfine, gifsicle, GNU time (/usr/bin/time) and giflib's headers to make
# the frames (bench/make_frames.sh). Figures only: nothing here passes or
# fails on speed.
set -euo pipefail

bench_name=minimize.sh warmup=2 frame_count=300 frame_motion=small
. "$(dirname "$0")/common.sh" "$@"

n=300
list=$(names "$n")
echo "flipreel: $flipreel"
echo "frames:   $frames"
echo
echo "=== $n frames of 640x480, small moving changes ==="
# Both write the same delay (flipreel's default of 10) to a file.
(cd "$frames" && hyperfine --warmup "$warmup" --runs "$runs" --style basic \
    --export-csv "$work/times.csv" \
    --command-name flipreel "$flipreel -minimize -o $work/flipreel.gif $list" \
    --command-name gifsicle "gifsicle -O1 --delay 10 -o $work/gifsicle.gif $list")
check_frames "$work/flipreel.gif" "$n"
check_frames "$work/gifsicle.gif" "$n"
f=$(median "$work/times.csv" flipreel)
g=$(median "$work/times.csv" gifsicle)
ratio=$(awk -v a="$f" -v b="$g" 'BEGIN { printf "%.3f", a / b }')
size_f=$(stat -c %s "$work/flipreel.gif")
size_g=$(stat -c %s "$work/gifsicle.gif")
peak30=$(peak_kb 30 -minimize)
peak300=$(peak_kb 300 -minimize)

echo
echo "=== summary ==="
printf 'median wall time: flipreel %.4f s, gifsicle -O1 %.4f s, flipreel/gifsicle %s\n' "$f" "$g" "$ratio"
echo "output sizes (bytes): flipreel $size_f, gifsicle -O1 $size_g"
echo "flipreel peak memory: $peak30 kB for 30 frames, $peak300 kB for 300 frames"
echo "targets: flipreel/gifsicle < 1.0, output no larger than gifsicle's, memory not growing with frames"
awk -v r="$ratio" -v f="$size_f" -v g="$size_g" -v m=$(( peak300 - peak30 )) 'BEGIN {
    printf "ratio %s, size %s, memory %s\n", (r < 1.0 ? "met" : "MISSED"), (f <= g ? "met" : "MISSED"),
        (m <= 1024 ? "met" : "MISSED") }'
