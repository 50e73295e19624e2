#!/usr/bin/env bash
# Builds the Debian package in one command and prints its path.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh
cmake --preset linux-deb >/dev/null
cmake --build --preset linux-deb --target ombrel-deb >&2
cat build/linux-deb/packaging/linux/deb-path.txt
