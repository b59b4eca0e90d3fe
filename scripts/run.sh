#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the program. Without arguments it prints the
# machine information (--machineinfo); any arguments are passed to the program instead, e.g.
#   bash scripts/run.sh -h
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
if [ $# -eq 0 ]; then
    set -- --machineinfo
fi
exec ./build/app/vantu "$@"
