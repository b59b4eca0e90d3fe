#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the foundation's test suite (the program's
# executable joins here once it exists).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
./build/tests/foundation/foundation_tests --gtest_brief=1
