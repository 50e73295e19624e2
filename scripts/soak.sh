#!/usr/bin/env bash
# Soak run of the real program (not part of the test run):
#   scripts/soak.sh [MINUTES] [BUILD-DIR]     defaults: 10, build/linux-test
# BUILD-DIR is any test build (OMBREL_TEST_BUILD=ON), e.g. a sanitizer build, whose reports
# are collected. The default one is configured and built when missing. Artefacts and the
# summary: BUILD-DIR/soak-artefacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
build=${2:-$root/build/linux-test}
case $minutes in '' | *[!0-9]*) echo "usage: $0 [MINUTES] [BUILD-DIR]" >&2; exit 2 ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" != "$root/build/linux-test" ]; then
    echo "$build is not a configured build folder" >&2
    exit 2
  fi
  (cd "$root" && cmake --preset linux-test)
fi
cmake --build "$build" -j2 --target ombrel-desktop ombrel-e2e-xclose
exec "$root/tests/soak/run.sh" "$build/src/ombrel-desktop" "$build/tests/e2e/ombrel-e2e-xclose" \
  "$build/soak-artefacts" $((minutes * 60))
