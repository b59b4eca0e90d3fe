#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the program. Without arguments it opens the
# application on the Cornell-style example (examples/cornellbox.vsa) when a display is available;
# with no display it renders that example headless into build/output/cornellbox.png and says how
# to open the application. "gui <scene>" opens any scene in the application; "render <scene>
# [options]" renders any scene file headless (see `bash scripts/run.sh render --help`); any other
# arguments are passed to the program, e.g.
#   bash scripts/run.sh -h
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

has_display() {
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

if [ $# -eq 0 ]; then
    if has_display; then
        set -- gui examples/cornellbox.vsa
    else
        ./build/bench/vantu_bench render --out "$PWD/build/output" examples/cornellbox.vsa --samples 24
        echo
        echo "No display was found, so the example was rendered headless (above)."
        echo "To open the application, run on a desktop: bash scripts/run.sh gui examples/cornellbox.vsa"
        echo "or, without a desktop, under a virtual display: xvfb-run -a bash scripts/run.sh gui examples/cornellbox.vsa"
        exit 0
    fi
fi
case "$1" in
    render)
        shift
        exec ./build/bench/vantu_bench render --out "$PWD/build/output" "$@" ;;
    gui)
        shift
        if [ $# -ne 1 ]; then
            echo "usage: bash scripts/run.sh gui <scene file>" >&2
            exit 2
        fi
        if [ ! -f "$1" ]; then
            echo "Scene file not found: $1" >&2
            exit 2
        fi
        exec ./build/app/vantu "-i:$1" ;;
esac
exec ./build/app/vantu "$@"
