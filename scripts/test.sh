#!/usr/bin/env bash
# Builds everything and runs every test: Linux (unit, backend, end to end under Xvfb)
# and the portable core cross-built for Windows, run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux -j2

bash scripts/build-mingw-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows -j2
