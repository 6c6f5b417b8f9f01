#!/usr/bin/env bash
# Checks a built Debian package without installing it: its fields and files, then the program unpacked into a
# scratch root (dpkg -x), started offscreen on a fresh application folder until it shows the sign-in screen,
# and asked to stop as a desktop session would. The scratch root is removed afterwards.
#
#   bash scripts/package-check.sh build/release/veltra-school-erp_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "package-check: Depends: $depends"
for needed in libqt6widgets6 libsqlite3-0 libsodium23 libcurl4 qt6-qpa-plugins fonts-dejavu-core; do
    grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed"
done

dpkg -x "$deb" "$root"
lib="$root/usr/lib/veltra-school-erp"
for file in usr/bin/veltra_school_erp usr/bin/veltra_backend_console usr/share/applications/veltra-school-erp.desktop \
            usr/share/icons/hicolor/scalable/apps/veltra-school-erp.svg; do
    [ -e "$root/$file" ] || fail "missing $file"
done
for file in veltra_school_erp veltra_backend_console libApp.so libVeltraPdfPages.so libveltra_foundation.so libveltra_platform.so; do
    [ -e "$lib/$file" ] || fail "missing usr/lib/veltra-school-erp/$file"
done
grep -q '^Exec=veltra_school_erp$' "$root/usr/share/applications/veltra-school-erp.desktop" || fail "desktop entry Exec"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/veltra-school-erp.desktop"
fi
# The program's own libraries come from the unpacked folder, never from a build tree.
if readelf -d "$lib/veltra_school_erp" "$lib/libApp.so" | grep -E 'R(UN)?PATH' | grep -v '\$ORIGIN'; then
    fail "a run path outside the package"
fi
# Outputs are read whole before they are searched: "grep -q" stops reading at its first match, and under
# pipefail the writer's broken pipe would fail the check.
linked=$(ldd "$lib/veltra_school_erp")
grep -q "libveltra_platform.so => $lib/" <<<"$linked" || fail "libveltra_platform.so not taken from the package"

home="$root/home"
mkdir -p "$home"
help=$("$root/usr/bin/veltra_backend_console" --help) || fail "console --help"
head -1 <<<"$help" | grep -q '^usage: veltra_backend_console' || fail "console --help"
printf 'checked-pass-1\n' | VELTRA_HOME="$home" "$root/usr/bin/veltra_backend_console" create-superadmin \
    --email check@example.org --password-stdin >/dev/null || fail "console create-superadmin"

log="$root/program.log"
QT_QPA_PLATFORM=offscreen VELTRA_HOME="$home" "$root/usr/bin/veltra_school_erp" >"$log" 2>&1 &
pid=$!
shown=""
# A generous cap: a busy machine (a parallel test run) can take long to bring the program up.
for _ in $(seq 1 3000); do
    if grep -q 'Phase 6.8 DesktopBootstrap ready' "$log"; then shown=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$shown" ]; then
    kill "$pid" 2>/dev/null || true
    cat "$log" >&2
    fail "the program did not come up"
fi
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
grep -q 'could not be loaded' "$log" && { cat "$log" >&2; fail "the application library was not loaded"; }
grep -q '\[Runner\] main window shown' "$log" || { cat "$log" >&2; fail "no main window"; }
[ "$code" -eq 0 ] || { cat "$log" >&2; fail "the program exited with $code"; }
echo "package-check: $(basename "$deb") unpacks, starts offscreen from its own folder and stops cleanly"
