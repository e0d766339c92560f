#!/usr/bin/env bash
# flipreel beside the usual GIF optimisers on three kinds of input:
#   ball    300 frames of 640x480, a small ball moving a little over a
#           dithered sky (the frames of bench/minimize.sh), one palette;
#   video   100 frames of ffmpeg's testsrc2 source at 640x480, 10 per second,
#           each quantised by ffmpeg to 256 colours of its own with error
#           diffusion, as video turned into GIF usually is;
#   screen  200 frames of 640x480 like a screen recording: an editor window
#           on a desktop in which a cursor blinks, a line of text is typed,
#           the pointer moves and the text scrolls once (bench/screen_frames.py),
#           one palette.
# For each input one hyperfine run times, side by side, flipreel -m, -u, -g,
# -p -m, -p -u, -u -j 1 and -m -j 1, gifsicle -O1, -O2 and -O3, and ImageMagick's
# convert -layers optimize, all with a delay of 10. Then each command runs
# once more under GNU time for its peak memory, and every output is checked
# to show the whole input: as many frames, or fewer where equal frames in a
# row were merged into one shown for as long (gifsicle -O2 and -O3 do so on
# the screen frames), and 0.1 s per input frame in all.
#
#   bench/compare.sh [--flipreel PATH] [--runs N] [--warmup N]
#
# Prints the machine (cores, CPU model), the programs' versions, the
# flipreel modes left out because this flipreel does not know their options
# (each mode is first tried on two tiny frames), and one Markdown table per
# input: tool and mode, median wall time in seconds, that time over
# gifsicle -O2's, output bytes, bytes over gifsicle -O2's, peak resident
# memory in kB and the frames the output holds. With --runs 3 it takes a few
# minutes on two cores, most of them in convert.
#
# Without --flipreel it builds a Release flipreel in build-bench/. Needs
# hyperfine, gifsicle, GNU time, ffmpeg, ImageMagick 6, python3 with PIL and
# giflib's headers (Debian: apt-get install hyperfine gifsicle time ffmpeg
# imagemagick python3-pil libgif-dev). Debian's ImageMagick policy holds the
# pixel cache to 256 MiB of memory and 1 GiB of disk, which 300 frames of
# 640x480 outgrow (convert then fails after minutes of swapping to disk), so
# convert runs here with a policy of its own that lets it keep every frame in
# memory. Inputs and outputs live next to the frames' cache and are removed
# at the end. Figures only: nothing here passes or fails on speed.
set -euo pipefail

# Every tool checked before anything is built, so that one message names all
# the packages to install.
missing=()
for pair in hyperfine:hyperfine gifsicle:gifsicle /usr/bin/time:time ffmpeg:ffmpeg "${CXX:-c++}:g++"; do
    command -v "${pair%:*}" >/dev/null || missing+=("${pair##*:}")
