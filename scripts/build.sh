#!/bin/sh
# Configures and builds into build/ (BUILD_TYPE overrides the default RelWithDebInfo).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build --parallel "$(nproc)"
