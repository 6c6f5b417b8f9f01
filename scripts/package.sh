#!/usr/bin/env bash
# Builds the Debian packages, the program's (with the back-end console) and the shared back-end server's,
# then checks them (scripts/package-check.sh): each is unpacked into a scratch root (dpkg -x), the program
# started offscreen from there, the server started on the loopback address with a private PostgreSQL cluster.
#
#   bash scripts/package.sh [PRESET]     (default: release; the packages land in build/<PRESET>/)
#
# Installing them on a school's machines:  sudo apt install ./build/release/veltra-school-erp_*.deb
#                                          sudo apt install ./build/release/veltra-backend-server_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" >/dev/null
echo "package: building the program and the server ($preset preset) on $jobs jobs"
NINJA_STATUS="[%f/%t %es] " cmake --build "build/$preset" -j "$jobs" \
    --target veltra_school_erp App veltra_backend_console veltra_backend_server
rm -f "build/$preset"/veltra-school-erp_*.deb "build/$preset"/veltra-backend-server_*.deb
(cd "build/$preset" && cpack -G DEB)
debs=("build/$preset"/veltra-school-erp_*.deb "build/$preset"/veltra-backend-server_*.deb)
printf 'package: %s\n' "${debs[@]}"
bash scripts/package-check.sh "${debs[@]}"
