#!/usr/bin/env bash
# Checks built Debian packages without installing them: their fields and files, then each unpacked into a
# scratch root (dpkg -x) and started from there. The program's package (veltra-school-erp): the program on a
# fresh application folder, offscreen, until it shows the sign-in screen, then asked to stop as a desktop
# session would; then the README's commands that keep the embedded back end and bring it back, as written, on
# that application folder (which holds no stored file), and bring it back on a folder nothing has opened. The
# server's package (veltra-backend-server): its service unit, settings and postinst, then the README's server
# commands as written, on the loopback address and a private PostgreSQL cluster: the database made, the server
# started as its unit starts it, the operator's account made and a school made through the packaged console
# wrapper (whose service user must get a terminal of its own), the certificate made, the server kept, changed
# and brought back. Only what needs a real machine is stood in for: "sudo" and "runuser" act as the named role
# of the private cluster, "systemctl" starts and stops the server process, "apt install" unpacks instead, and
# the machine's paths (/etc/veltra, /var/lib/veltra-server, /backups) lie in the scratch root. The scratch roots
# are removed afterwards.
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
readme="$(cd "$(dirname "$0")/.." && pwd)/README.md"

# readme_block NAME: the commands of the README's block marked "<!-- checked: NAME -->", as written.
readme_block() {
    local text
    text=$(awk -v mark="<!-- checked: $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme")
    [ -n "$text" ] || fail "the README has no block of commands marked \"checked: $1\""
    printf '%s\n' "$text"
}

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

    # The README's copy of the embedded back end and its way back, as written, on this application folder.
    command -v sqlite3 >/dev/null || fail "sqlite3 is not installed (scripts/install-deps.sh installs it)"
    [ -d "$home/cloud/storage" ] && [ -d "$home/cloud/storage_meta" ] || fail "the embedded back end made no file folders"
    work="$root/keep"
    mkdir -p "$work"
    keep=$(readme_block keep-embedded)
    (cd "$work" && export VELTRA_HOME="$home" && eval "set -e; $keep") || fail "the README's keep commands (embedded back end)"
    for file in cloud.sqlite cloud-files.tgz; do
        [ "$(stat -c %a "$work/kept/$file")" = 600 ] || fail "kept/$file may be read by others"
    done
    printf 'checked-pass-2\n' | VELTRA_HOME="$home" "$root/usr/bin/veltra_backend_console" create-superadmin \
        --email later@example.org --password-stdin >/dev/null || fail "console create-superadmin after the copy"
    back=$(readme_block restore-embedded)
    (cd "$work" && export VELTRA_HOME="$home" && eval "set -e; $back") || fail "the README's restore commands (embedded back end)"
    accounts=$(VELTRA_HOME="$home" "$root/usr/bin/veltra_backend_console" list-accounts) || fail "console list-accounts after the restore"
    grep -q 'check@example.org' <<<"$accounts" || fail "the kept account is not back"
    if grep -q 'later@example.org' <<<"$accounts"; then fail "the restore kept an account made after the copy"; fi
    echo "package-check: the README's embedded keep and restore commands work as written, with no file stored"

    # The same on a default installation: no VELTRA_HOME, and a back end only the console has opened (the
    # program never started on it, so it has no file folders yet).
    plain="$root/plain-user"
    mkdir -p "$plain"
    printf 'checked-pass-3\n' | env -u VELTRA_HOME -u XDG_DATA_HOME HOME="$plain" "$root/usr/bin/veltra_backend_console" \
        create-superadmin --email plain@example.org --password-stdin >/dev/null || fail "console create-superadmin (default folder)"
    [ -f "$plain/.local/share/veltra_school_erp/cloud/cloud.sqlite" ] || fail "the console did not use the default folder"
    work="$root/keep-plain"
    mkdir -p "$work"
    (cd "$work" && unset VELTRA_HOME XDG_DATA_HOME && export HOME="$plain" && eval "set -e; $keep") \
        || fail "the README's keep commands on a default installation"
    printf 'checked-pass-4\n' | env -u VELTRA_HOME -u XDG_DATA_HOME HOME="$plain" "$root/usr/bin/veltra_backend_console" \
        create-superadmin --email plain-later@example.org --password-stdin >/dev/null || fail "console create-superadmin (default folder, later)"
    (cd "$work" && unset VELTRA_HOME XDG_DATA_HOME && export HOME="$plain" && eval "set -e; $back") \
        || fail "the README's restore commands on a default installation"
    accounts=$(env -u VELTRA_HOME -u XDG_DATA_HOME HOME="$plain" "$root/usr/bin/veltra_backend_console" list-accounts) \
        || fail "console list-accounts after the restore (default folder)"
    grep -q 'plain@example.org' <<<"$accounts" || fail "the kept account is not back (default folder)"
    if grep -q 'plain-later@example.org' <<<"$accounts"; then fail "the restore kept a later account (default folder)"; fi
    # A new machine after a lost disk: the kept copy brought back into an application folder nothing has
    # opened yet (no cloud folder at all), which the restore makes private to the user.
    fresh="$root/fresh-user"
    mkdir -p "$fresh"
    (cd "$work" && unset VELTRA_HOME XDG_DATA_HOME && export HOME="$fresh" && umask 022 && eval "set -e; $back") \
        || fail "the README's restore commands on a fresh folder"
    for folder in cloud cloud/storage cloud/storage_meta; do
        [ "$(stat -c %a "$fresh/.local/share/veltra_school_erp/$folder")" = 700 ] \
            || fail "the restore made $folder readable by others"
    done
    accounts=$(env -u VELTRA_HOME -u XDG_DATA_HOME HOME="$fresh" "$root/usr/bin/veltra_backend_console" list-accounts) \
        || fail "console list-accounts after the restore (fresh folder)"
    grep -q 'plain@example.org' <<<"$accounts" || fail "the kept account is not back (fresh folder)"
    for file in README.md docs/server.md docs/configuration.md docs/records.md docs/limits.md; do
        [ -f "$root/usr/share/doc/veltra-school-erp/$file" ] || fail "the package does not install $file"
    done
    echo "package-check: the keep and restore commands work on a default installation and on a fresh folder; the docs are installed"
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
    # The postinst on stand-ins of the system's commands, which only log what they are asked: an account
    # "veltra" that is not a system account is refused with the reason; the settings get their owner and mode
    # on the first installation only (an upgrade keeps what the administrator set).
    fake="$scratch/postinst-bin"
    mkdir -p "$fake"
    for tool in useradd install chown chmod systemctl dpkg-statoverride; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ %s != dpkg-statoverride ]\n' "$tool" "$scratch/postinst.log" "$tool" >"$fake/$tool"
        chmod 755 "$fake/$tool"
    done
    postinst_run() { # UID_OF_VELTRA (empty: no such account) ARGS...
        local uid=$1
        shift
        printf '#!/bin/sh\n[ "$1 $2" = "passwd veltra" ] && [ -n "%s" ] && echo "veltra:x:%s:%s::/home/veltra:/bin/sh"\n' \
            "$uid" "$uid" "$uid" >"$fake/getent"
        chmod 755 "$fake/getent"
        : >"$scratch/postinst.log"
        PATH="$fake:$PATH" sh "$root/DEBIAN/postinst" "$@" 2>"$scratch/postinst.err"
    }
    postinst_run "" configure "" || fail "postinst on a first installation"
    grep -q '^useradd --system' "$scratch/postinst.log" || fail "postinst makes no system user"
    grep -q '^chmod 0640 /etc/veltra/backend-server.conf' "$scratch/postinst.log" || fail "the first installation leaves the settings' mode"
    postinst_run 120 configure 0.0.9 || fail "postinst on an upgrade"
    if grep -q 'backend-server.conf' "$scratch/postinst.log"; then fail "an upgrade sets the settings' owner or mode again"; fi
    if postinst_run 1000 configure ""; then fail "postinst took a person's account \"veltra\" for the service"; fi
    grep -q 'not a system account' "$scratch/postinst.err" || fail "postinst does not say why it refuses"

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
    # to run as root), its superuser "postgres" as on a Debian machine; every client of the check reaches it
    # through PGHOST, as the role PGUSER names.
    pgdir=$(mktemp -d /tmp/veltra-package-check-pg.XXXXXX)
    cleanups+=("rm -rf '$pgdir'")
    as_pg=()
    if [ "$(id -u)" -eq 0 ]; then
        getent passwd veltra-pg >/dev/null || fail "PostgreSQL refuses root and the user veltra-pg is missing (scripts/install-deps.sh)"
        as_pg=(runuser -u veltra-pg --)
        chown veltra-pg: "$pgdir"
    fi
    "${as_pg[@]}" "$bin/initdb" -D "$pgdir/data" -A trust -U postgres -E UTF8 --no-locale >/dev/null
    "${as_pg[@]}" "$bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w -o "-k $pgdir -c listen_addresses=" start >/dev/null
    cleanups+=("$(printf '%q ' "${as_pg[@]}") '$bin/pg_ctl' -D '$pgdir/data' -m immediate -w stop >/dev/null")
    export PGHOST="$pgdir"

    conf="$root/etc/veltra/backend-server.conf"
    [ "$(setting VELTRA_SERVER_DATABASE "$conf")" = "dbname=veltra" ] || fail "the settings name another database"
    grep -q -- '--listen 127.0.0.1 --port 8471' <<<"$(setting VELTRA_SERVER_ARGS "$conf")" \
        || fail "the packaged settings do not listen on the loopback address"
    # A free port in place of 8471, in the settings and the README's commands alike.
    port=""
    for candidate in $(shuf -i 20000-60000 -n 50); do
        if ! (exec 9<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
    done
    [ -n "$port" ] || fail "no free port"
    sed -i "s/--port 8471/--port $port/" "$conf"
    mkdir -p "$root/var/lib/veltra-server" "$scratch/backups" "$root/home"
    chmod 700 "$root/var/lib/veltra-server"
    export VELTRA_HOME="$root/home"

    # Stand-ins, on PATH for the README's commands and the console wrapper: runuser acts as the cluster's role
    # of the user, and refuses to start the service's user on the caller's terminal (without --pty).
    shims="$scratch/shims"
    mkdir -p "$shims"
    cat >"$shims/runuser" <<'SHIM'
#!/bin/sh
[ "$1" = -u ] || { echo "runuser stand-in: -u USER expected" >&2; exit 97; }
user=$2
shift 2
if [ "$1" = --pty ]; then
    shift
    echo "$user" >>"$PACKAGE_CHECK_PTY_LOG"
elif [ "$user" = veltra ]; then
    echo "package-check: FAILED: the service's user was started on the caller's terminal (runuser without --pty)" >&2
    exit 98
fi
[ "$1" = -- ] && shift
PGUSER=$user exec "$@"
SHIM
    chmod 755 "$shims/runuser"
    export PACKAGE_CHECK_PTY_LOG="$scratch/pty.log"
    : >"$PACKAGE_CHECK_PTY_LOG"
    machine_paths=(-e "s#/etc/veltra#$root/etc/veltra#g" -e "s#/var/lib/veltra-server#$root/var/lib/veltra-server#g"
                   -e "s#/usr/lib/veltra-backend-server#$lib#g" -e "s#/backups#$scratch/backups#g"
                   -e "s#127\.0\.0\.1:8471#127.0.0.1:$port#g")
    sed "${machine_paths[@]}" "$root/usr/sbin/veltra-server-console" >"$shims/veltra-server-console"
    if [ "$(id -u)" -ne 0 ]; then
        sed -i 's/"$(id -u)" -ne 0/1 -ne 1/' "$shims/veltra-server-console"
    fi
    chmod 755 "$shims/veltra-server-console"
    grep -q 'runuser -u veltra --pty' "$root/usr/sbin/veltra-server-console" || fail "the console wrapper runs the service's user without --pty"

    unit="$root/lib/systemd/system/veltra-backend-server.service"
    log="$root/server.log"
    # The server as its unit starts it: the unit's command and the settings' values, as the role veltra.
    start_server() {
        local command args
        args=$(setting VELTRA_SERVER_ARGS "$conf")
        command=$(sed -n 's/^ExecStart=//p' "$unit")
        command=${command//\$VELTRA_SERVER_ARGS/$args}
        command=$(sed "${machine_paths[@]}" <<<"$command")
        : >"$log"
        # shellcheck disable=SC2086
        (umask 077; PGUSER=veltra VELTRA_SERVER_DATABASE="$(setting VELTRA_SERVER_DATABASE "$conf")" exec $command) \
            >"$log" 2>&1 &
        echo $! >"$scratch/server.pid"
        for _ in $(seq 1 600); do
            grep -q '^listening on 127\.0\.0\.1:' "$log" && return 0
            kill -0 "$(cat "$scratch/server.pid")" 2>/dev/null || break
            sleep 0.1
        done
        cat "$log" >&2
        fail "the server did not start"
    }
    stop_server() {
        local pid
        pid=$(cat "$scratch/server.pid")
        kill -TERM "$pid"
        for _ in $(seq 1 300); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
        cat "$log" >&2
        fail "the server did not stop on SIGTERM, as systemd stops it"
    }
    cleanups+=("[ -f '$scratch/server.pid' ] && kill \$(cat '$scratch/server.pid') 2>/dev/null")
    # run_block NAME: the README's block as written, with the stand-ins; its output in $scratch/NAME.out.
    run_block() {
        local text
        text=$(readme_block "$1" | sed "${machine_paths[@]}")
        (
            PATH="$shims:$PATH"
            sudo() {
                if [ "$1" = -u ]; then
                    local user=$2
                    shift 2
                    PGUSER=$user "$@"
                elif [ "$1" = apt ]; then
                    :
                elif [ "$1" = chown ] && ! getent group veltra >/dev/null; then
                    chown "$(id -un):$(id -gn)" "${@:3}"
                else
                    "$@"
                fi
            }
            systemctl() {
                case "$1" in
                enable | start) start_server ;;
                stop) stop_server ;;
                restart) stop_server && start_server ;;
                esac
            }
            eval "set -e; $text"
        ) >"$scratch/$1.out" 2>&1 || { cat "$scratch/$1.out" >&2; fail "the README's commands \"$1\""; }
    }
    operator() { printf '%s\n' 'choose-a-long-password' | PATH="$shims:$PATH" veltra-server-console \
        --backend "http://127.0.0.1:$port" --operator-email op@school.in "$@"; }

    run_block server-setup
    grep -q 'GVS' "$scratch/server-setup.out" || { cat "$scratch/server-setup.out" >&2; fail "create-school through the server"; }
    grep -qx veltra "$PACKAGE_CHECK_PTY_LOG" || fail "the console wrapper never ran the console"
    mkdir -p "$root/var/lib/veltra-server/outbox"
    printf 'To: new@school.in\nSubject: code\n\nYour code is 123456\n' >"$root/var/lib/veltra-server/outbox/check.eml"
    codes=$(PATH="$shims:$PATH" veltra-server-console pending-codes) || fail "veltra-server-console pending-codes"
    grep -q "new@school.in.123456" <<<"$codes" || { echo "$codes" >&2; fail "pending-codes does not read the server's outbox"; }

    run_block keep-server
    for file in veltra.dump server-files.tgz; do
        [ "$(stat -c %a "$scratch/backups/$file")" = 600 ] || fail "/backups/$file may be read by others"
    done
    operator create-school --code LATER --name "Made After The Copy" --admin-email head@later.in >/dev/null \
        || fail "create-school after the copy"
    run_block restore-server
    schools=$(operator dump schools) || { echo "$schools" >&2; cat "$log" >&2; fail "the restored server does not answer"; }
    grep -q '"GVS"' <<<"$schools" || { echo "$schools" >&2; fail "the restored server lost the school"; }
    if grep -q '"LATER"' <<<"$schools"; then fail "the restore kept a school made after the copy"; fi
    operator create-school --code AFTER --name "Made After The Restore" --admin-email head@after.in >/dev/null \
        || { cat "$log" >&2; fail "the service's role cannot write the restored tables"; }

    run_block server-certificate
    [ -s "$root/etc/veltra/server.pem" ] && [ "$(stat -c %a "$root/etc/veltra/server.key")" = 640 ] \
        || fail "the README's certificate commands"
    grep -qi 'sha256 Fingerprint=' "$scratch/server-certificate.out" || fail "the certificate's fingerprint"
    # The README's TLS settings (on the loopback address here), the paths mapped as the unit's are.
    sed -i "s#^VELTRA_SERVER_ARGS=.*#VELTRA_SERVER_ARGS=\"--listen 127.0.0.1 --port $port --tls-cert /etc/veltra/server.pem --tls-key /etc/veltra/server.key\"#" "$conf"
    stop_server
    start_server
    stop_server
    echo "package-check: $(basename "$deb"): the README's server, keep and certificate commands work as written; the console wrapper gives the service's user a terminal of its own"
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
