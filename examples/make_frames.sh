#!/usr/bin/env bash
# Regenerates the bundled example frames (examples/frame01.gif ... frame12.gif)
# and their list file with the benchmark's frame generator (needs giflib's
# libgif-dev). The frames are committed; this is only needed to change them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"${CXX:-c++}" -O2 -std=c++17 "$here/../bench/frame_gen.cpp" -lgif -lm -o "$tmp/frame_gen"
# 160x120, a ball circling an evening sky; frame 7 has a palette of its own.
"$tmp/frame_gen" "$tmp" 12 --size 160x120 --motion orbit --recolor 6
for f in "$tmp"/frame*.gif; do
    install -m 644 "$f" "$here/"
done
(cd "$here" && ls frame[0-9]*.gif) > "$here/frames.txt"
echo "wrote $(wc -l < "$here/frames.txt") frames and examples/frames.txt"
