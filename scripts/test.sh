#!/bin/sh
# Installs what is missing, builds, and runs every test: SQLite directly and
# PostgreSQL on a throwaway server. CTest's summary is printed last; the exit
# status is CTest's.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
log=$(mktemp)
runtime=$(mktemp -d)
chmod 700 "$runtime"
status=0
# pg_virtualenv refuses to run as root without a user to switch to; the
# cluster then belongs to postgres and the tests connect over TCP.
pg_virtualenv -t sh -c "cd build && XDG_RUNTIME_DIR='$runtime' QT_QPA_PLATFORM=offscreen BIBLIOTEKA_REQUIRE_PG=1 ctest --output-on-failure -j2 ${CTEST_ARGS:-} >'$log' 2>&1" || status=$?
cat "$log"
rm -rf "$log" "$runtime"
exit "$status"
