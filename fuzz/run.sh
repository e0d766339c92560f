#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its kept
# corpus. Exits non-zero on any finding; the input that caused it is left in
# the build folder's fuzz-artifacts/ (add it to the corpus under a name that
# says what it caught).
#
#   fuzz/run.sh [seconds per target]     (default 60; FUZZ_BUILD_DIR moves the build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(lzw_decode lzw_encode png_decode animation)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DFLIPREEL_FUZZ=ON -DFLIPREEL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel 2 --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s"
  mkdir -p "$work/$target"
  # New inputs go to a scratch folder; the kept corpus stays small. The
  # target's own messages are dropped (close_fd_mask=2); findings are still
  # reported.
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/${target}-" "$work/$target" "$root/fuzz/corpus/$target"
done
echo "fuzzing found nothing"
