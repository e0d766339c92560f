# Sourced by the benchmark scripts that run ImageMagick: sets convert to the
# first of Debian's names for its convert that is installed, or to "".
convert=""
for candidate in convert-im6.q16 convert-im6.q16hdri convert-im6; do
    if command -v "$candidate" >/dev/null; then
        convert=$candidate
        break
    fi
done
