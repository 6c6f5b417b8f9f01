#!/usr/bin/env bash
# Starts a trial shared back-end server (the optimised build of the package) on a private PostgreSQL
# cluster, both kept in one folder
# (build/server-trial, or VELTRA_SERVER_HOME). The cluster listens only on a Unix socket in that folder;
# the server on 127.0.0.1:8471 (VELTRA_SERVER_PORT; VELTRA_SERVER_LISTEN for another address). Off the
# loopback address the server speaks only HTTPS: a self-signed certificate is made once in that folder and
# its SHA-256 pin printed; point desktops at it with VELTRA_BACKEND_URL=https://<this machine>:8471 and
# VELTRA_BACKEND_PIN=<the pin>. Ctrl-C stops both.
#
# PostgreSQL refuses to run as root: under root the cluster runs as the system user veltra-pg, which
# scripts/install-deps.sh creates, in a folder of its own under /var/lib/veltra-pg (VELTRA_SERVER_PG_HOME).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
home="${VELTRA_SERVER_HOME:-$PWD/build/server-trial}"
port="${VELTRA_SERVER_PORT:-8471}"
listen="${VELTRA_SERVER_LISTEN:-127.0.0.1}"
# The server as the package ships it: an optimised build (the release preset's tree, the server alone).
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target veltra_backend_server

bin=""
if command -v pg_ctl >/dev/null && [ -x "$(dirname "$(command -v pg_ctl)")/postgres" ]; then
    bin="$(dirname "$(command -v pg_ctl)")"
else
    bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
fi
if [ -z "$bin" ]; then
    echo "server: PostgreSQL is not installed" >&2
    exit 1
fi
as_pg=()
mkdir -p "$home"
chmod 700 "$home"
pgdir="$home/pg"
if [ "$(id -u)" -eq 0 ]; then
    # The cluster runs as veltra-pg, which cannot enter a root-only folder (nor a checkout under /root):
    # under root it lives in a folder of veltra-pg's own, one per server home.
    as_pg=(runuser -u veltra-pg --)
    pgdir="${VELTRA_SERVER_PG_HOME:-/var/lib/veltra-pg/$(printf '%s' "$home" | md5sum | cut -c1-12)}"
    mkdir -p "$(dirname "$pgdir")" "$pgdir"
    chown veltra-pg: "$(dirname "$pgdir")" "$pgdir"
    chmod 755 "$(dirname "$pgdir")"
    chmod 700 "$pgdir"
fi
mkdir -p "$pgdir"
if [ ! -f "$pgdir/data/PG_VERSION" ]; then
    "${as_pg[@]}" "$bin/initdb" -D "$pgdir/data" -A trust -U veltra -E UTF8 --no-locale >/dev/null
fi
"${as_pg[@]}" "$bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w \
    -o "-k $pgdir -c listen_addresses=" start >/dev/null
stop_pg() { "${as_pg[@]}" "$bin/pg_ctl" -D "$pgdir/data" -m fast -w stop >/dev/null || true; }
trap stop_pg EXIT
if ! psql -h "$pgdir" -U veltra -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'veltra'" | grep -q 1; then
    psql -h "$pgdir" -U veltra -d postgres -qc "CREATE DATABASE veltra"
fi
echo "server: PostgreSQL on $pgdir; data in $home/server"
tls=()
case "$listen" in
127.*|::1) ;;
*)
    cert="$home/tls/server.pem"
    key="$home/tls/server.key"
    if [ ! -f "$cert" ] || [ ! -f "$key" ]; then
        mkdir -p "$home/tls"
        chmod 700 "$home/tls"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
            -subj "/CN=$(hostname)" -keyout "$key" -out "$cert" >/dev/null 2>&1
        chmod 600 "$key"
    fi
    pin="$(openssl x509 -noout -fingerprint -sha256 -in "$cert" | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')"
    echo "server: HTTPS with a self-signed certificate; desktops: VELTRA_BACKEND_URL=https://$(hostname):$port VELTRA_BACKEND_PIN=$pin"
    tls=(--tls-cert "$cert" --tls-key "$key")
    ;;
esac
VELTRA_SERVER_DATABASE="host=$pgdir user=veltra dbname=veltra" ./build/release/bin/veltra_backend_server \
    --data "$home/server" --listen "$listen" --port "$port" "${tls[@]}"
