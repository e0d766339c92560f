#!/usr/bin/env bash
# Pass-through benchmark: assembling N frames of 640x480 into one looping
# animation with flipreel, side by side with concatenating the same files with
# cat (the floor: reading and writing the bytes, nothing else) and merging
# them with gifsicle, on the same input, in one hyperfine run for N = 100 and
# N = 1000. flipreel runs twice: writing to standard output redirected to a
# file, as cat and gifsicle do, and with -o, which writes a temporary file,
# syncs it to disk and renames it onto the name (the sync is most of the
# difference). Prints the median wall times, the ratios flipreel/cat and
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

bench_name=passthrough.sh warmup=3 frame_count=1000 frame_motion=orbit
. "$(dirname "$0")/common.sh" "$@"

echo "flipreel: $flipreel"
echo "frames:   $frames ($(du -sh "$frames" | cut -f1) for 1000)"
declare -A ratio_cat ratio_cat_o ratio_gifsicle peak
for n in 100 1000; do
    list=$(names "$n")
    echo
    echo "=== $n frames of 640x480 ==="
    (cd "$frames" && hyperfine --warmup "$warmup" --runs "$runs" --style basic \
        --export-csv "$work/times-$n.csv" \
        --command-name flipreel "$flipreel -loop $list > $work/flipreel.gif" \
        --command-name "flipreel -o" "$flipreel -loop -o $work/flipreel-o.gif $list" \
        --command-name cat "cat $list > $work/cat.gif" \
        --command-name gifsicle "gifsicle --loopcount=0 $list > $work/gifsicle.gif")
    check_frames "$work/flipreel.gif" "$n"
    check_frames "$work/flipreel-o.gif" "$n"
    check_frames "$work/gifsicle.gif" "$n"
    f=$(median "$work/times-$n.csv" flipreel)
    fo=$(median "$work/times-$n.csv" "flipreel -o")
    c=$(median "$work/times-$n.csv" cat)
    g=$(median "$work/times-$n.csv" gifsicle)
    ratio_cat[$n]=$(awk -v a="$f" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
    ratio_cat_o[$n]=$(awk -v a="$fo" -v b="$c" 'BEGIN { printf "%.2f", a / b }')
    ratio_gifsicle[$n]=$(awk -v a="$f" -v b="$g" 'BEGIN { printf "%.2f", a / b }')
    peak[$n]=$(peak_kb "$n" -loop)
    printf 'median wall time: flipreel %.4f s, flipreel -o %.4f s, cat %.4f s, gifsicle %.4f s\n' \
        "$f" "$fo" "$c" "$g"
    echo "output sizes (bytes): flipreel $(stat -c %s "$work/flipreel.gif")," \
        "cat $(stat -c %s "$work/cat.gif"), gifsicle $(stat -c %s "$work/gifsicle.gif")"
done

echo
echo "=== summary ==="
for n in 100 1000; do
    echo "$n frames: flipreel/cat ${ratio_cat[$n]} (with -o and its sync ${ratio_cat_o[$n]})," \
        "flipreel/gifsicle ${ratio_gifsicle[$n]}," \
        "flipreel peak memory ${peak[$n]} kB"
done
growth=$(( ${peak[1000]} - ${peak[100]} ))
echo "peak memory growth from 100 to 1000 frames: $growth kB"
echo "targets: flipreel/cat <= 1.5, flipreel/gifsicle < 1.0, growth within 1024 kB"
awk -v c="${ratio_cat[1000]}" -v g="${ratio_gifsicle[1000]}" -v m="$growth" 'BEGIN {
    printf "at 1000 frames: cat ratio %s, gifsicle ratio %s, memory %s\n",
        (c <= 1.5 ? "met" : "MISSED"), (g < 1.0 ? "met" : "MISSED"), (m <= 1024 && m >= -1024 ? "met" : "MISSED") }'
