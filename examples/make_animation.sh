#!/usr/bin/env bash
# Quick start: builds flipreel (Release, without the tests) and assembles
#   - the bundled GIF frames, named in examples/frames.txt, into
#     examples/animation.gif: looping, 0.08 s per frame;
#   - the bundled PNG frames (examples/png/, a soft-edged ball over
#     transparency) into examples/balls.gif: each frame replaces the one
#     before (-disp back), storing only what changed (-u).
# First it makes sure that the Debian packages the build needs are
# installed: run as root, it installs the missing ones; otherwise it prints
# the apt-get line that would and stops.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release

# What the build needs: the compiler and CMake, and libspng (with pkg-config,
# which finds it) for PNG frames.
packages=(cmake make g++ pkg-config libspng-dev)
. "$root/scripts/packages.sh"
ensure_packages make_animation.sh "the build" "${packages[@]}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target flipreel

cd "$root/examples"
"$build/flipreel" -o animation.gif -loop -time 8 -i frames.txt
"$build/flipreel" -o balls.gif -loop -time 8 -disp back -u png/ball*.png
for made in animation.gif balls.gif; do
    if ! [ -s "$made" ]; then
        echo "flipreel wrote no examples/$made" >&2
        exit 1
    fi
done
echo "wrote examples/animation.gif and examples/balls.gif"
