#!/bin/sh
# Builds the Debian package of biblioteka into dist/ (a Release build of the two programs only).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh   # dpkg-dev and file among them, for the package's dependencies
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package --parallel "$(nproc)" --target biblioteka biblioteka-admin
mkdir -p dist
(cd build-package && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb
