#!/usr/bin/env bash
# The first start's window at 120 and 144 DPI (LogPixels in a prefix of its own) on a
# 1920 x 1080 screen (Wine's X11 driver in Xvfb): at 144 DPI the window is taller than the
# screen, and it is made to fit, all four edges inside the work area; at 120 DPI it fits and
# keeps its full size.
# Usage: placement_test.sh <ombrel-scripted.exe>
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
base="${TMPDIR:-/tmp}/ombrel-wine-dpi-$$"
trap 'for d in "$base"-*; do WINEPREFIX=$d wineserver -k >/dev/null 2>&1 || true; done; rm -rf "$base"-*' EXIT
export OMBREL_WINE_X11=1

failures=0
for dpi in 120 144; do
  export OMBREL_WINEPREFIX="$base-$dpi" WINEPREFIX="$base-$dpi"
  log="$base-$dpi/page.log"
  line=$(xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    "$0" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$1" /f \
      >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true  # the next start reads the new setting
    OMBREL_PAGE_LOG="Z:${2//\//\\}" "$0" "$3" >/dev/null 2>&1 &
    for _ in $(seq 1 150); do grep -q "page made in" "$2" 2>/dev/null && break; sleep 0.2; done
    grep -m1 "page made in" "$2" 2>/dev/null || true
    wineserver -k >/dev/null 2>&1 || true' "$wine_run" "$dpi" "$log" "$exe")
  # "page made in a hidden window at L T R B in work area L T R B"
  read -r left top right bottom wleft wtop wright wbottom \
    < <(sed -E 's/.* at (.*) in work area (.*)/\1 \2/' <<<"$line") || true
  if [ -n "$line" ] && [ "$left" -ge "$wleft" ] && [ "$top" -ge "$wtop" ] &&
    [ "$right" -le "$wright" ] && [ "$bottom" -le "$wbottom" ]; then
    echo "ok: $dpi DPI: ($left, $top, $right, $bottom) inside the work area" \
      "($wleft, $wtop, $wright, $wbottom)"
  else
    echo "FAILED: $dpi DPI: ${line:-no window}"
    failures=$((failures + 1))
  fi
  # At 120 DPI the 1180 x 780 inner size fits: nothing is taken off it.
  if [ "$dpi" = 120 ] && [ -n "$line" ] && [ $((bottom - top)) -lt 975 ]; then
    echo "FAILED: 120 DPI: the window was shrunk although it fits: $line"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
