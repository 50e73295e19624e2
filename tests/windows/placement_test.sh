#!/usr/bin/env bash
# The centred window at 120 and 144 DPI (LogPixels in a prefix of its own): larger than Wine's
# screen there, it is kept inside the work area with its title bar on screen.
# Usage: placement_test.sh <ombrel-scripted.exe>
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
base="${TMPDIR:-/tmp}/ombrel-wine-dpi-$$"
trap 'for d in "$base"-*; do WINEPREFIX=$d wineserver -k >/dev/null 2>&1 || true; done; rm -rf "$base"-*' EXIT

failures=0
for dpi in 120 144; do
  export OMBREL_WINEPREFIX="$base-$dpi" WINEPREFIX="$base-$dpi"
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true  # the next start reads the new setting
  log="$base-$dpi/page.log"
  OMBREL_PAGE_LOG="Z:${log//\//\\}" "$wine_run" "$exe" >/dev/null 2>&1 &
  for _ in $(seq 1 150); do grep -q "page made in" "$log" 2>/dev/null && break; sleep 0.2; done
  line=$(grep -m1 "page made in" "$log" 2>/dev/null || true)
  wineserver -k >/dev/null 2>&1 || true
  # "page made in a hidden window at L T R B in work area L T R B"
  read -r left top _ _ wleft wtop _ _ < <(sed -E 's/.* at (.*) in work area (.*)/\1 \2/' <<<"$line") ||
    true
  if [ -n "$line" ] && [ "$left" -ge "$wleft" ] && [ "$top" -ge "$wtop" ]; then
    echo "ok: $dpi DPI: top-left ($left, $top) inside the work area from ($wleft, $wtop)"
  else
    echo "FAILED: $dpi DPI: ${line:-no window}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
