#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Prints the build's wall time and its five
# slowest compile steps, so that a change that slows the build shows at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset dev
log=build/dev/.ninja_log
before=0
if [ -f "$log" ]; then before=$(wc -l < "$log"); fi
start=$(date +%s)
cmake --build --preset dev -j "$jobs"
end=$(date +%s)
echo "build: $((end - start)) s wall on $jobs jobs"
if [ -f "$log" ]; then
    echo "slowest build steps of this run (seconds):"
    tail -n +"$((before + 1))" "$log" | awk -F'\t' '!/^#/ && NF >= 4 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' \
        | sort -rn | head -5 || true
fi
ctest --preset dev -j "$jobs"
