#!/usr/bin/env bash
# Builds flipreel with its tests and runs every test.
#
#   scripts/test.sh [build-dir [cmake options...]]
#
# The build directory defaults to build/. First it makes sure that the Debian
# packages the build and the tests use are installed: run as root, it installs
# the missing ones; otherwise it prints the apt-get line that would and stops,
# so that no test is left without the tools it compares against.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
shift || true
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

# What the build and the tests need:
#   cmake make g++             the build
#   pkg-config libspng-dev     PNG frames: libspng, found by pkg-config
#   zlib1g-dev                 zlib, which the tests write their PNG fixtures with
#   libgtest-dev libgmock-dev  GoogleTest and GoogleMock
#   libgif-dev                 giflib, the tests' independent decoder and GIF writer
#   imagemagick python3-pil    peers that write the interoperability corpus and
#   gifsicle                   decode flipreel's output (Pillow for /usr/bin/python3)
#   valgrind                   the memcheck tests
#   man-db                     the manual page's rendering test
#   strace                     holds the program at its output's rename, for the signal test
# and, when the build uses clang (CXX or CMAKE_CXX_COMPILER), clang with its
# sanitizer runtimes. ffmpeg, which the interoperability corpus takes one
# more file from when it is there, is left out: a large install for one file.
packages=(cmake make g++ pkg-config libspng-dev zlib1g-dev libgtest-dev libgmock-dev libgif-dev imagemagick python3-pil gifsicle valgrind man-db strace)
compilers=("${CXX:-}")
for arg in "$@"; do
    case $arg in -DCMAKE_CXX_COMPILER=* | -DCMAKE_CXX_COMPILER:*=*) compilers+=("${arg#*=}") ;; esac
done
for compiler in "${compilers[@]}"; do
    case $compiler in *clang*) packages+=(clang libclang-rt-dev); break ;; esac
done

. "$root/scripts/packages.sh"
ensure_packages test.sh "the tests" "${packages[@]}"

cmake -S "$root" -B "$build_dir" "$@"
cmake --build "$build_dir" -j2
ctest --test-dir "$build_dir" --output-on-failure -j2
