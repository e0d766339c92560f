#!/usr/bin/env bash
# Quick start: builds flipreel (Release, without the tests) and assembles the
# bundled frames, named in examples/frames.txt, into examples/animation.gif:
# looping, 0.08 s per frame.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target flipreel

cd "$root/examples"
"$build/flipreel" -o animation.gif -loop -time 8 -i frames.txt
if ! [ -s animation.gif ]; then
    echo "flipreel wrote no examples/animation.gif" >&2
    exit 1
fi
echo "wrote examples/animation.gif"
