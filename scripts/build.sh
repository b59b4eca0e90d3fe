#!/usr/bin/env bash
# Installs the dependencies, then configures and builds everything into build/; arguments are
# passed on to the configure step (e.g. -DVANTU_TEST_SHARDS=4).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# With ccache, a clean clone anywhere on this machine reuses the objects of earlier builds: paths
# are hashed relative to the repository and the build folder's own path is left out.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
cmake --build build --parallel "$(nproc)"
