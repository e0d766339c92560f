#!/usr/bin/env bash
# Makes a numbered sequence of GIF89a frames for the benchmarks, once, and
# prints the directory that holds them (frame0001.gif, ...). Later calls with
# the same arguments reuse it.
#
#   bench/make_frames.sh COUNT [MOTION [WxH]]
#
# MOTION is "orbit" (default: a large ball circling over a dithered sky, every
# frame differs over a wide area) or "small" (a small ball moving 2 pixels per
# frame); WxH defaults to 640x480. All frames share one palette. The frames
# are made by bench/frame_gen.cpp with giflib (libgif-dev) and kept under
# $FLIPREEL_BENCH_CACHE (default ${TMPDIR:-/tmp}/flipreel-bench).
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 COUNT [orbit|small [WxH]]" >&2
    exit 2
fi
count=$1
motion=${2:-orbit}
size=${3:-640x480}
here=$(cd "$(dirname "$0")" && pwd)
cache=${FLIPREEL_BENCH_CACHE:-${TMPDIR:-/tmp}/flipreel-bench}
dir=$cache/frames-$size-$motion-$count

if [ -d "$dir" ]; then
    echo "$dir"
    exit 0
fi
mkdir -p "$cache"
gen=$cache/frame_gen
if ! [ -x "$gen" ] || [ "$here/frame_gen.cpp" -nt "$gen" ]; then
    built=$(mktemp "$cache/.frame_gen-XXXXXX")
    "${CXX:-c++}" -O2 -std=c++17 "$here/frame_gen.cpp" -lgif -lm -o "$built"
    mv -f "$built" "$gen"
fi
# Made in a temporary directory and renamed, so that an interrupted run
# leaves no half-made set behind for later calls.
tmp=$(mktemp -d "$cache/.frames-XXXXXX")
echo "making $count frames of $size ($motion) in $dir" >&2
"$gen" "$tmp" "$count" --size "$size" --motion "$motion"
chmod 755 "$tmp"
# Another run may have made them meanwhile: then its frames stay.
mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
echo "$dir"
