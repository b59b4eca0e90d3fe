#!/usr/bin/env bash
# Layer guard, run by scripts/test.sh before the tests: fails when a source file includes
# something its layer may not.
#   - "vantu_sdk/impl/..." only from vantu_sdk/ and tests/vantu_sdk/ (the SDK's own unit tests
#     test its impl classes directly; every other layer, renderer/, nodes/, engine/ and their
#     tests included, goes through the SDK's handles and interfaces/).
#   - Qt headers (<QWidget>, <QtCore/...>) only from vantu_gui/ and its tests and benchmarks
#     (tests/vantu_gui/, bench/vantu_gui/).
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list_sources() { git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.inl'; }
else
    list_sources() {
        find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
            -o -name '*.cc' -o -name '*.inl' \) -print | sed 's|^\./||'
    }
fi

# Prints "file:line: text" for each include of pattern in the files outside the allowed folders.
offending() {
    local pattern=$1 allowed=$2
    list_sources | grep -vE "^(${allowed})/" | grep -vE '^build' |
        tr '\n' '\0' | xargs -0 -r grep -nE "$pattern" -- || true
}

impl_hits=$(offending '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]vantu_sdk/impl/' \
    'vantu_sdk|tests/vantu_sdk')
qt_hits=$(offending '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*(\.h)?>)' \
    'vantu_gui|tests/vantu_gui|bench/vantu_gui')

status=0
if [[ -n $impl_hits ]]; then
    echo "Layer guard: only vantu_sdk/ and tests/vantu_sdk/ may include vantu_sdk/impl/;" \
        "use the SDK's handles and interfaces/ instead:" >&2
    echo "$impl_hits" >&2
    status=1
fi
if [[ -n $qt_hits ]]; then
    echo "Layer guard: only vantu_gui/, tests/vantu_gui/ and bench/vantu_gui/ may include Qt headers:" >&2
    echo "$qt_hits" >&2
    status=1
fi
exit $status
