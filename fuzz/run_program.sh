#!/usr/bin/env bash
# Fuzzes the whole program with AFL++: fuzz/program_fuzz.cpp built with
# afl-clang-fast, AddressSanitizer and UndefinedBehaviorSanitizer, started
# from the kept corpus fuzz/corpus/program/ (small generated GIF pairs; each
# file's name says what it holds). Exits non-zero when AFL++ finds a crash, a
# sanitizer report or a hang; the inputs are copied to the build folder's
# findings/ (replay one with: fuzz/program_fuzz FILE, in the build folder).
# Make each a named fixture of the damaged-input test, or a corpus file named
# after what it caught.
#
#   fuzz/run_program.sh [seconds]     (default $FUZZ_SECONDS, else 60; FUZZ_AFL_BUILD_DIR moves the build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_AFL_BUILD_DIR:-$root/build-afl}

for tool in afl-clang-fast afl-clang-fast++ afl-fuzz; do
  command -v "$tool" >/dev/null || { echo "run_program.sh: $tool not found (apt-get install afl++)" >&2; exit 1; }
done

# Sanitizer reports must end the process by a signal for AFL++ to count them.
export AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1
# The fuzz folder, where program_fuzz is defined, comes with the tests; only
# program_fuzz and the libraries it links are built.
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$build" -DFLIPREEL_TESTS=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel 2 --target program_fuzz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch=/dev/shm
[ -w "$scratch" ] || scratch=$work
echo "fuzzing the whole program for ${seconds}s"
# A run that takes longer than 2 s counts as a hang: the inputs are tiny.
AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 \
  AFL_SKIP_CRASHES=0 TMPDIR=$scratch \
  ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0 \
  afl-fuzz -V "$seconds" -t 2000 -m none -i "$root/fuzz/corpus/program" -o "$work/out" \
  -- "$build/fuzz/program_fuzz" @@ >"$work/afl.log" 2>&1 || { cat "$work/afl.log" >&2; exit 1; }

stats=$work/out/default/fuzzer_stats
grep -E '^(execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs|unique_crashes|unique_hangs) ' "$stats" || true
found=0
rm -rf "$build/findings"
for kind in crashes hangs; do
  for file in "$work/out/default/$kind"/id:*; do
    [ -e "$file" ] || continue
    mkdir -p "$build/findings/$kind"
    cp "$file" "$build/findings/$kind/"
    found=$((found + 1))
  done
done
if [ "$found" -gt 0 ]; then
  echo "fuzzing found $found input(s): $build/findings" >&2
  exit 1
fi
echo "fuzzing found nothing"
