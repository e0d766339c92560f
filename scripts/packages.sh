# Sourced by the scripts that build: ensure_packages WHO WHAT PACKAGE...
# makes sure that the Debian packages named are installed. Run as root, it
# installs the missing ones; otherwise it prints the apt-get line that would
# and exits with status 1. WHO names the script in its messages, WHAT says
# what needs the packages ("the build", "the tests"). Without dpkg, nothing
# is checked: it says which packages would be needed and goes on.
ensure_packages() {
    local who=$1 what=$2
    shift 2
    local missing=() package
    if ! command -v dpkg-query >/dev/null; then
        echo "$who: no dpkg here, so the packages are not checked; for $what, look for the equivalents of: $*" >&2
        return 0
    fi
    for package in "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "$who: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "$who: packages for $what are not installed; install them with:" >&2
        echo "sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}
