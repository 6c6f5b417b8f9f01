#!/usr/bin/env bash
# Checks built Debian packages without installing them: their fields and files, then each unpacked into a
# scratch root (dpkg -x) and started from there. The program's package (veltra-school-erp): the program on a
# fresh application folder, offscreen, until it shows the sign-in screen, then asked to stop as a desktop
# session would. The server's package (veltra-backend-server): its service unit, settings and postinst, then
# the server started as its unit starts it, on the loopback address and a private PostgreSQL cluster; the
# operator's account made with its console on the server's database, signed in through the server to make
# a school, and the server stopped. The scratch roots are removed afterwards.
#
#   bash scripts/package-check.sh build/release/veltra-school-erp_<version>_<arch>.deb \
#       build/release/veltra-backend-server_<version>_<arch>.deb
set -euo pipefail
scratch=$(mktemp -d)
cleanups=("rm -rf '$scratch'")
cleanup() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" || true; done
}
trap cleanup EXIT
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

# check_depends DEB WHAT PACKAGE...: the package's Depends names every PACKAGE.
check_depends() {
    local deb=$1 what=$2 depends needed
    shift 2
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "package-check: Depends: $depends"
    for needed in "$@"; do
        grep -q "$needed" <<<"$depends" || fail "$what does not depend on $needed"
    done
}

check_program() {
    deb=$1
    root="$scratch/program"
    mkdir -p "$root"
    check_depends "$deb" "the package" libqt6widgets6 libsqlite3-0 libsodium23 libcurl4 qt6-qpa-plugins fonts-dejavu-core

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
}

# The folder holding initdb, pg_ctl and postgres (as the server's tests find it).
postgres_bin() {
    if command -v pg_ctl >/dev/null && [ -x "$(dirname "$(command -v pg_ctl)")/postgres" ]; then
        dirname "$(command -v pg_ctl)"
    else
        ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1
    fi
}

# The value of a setting in the packaged settings file, as systemd reads it (without its double quotes).
setting() {
    local value
    value=$(sed -n "s/^[[:space:]]*$1=//p" "$2" | tail -n 1)
    value=${value#\"}
    printf '%s' "${value%\"}"
}

check_server() {
    deb=$1
    root="$scratch/server"
    mkdir -p "$root"
    check_depends "$deb" "the server's package" libqt6httpserver6 libqt6websockets6 libpq5 libsodium23 libcurl4 passwd
    dpkg -x "$deb" "$root"
    dpkg-deb -e "$deb" "$root/DEBIAN"
    lib="$root/usr/lib/veltra-backend-server"
    for file in usr/lib/veltra-backend-server/veltra_backend_server usr/lib/veltra-backend-server/veltra_backend_console \
                usr/lib/veltra-backend-server/libveltra_platform.so usr/lib/veltra-backend-server/libveltra_foundation.so \
                lib/systemd/system/veltra-backend-server.service etc/veltra/backend-server.conf usr/sbin/veltra-server-console; do
        [ -e "$root/$file" ] || fail "missing $file"
    done
    grep -qx /etc/veltra/backend-server.conf "$root/DEBIAN/conffiles" || fail "the settings are not a conffile"
    grep -q 'useradd --system' "$root/DEBIAN/postinst" || fail "postinst makes no system user"
    grep -q 'install -d -o veltra -g veltra -m 0700 /var/lib/veltra-server' "$root/DEBIAN/postinst" || fail "postinst makes no data folder"
    unit="$root/lib/systemd/system/veltra-backend-server.service"
    for line in 'User=veltra' 'EnvironmentFile=/etc/veltra/backend-server.conf'; do
        grep -qx "$line" "$unit" || fail "the unit lacks $line"
    done
    if grep -qi 'password' "$unit"; then fail "the unit names a password"; fi
    if readelf -d "$lib/veltra_backend_server" "$lib/veltra_backend_console" | grep -E 'R(UN)?PATH' | grep -v '\$ORIGIN'; then
        fail "a run path outside the package"
    fi
    linked=$(ldd "$lib/veltra_backend_server")
    grep -q "libveltra_platform.so => $lib/" <<<"$linked" || fail "libveltra_platform.so not taken from the package"

    bin=$(postgres_bin)
    if [ -z "$bin" ]; then
        echo "package-check: the server's start is skipped: PostgreSQL is not installed (scripts/install-deps.sh installs it)"
        return
    fi
    # A private cluster on a Unix socket in its own folder (as the user veltra-pg under root: PostgreSQL refuses
    # to run as root).
    pgdir=$(mktemp -d /tmp/veltra-package-check-pg.XXXXXX)
    cleanups+=("rm -rf '$pgdir'")
    as_pg=()
    if [ "$(id -u)" -eq 0 ]; then
        getent passwd veltra-pg >/dev/null || fail "PostgreSQL refuses root and the user veltra-pg is missing (scripts/install-deps.sh)"
        as_pg=(runuser -u veltra-pg --)
        chown veltra-pg: "$pgdir"
    fi
    "${as_pg[@]}" "$bin/initdb" -D "$pgdir/data" -A trust -U veltra -E UTF8 --no-locale >/dev/null
    "${as_pg[@]}" "$bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w -o "-k $pgdir -c listen_addresses=" start >/dev/null
    cleanups+=("$(printf '%q ' "${as_pg[@]}") '$bin/pg_ctl' -D '$pgdir/data' -m immediate -w stop >/dev/null")
    psql -h "$pgdir" -U veltra -d postgres -qc "CREATE DATABASE veltra"
    database="host=$pgdir user=veltra dbname=veltra"

    # The server as its unit starts it: the unit's command with the packaged settings (another free port), the
    # paths in the scratch root.
    conf="$root/etc/veltra/backend-server.conf"
    [ -n "$(setting VELTRA_SERVER_DATABASE "$conf")" ] || fail "the settings name no database"
    args=$(setting VELTRA_SERVER_ARGS "$conf")
    grep -q -- '--listen 127.0.0.1' <<<"$args" || fail "the packaged settings do not listen on the loopback address"
    args=${args/--port 8471/--port 0}
    command=$(sed -n 's/^ExecStart=//p' "$unit")
    command=${command//\$VELTRA_SERVER_ARGS/$args}
    command=${command//\/var\/lib\/veltra-server/$root/var/lib/veltra-server}
    command="$root$command"
    mkdir -p "$root/var/lib/veltra-server"
    chmod 700 "$root/var/lib/veltra-server"
    log="$root/server.log"
    # shellcheck disable=SC2086
    VELTRA_SERVER_DATABASE="$database" $command >"$log" 2>&1 &
    pid=$!
    cleanups+=("kill $pid 2>/dev/null")
    port=""
    for _ in $(seq 1 600); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$log" >&2; fail "the server did not start"; }

    home="$root/home"
    mkdir -p "$home"
    printf 'checked-pass-1\n' | VELTRA_HOME="$home" VELTRA_SERVER_DATABASE="$database" "$lib/veltra_backend_console" \
        create-superadmin --email check@example.org --password-stdin >/dev/null || fail "console create-superadmin on the server's database"
    made=$(VELTRA_HOME="$home" VELTRA_OPERATOR_PASSWORD=checked-pass-1 "$lib/veltra_backend_console" \
        --backend "http://127.0.0.1:$port" --operator-email check@example.org \
        create-school --code PKGCHK --name "Package Check School" --admin-email head@example.org 2>&1) \
        || { echo "$made" >&2; cat "$log" >&2; fail "the operator's sign-in and create-school through the server"; }
    grep -q 'PKGCHK' <<<"$made" || { echo "$made" >&2; fail "create-school through the server"; }
    kill -TERM "$pid"
    code=0
    wait "$pid" || code=$?
    # Stopped by SIGTERM, as systemd stops it.
    [ "$code" -eq 0 ] || [ "$code" -eq 143 ] || { cat "$log" >&2; fail "the server exited with $code"; }
    echo "package-check: $(basename "$deb") unpacks, its server starts as its unit starts it, takes the operator's sign-in and stops"
}

[ "$#" -gt 0 ] || fail "no package named"
for deb in "$@"; do
    deb=$(realpath "$deb")
    case "$(dpkg-deb -f "$deb" Package)" in
    veltra-school-erp) check_program "$deb" ;;
    veltra-backend-server) check_server "$deb" ;;
    *) fail "$(basename "$deb"): not a package of this project" ;;
    esac
done
