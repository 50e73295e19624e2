#!/usr/bin/env bash
# Installs the npm packages the tests need (the TypeScript compiler of page-api/, pinned in
# its package-lock.json). Idempotent; needs npm, which Debian ships apart from nodejs.
set -euo pipefail
cd "$(dirname "$0")/../page-api"
if ! command -v npm >/dev/null; then
  [ "${OMBREL_SKIP_DEPS:-0}" = 1 ] && { echo "npm is missing" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends npm
fi
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
