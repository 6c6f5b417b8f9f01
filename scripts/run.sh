#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on its embedded defaults.
#
# The program is built in the tree of scripts/test.sh (build/dev), and only its own targets (the program, its
# application library and the back-end console): running both commands compiles each file once, and the
# tests are built only when scripts/test.sh asks for them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset dev >/dev/null
targets=(veltra_school_erp App veltra_backend_console)
first=""
if [ ! -x build/dev/bin/veltra_school_erp ]; then
    first=yes
    steps=$(ninja -C build/dev -t commands "${targets[@]}" | wc -l)
    echo "run: first build of the program: $steps steps on $jobs jobs. It takes minutes (about 25 on a quiet"
    echo "     8-core machine with an empty compiler cache, longer on fewer cores); later builds compile only what"
    echo "     changed, and scripts/test.sh reuses everything built here."
fi
start=$(date +%s)
# ninja's progress line: steps done / steps of this build, and the seconds so far.
NINJA_STATUS="[%f/%t %es] " cmake --build build/dev -j "$jobs" --target "${targets[@]}"
if [ -n "$first" ]; then
    echo "run: built in $(( $(date +%s) - start )) s"
fi
exec ./build/dev/bin/veltra_school_erp "$@"
