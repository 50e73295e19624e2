#!/usr/bin/env bash
# Windows drawn by Wine's X11 driver in Xvfb: the program with its scripted page shows its
# window (kept as a screenshot), and ombrel.exe reaches its web view and stops with the
# set-up failure naming the missing WebView2 runtime (its message box written to a file).
# Usage: screenshot_test.sh <ombrel-scripted.exe> <ombrel-hooked.exe> <artefact dir>
set -euo pipefail
scripted=$1 exe=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
export OMBREL_WINE_X11=1
export OMBREL_WINEPREFIX="${TMPDIR:-/tmp}/ombrel-wine-x11-$$"
trap 'WINEPREFIX=$OMBREL_WINEPREFIX wineserver -k >/dev/null 2>&1 || true; rm -rf "$OMBREL_WINEPREFIX" "$OMBREL_WINEPREFIX.lock"' EXIT

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  wine_run='"$here"'/../../scripts/wine-run.sh
  export OMBREL_PAGE_LOG=$(mktemp)
  "$wine_run" wineboot --init >/dev/null 2>&1 || true
  "$wine_run" "'"$scripted"'" &
  pid=$!
  for _ in $(seq 1 100); do grep -q "navigation .* admitted" "$OMBREL_PAGE_LOG" 2>/dev/null && break; sleep 0.2; done
  sleep 2
  import -window root "'"$out"'/ombrel-scripted.png"
  kill $pid 2>/dev/null || true
  WINEPREFIX=$OMBREL_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  set +e
  OMBREL_TEST_FATAL_BOX="Z:$(printf %s "'"$out"'/fatal-box.txt" | tr / "\\\\")" \
    "$wine_run" "'"$exe"'" 2>"'"$out"'/ombrel-stderr.txt"
  echo $? >"'"$out"'/ombrel-status.txt"
'
status=$(cat "$out/ombrel-status.txt")
echo "ombrel.exe status $status; standard error:"
cat "$out/ombrel-stderr.txt"
failures=0
grep -q "Failed to setup app: .*WebView2 Runtime is not installed" "$out/ombrel-stderr.txt" ||
  { echo "FAILED: no set-up failure naming the WebView2 runtime"; failures=$((failures + 1)); }
[ "$status" = 1 ] || { echo "FAILED: status $status, expected 1"; failures=$((failures + 1)); }
grep -q "WebView2 Runtime is not installed" "$out/fatal-box.txt" ||
  { echo "FAILED: no message box naming the WebView2 runtime"; failures=$((failures + 1)); }
# Something was drawn: the screen is not one colour.
colours=$(convert "$out/ombrel-scripted.png" -format '%k' info:)
echo "screenshot: $out/ombrel-scripted.png ($colours colours)"
[ "$colours" -gt 8 ] || { echo "FAILED: the screenshot is blank"; failures=$((failures + 1)); }
echo "$((4 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
