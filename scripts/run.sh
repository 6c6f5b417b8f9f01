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
    echo "run: first build of the program: $steps steps on $jobs jobs. With an empty compiler cache it takes"
    echo "     minutes: about 4 on a quiet 8-core machine, far longer on fewer or busy cores (51 minutes on 3"
    echo "     jobs of an 8-core machine under a load of 25). Later builds compile only what changed, and"
    echo "     scripts/test.sh reuses everything built here."
fi
start=$(date +%s)
# ninja's progress line: steps done / steps of this build, and the seconds so far.
NINJA_STATUS="[%f/%t %es] " cmake --build build/dev -j "$jobs" --target "${targets[@]}"
if [ -n "$first" ]; then
    echo "run: built in $(( $(date +%s) - start )) s"
fi
exec ./build/dev/bin/veltra_school_erp "$@"
