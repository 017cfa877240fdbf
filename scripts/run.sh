#!/bin/sh
# Installs what is missing, builds and starts the program (under Xvfb when there is no display).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh biblioteka
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" build/shell/biblioteka
fi
exec build/shell/biblioteka
