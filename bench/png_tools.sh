# Sourced by the PNG benchmark scripts (png.sh, png_pictures.sh) once root
# and flipreel are set: sets gifski to the binary the npm package ships
# (installed into /tmp/gifski-npm when missing), and, when flipreel is
# empty, builds a Release flipreel in build-bench and sets it.
gifski=/tmp/gifski-npm/node_modules/gifski/bin/debian/gifski
if ! [ -x "$gifski" ]; then
    echo "installing gifski from npm into /tmp/gifski-npm" >&2
    npm install --prefix /tmp/gifski-npm gifski >/dev/null 2>&1
fi
if [ -z "$flipreel" ]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DFLIPREEL_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j2 --target flipreel >/dev/null
    flipreel=$root/build-bench/flipreel
fi
