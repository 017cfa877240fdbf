#!/bin/sh
# Installs the Debian packages the build, the program and the tests need; only missing ones.
set -eu
PACKAGES="qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n libsqlite3-dev libpq-dev
cmake ninja-build g++ postgresql postgresql-common xvfb xauth fonts-dejavu-core fonts-liberation libgl-dev
dpkg-dev file lintian libzint-dev poppler-utils zbar-tools openssl
qt6-httpserver-dev qt6-websockets-dev chromium libsodium-dev"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
