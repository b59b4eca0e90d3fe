#!/usr/bin/env bash
# Installs the dependencies, then configures and builds everything into build/; arguments are
# passed on to the configure step (e.g. -DVANTU_TEST_SHARDS=4).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build --parallel "$(nproc)"
