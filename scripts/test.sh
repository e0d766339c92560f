#!/usr/bin/env bash
# Builds flipreel with its tests and runs every test.
#
#   scripts/test.sh [build-dir [cmake options...]]
#
# The build directory defaults to build/. The tests decode flipreel's output
# with giflib; when its headers are missing and this runs as root, libgif-dev
# is installed first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
shift || true
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

if ! [ -e /usr/include/gif_lib.h ]; then
    if [ "$(id -u)" = 0 ]; then
        echo "test.sh: installing libgif-dev (giflib, the tests' independent decoder)"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq libgif-dev >/dev/null
    else
        echo "test.sh: giflib headers missing; install them with: sudo apt-get install libgif-dev" >&2
        exit 1
    fi
fi

cmake -S "$root" -B "$build_dir" "$@"
cmake --build "$build_dir" -j2
ctest --test-dir "$build_dir" --output-on-failure -j2