done
. "$(dirname "${BASH_SOURCE[0]}")/imagemagick.sh"
[ -n "$convert" ] || missing+=(imagemagick)
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
[ -e /usr/include/gif_lib.h ] || missing+=(libgif-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "compare.sh: missing tools (Debian: apt-get install ${missing[*]})" >&2
    exit 1
fi

bench_name=compare.sh warmup=1 frame_count=300 frame_motion=small
. "$(dirname "$0")/common.sh" "$@"

# No resource limit that 300 frames of 640x480 reach; the search path only
# adds this file to the system's policy.
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work/magick

# The frames of a directory, in order, relative to it (commands run there).
list_of() { (cd "$1" && ls frame*.gif | tr '\n' ' '); }

# The frames an output holds, read by gifsicle. It must hold n ($2) at most
# and show them for n tenths of a second in all, or the timings compare
# different work.
frames_of() {
    local held centis
    read -r held centis < <(gifsicle --info "$1" | awk '/^  \+ image #/ { n++ }
        match($0, / delay [0-9.]+s/) { d += substr($0, RSTART + 7, RLENGTH - 8) * 100 }
        END { printf "%d %.0f\n", n, d }')
    if [ "$held" -lt 1 ] || [ "$held" -gt "$2" ] || [ "$centis" != $(($2 * 10)) ]; then
        echo "$bench_name: $1 holds $held frames lasting $centis hundredths, expected $2 frames of 10" >&2
        exit 1
    fi
    echo "$held"
}

echo "making the video and screen frames" >&2
video=$work/video screen=$work/screen
mkdir -p "$video" "$screen"
# One animation with a palette per frame and neither cropping nor
# transparency between frames, cut into one file per frame by gifsicle.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x480:rate=10 -frames:v 100 \
    -vf "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];[b][p]paletteuse=new=1" \
    -gifflags -offsetting-transdiff "$work/video.gif"
gifsicle --explode -o "$video/frame" "$work/video.gif"
for f in "$video"/frame.*; do
    mv "$f" "$video/frame$(printf %03d $((10#${f##*.} + 1))).gif"
done
rm "$work/video.gif"
"$python" "$root/bench/screen_frames.py" "$screen" 200 640x480

# flipreel's modes, each tried first on two tiny frames: one whose options
# this flipreel refuses is left out.
tiny=$("$root/bench/make_frames.sh" 2 orbit 16x16)
modes=()
skipped=()
for mode in "-m" "-u" "-g" "-p -m" "-p -u" "-u -j 1" "-m -j 1"; do
    if message=$(cd "$tiny" && "$flipreel" $mode -o "$work/probe.gif" $(list_of "$tiny") 2>&1) &&
        ! grep -q "Unknown option" <<<"$message"; then
        modes+=("$mode")
    else
        skipped+=("flipreel $mode ($(grep -o -m1 'Unknown option.*' <<<"$message" || echo "failed on two tiny frames"))")
    fi
done

echo "machine:  $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "flipreel: $flipreel"
echo "peers:    $(gifsicle --version | head -n1), $("$convert" -version | awk 'NR == 1 { print $2, $3, $4 }'), $(hyperfine --version)"
echo "runs:     $runs, after $warmup warmup"
if [ ${#skipped[@]} -gt 0 ]; then
    echo "skipped:  $(printf '%s; ' "${skipped[@]}" | sed 's/; $//')"
fi

for input in ball video screen; do
    case $input in
        ball) dir=$frames what="300 frames of 640x480, a small ball moving over a dithered sky, one palette" ;;
        video) dir=$video what="100 frames of ffmpeg testsrc2, 640x480, a palette of its own in every frame" ;;
        screen) dir=$screen what="200 frames of 640x480, a screen recording of typing in an editor, one palette" ;;
    esac
    list=$(list_of "$dir")
    count=$(wc -w <<<"$list")
    names=() commands=()
    for mode in "${modes[@]}"; do
        names+=("flipreel $mode")
        commands+=("$flipreel -q $mode -time 10 -o $work/out${#commands[@]}.gif $list")
    done
    for level in 1 2 3; do
        names+=("gifsicle -O$level")
        commands+=("gifsicle -O$level --delay 10 -o $work/out${#commands[@]}.gif $list")
    done
    names+=("convert -layers optimize")
    commands+=("$convert -delay 10 $list -layers optimize $work/out${#commands[@]}.gif")

    echo "timing ${#commands[@]} commands on the $input frames" >&2
    args=()
    for i in "${!commands[@]}"; do
        args+=(--command-name "${names[$i]}" "${commands[$i]}")
    done
    (cd "$dir" && hyperfine --warmup "$warmup" --runs "$runs" --style none \
        --export-csv "$work/times.csv" "${args[@]}" >/dev/null)

    times=() sizes=() peaks=() held=()
    for i in "${!commands[@]}"; do
        out=$work/out$i.gif
        held+=("$(frames_of "$out" "$count")")
        times+=("$(median "$work/times.csv" "${names[$i]}")")
        sizes+=("$(stat -c %s "$out")")
        (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" ${commands[$i]} >/dev/null 2>&1)
        peaks+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")")
        if [ "${names[$i]}" = "gifsicle -O2" ]; then reference=$i; fi
    done

    echo
    echo "### $input: $what"
    echo
    echo "| tool / mode | median s | time / gifsicle -O2 | bytes | bytes / gifsicle -O2 | peak RSS kB | frames |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    for i in "${!commands[@]}"; do
        awk -v name="${names[$i]}" -v t="${times[$i]}" -v rt="${times[$reference]}" -v s="${sizes[$i]}" \
            -v rs="${sizes[$reference]}" -v m="${peaks[$i]}" -v f="${held[$i]}" 'BEGIN {
            printf "| %s | %.3f | %.2f | %d | %.3f | %d | %d |\n", name, t, t / rt, s, s / rs, m, f }'
    done
done
