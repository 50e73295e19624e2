#!/usr/bin/env bash
# Builds the Windows installer in one command and prints its path: the mingw dependencies and
# the WebView2 SDK when missing (as root the first time), ombrel.exe, then makensis.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh
bash scripts/build-mingw-deps.sh
bash scripts/restore-webview2.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target ombrel-installer >&2
cat build/windows/packaging/windows/installer-path.txt
