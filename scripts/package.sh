#!/usr/bin/env bash
# Builds the Debian package of the program and the back-end console, then checks it: the package is
# unpacked into a scratch root (dpkg -x) and the program is started offscreen from there.
#
#   bash scripts/package.sh [PRESET]     (default: release; the package lands in build/<PRESET>/)
#
# Installing it on a school's machine:  sudo apt install ./build/release/veltra-school-erp_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" >/dev/null
echo "package: building the program ($preset preset) on $jobs jobs"
NINJA_STATUS="[%f/%t %es] " cmake --build "build/$preset" -j "$jobs" --target veltra_school_erp App veltra_backend_console
rm -f "build/$preset"/veltra-school-erp_*.deb
(cd "build/$preset" && cpack -G DEB)
deb=$(ls "build/$preset"/veltra-school-erp_*.deb)
echo "package: $deb"
bash scripts/package-check.sh "$deb"
