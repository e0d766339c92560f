# Shared by the benchmark scripts (passthrough.sh, minimize.sh, compare.sh):
# their options, the tools they need, the flipreel they time, the cached
# frames and small helpers. A script sets
# bench_name, warmup (its default), frame_count and frame_motion, then
# sources this file with its arguments:
#
#   bench_name=minimize.sh warmup=2 frame_count=300 frame_motion=small
#   . "$(dirname "$0")/common.sh" "$@"
#
# Afterwards flipreel, runs, warmup, frames (the frames' directory) and work
# (an empty scratch directory of this run's own beside it, on the same disk,
# removed when the script exits) are set.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flipreel=""
runs=10
while [ $# -gt 0 ]; do
    case $1 in
        --flipreel) flipreel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        *) echo "usage: $bench_name [--flipreel PATH] [--runs N] [--warmup N]" >&2; exit 2 ;;
    esac
done

for tool in hyperfine gifsicle /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "$bench_name: $tool is missing (Debian: apt-get install hyperfine gifsicle time)" >&2
        exit 1
    fi
done

if [ -z "$flipreel" ]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j2 --target flipreel >/dev/null
    flipreel=$root/build-bench/flipreel
fi

frames=$("$root/bench/make_frames.sh" "$frame_count" "$frame_motion" 640x480)
work=$(mktemp -d "$(dirname "$frames")/.${bench_name%.sh}-work-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Frame names for the first n frames, relative to the frames directory (the
# commands run there, so that the command lines stay short).
names() { (cd "$frames" && ls frame*.gif | awk -v n="$1" 'NR <= n' | tr '\n' ' '); }

# Peak memory, in kB, of one flipreel run over the first n frames ($1) with
# the options that follow.
peak_kb() {
    local n=$1
    shift
    (cd "$frames" && /usr/bin/time -v "$flipreel" "$@" -o "$work/memory.gif" $(names "$n") 2>&1 >/dev/null) |
        awk -F': ' '/Maximum resident set size/ { print $2 }'
}

# The frame count of an output, read by gifsicle: every output must hold n
# frames, or the timings compare different work.
check_frames() {
    local got
    got=$(gifsicle --info "$1" | grep -c '^  + image #' || true)
    if [ "$got" != "$2" ]; then
        echo "$bench_name: $1 holds $got frames, expected $2" >&2
        exit 1
    fi
}

# The median time of one command in a hyperfine CSV export.
median() { awk -F, -v name="$2" 'NR > 1 && $1 == name { print $4 }' "$1"; }
