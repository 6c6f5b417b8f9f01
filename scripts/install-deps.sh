#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Veltra School ERP.
# Idempotent: packages already present are skipped.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache mold pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-svg-dev qt6-networkauth-dev qt6-l10n-tools
    libqt6opengl6-dev libxkbcommon-dev
    libqt6sql6-sqlite libgl-dev
    qcoro-qt6-dev
    nlohmann-json3-dev libsimdjson-dev
    libsqlite3-dev libpq-dev
    libsodium-dev
    libzip-dev libxlsxwriter-dev libfreexl-dev
    libqrencode-dev libzint-dev libzxing-dev
    poppler-utils libpoppler-qt6-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcpp-httplib-dev libssl-dev
    libcurl4-openssl-dev
    iso-codes
    fonts-dejavu-core fonts-inter fonts-material-design-icons-iconfont
    fonts-liberation2
    xvfb xauth scrot
    sqlite3 openssl
    qt6-httpserver-dev qt6-websockets-dev postgresql
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# The shared back-end server's tests start a private PostgreSQL cluster, which refuses to run as root: they
# run it as this unprivileged system user.
ensure_pg_user() {
    if ! id veltra-pg >/dev/null 2>&1; then
        if [ "$(id -u)" -eq 0 ]; then
            useradd --system --no-create-home --shell /usr/sbin/nologin veltra-pg || true
        else
            sudo useradd --system --no-create-home --shell /usr/sbin/nologin veltra-pg || true
        fi
    fi
}

if [ ${#missing[@]} -eq 0 ]; then
    ensure_pg_user
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_pg_user
