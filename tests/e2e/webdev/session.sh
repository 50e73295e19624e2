#!/usr/bin/env bash
# Inside the private bus and X server: two runs of the program over one keyring.
set -uo pipefail
art=$OMBREL_E2E_ART
. "$(dirname "$0")/../lib.sh"
echo -n e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
result() { echo "$1" >"$art/$2"; }

# One start: waits for the page's REPORT, runs AFTER, lets the page quit, records the status.
run() {  # NAME REPORT AFTER
  rm -f "$art/quit-now"
  "$OMBREL_E2E_EXE" >"$art/program-$1.log" 2>&1 &
  local pid=$!
  wait_for "$art/$2.json" 90 || true
  sleep 0.5
  "$3"
  touch "$art/quit-now"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then e2e_log "program still running"; kill "$pid"; fi
  wait "$pid"
  result $? "exit-$1.txt"
}

nothing() { :; }
# The inspector's key (Ctrl+Shift+I) with the pointer over the page. WebKitGTK docks the
# inspector in the window's lower part, where this page shows only white: the range of that
# part's pixels, before and after, tells whether it opened.
spread() {  # PNG
  convert "$1" -crop 1000x200+140+640 +repage -colorspace gray -format '%[fx:maxima-minima]' info:
}
inspect() {
  import -window root "$art/screenshot.png"
  spread "$art/screenshot.png" >"$art/spread-before.txt"
  "$OMBREL_E2E_XPRESS" click 640 300
  "$OMBREL_E2E_XPRESS" key I
  for _ in $(seq 50); do
    sleep 0.2
    import -window root "$art/screenshot-inspector.png"
    spread "$art/screenshot-inspector.png" >"$art/spread-after.txt"
    awk '{exit !($1 > 0.2)}' "$art/spread-after.txt" && break
  done
}

run first first nothing
run second signed-out inspect
