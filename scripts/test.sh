#!/usr/bin/env bash
# Checks the layers' includes, installs the dependencies, builds, and runs every test through
# CTest, each test executable in a few GoogleTest shards (VANTU_TEST_SHARDS, default 4; 0
# registers every test case on its own).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/check-includes.sh
# CI builds from scratch and only needs backtraces: line tables instead of full debug information.
# It also treats warnings as errors, so that the build stays free of them.
ci_flags=()
case "${CI:-}" in ""|0|false|False|FALSE) ;; *) ci_flags=(-DVANTU_DEBUG_LEVEL=1 -DVANTU_WERROR=ON) ;; esac
bash scripts/build.sh -DVANTU_TEST_SHARDS="${VANTU_TEST_SHARDS:-4}" "${ci_flags[@]}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
