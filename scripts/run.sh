#!/usr/bin/env bash
# Installs the dependencies, builds, and renders. Without arguments it renders the Cornell-style
# example (examples/cornellbox.vsa) into build/output/cornellbox.png and prints where the image
# is; "render <scene> [options]" renders any scene file the same way (see
# `bash scripts/run.sh render --help`); any other arguments are passed to the program, e.g.
#   bash scripts/run.sh -h
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
if [ $# -eq 0 ]; then
    set -- render examples/cornellbox.vsa --samples 24
fi
if [ "$1" = "render" ]; then
    shift
    exec ./build/bench/vantu_bench render --out "$PWD/build/output" "$@"
fi
exec ./build/app/vantu "$@"
