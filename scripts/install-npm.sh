#!/usr/bin/env bash
# Installs the npm packages the tests need (the TypeScript compiler and @supabase/supabase-js
# of page-api/, vite for the end-to-end web app of tests/e2e/webdev/vite_app, each pinned in its
# package-lock.json). Idempotent; needs npm, which Debian ships apart from nodejs.
set -euo pipefail
cd "$(dirname "$0")/../page-api"
if ! command -v npm >/dev/null; then
  [ "${OMBREL_SKIP_DEPS:-0}" = 1 ] && { echo "npm is missing" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends npm
fi
install_here() {
  if [ -f package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  else
    npm install --no-audit --no-fund --loglevel=error
  fi
}
install_here
(cd ../tests/e2e/webdev/vite_app && install_here)
