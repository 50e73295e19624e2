#!/usr/bin/env bash
# Inside the private bus: a headless weston, two runs of the program on it.
set -uo pipefail
art=$OMBREL_E2E_ART exe=$OMBREL_E2E_EXE
state=$XDG_CONFIG_HOME/app.ombrel.desktop/.window-state.json
. "$(dirname "$0")/lib.sh"
result() { echo "$1" >"$art/$2"; }
wait_exit() {  # PID -> its status in $status
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { e2e_log "still running"; kill -9 "$1"; }
  wait "$1"; status=$?
}

weston --backend=headless-backend.so --socket=ombrel-e2e --width=1280 --height=1024 \
  --idle-time=0 >"$art/weston.log" 2>&1 &
weston_pid=$!
trap 'kill $weston_pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/ombrel-e2e" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/ombrel-e2e" ] || { e2e_log "weston did not start"; exit 1; }
unset DISPLAY
export WAYLAND_DISPLAY=ombrel-e2e GDK_BACKEND=wayland

# 1. No state file: a first start, a second start by a launcher (token and link), a quit.
WAYLAND_DEBUG=client "$exe" >"$art/first.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60 || exit 1
XDG_ACTIVATION_TOKEN=ombrel-e2e-wayland-token-2 "$exe" ombrel://chat/wayland \
  >"$art/second.log" 2>&1
result $? second-status.txt
wait_for "$art/event1.json" 10
command quit
wait_exit $pid
result $status first-exit.txt
grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*")' "$art/first.log" | sed 's/@[0-9]*//' |
  sort -u >"$art/app-id.txt"
rm -f "$art/first.log"  # the protocol log is large; the app_id is what it was kept for
cp "$state" "$art/state-fresh.json" 2>/dev/null

# 2. A position an X11 session saved: not put to the window here, and kept for the next one.
printf '{"main": {"width": 900, "height": 640, "x": 140, "y": 90, "prev_x": 140, "prev_y": 90,
  "maximized": false, "visible": true, "decorated": true, "fullscreen": false}}' >"$state"
rm -f "$art/loaded.json"
"$exe" >"$art/again.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60
command quit
wait_exit $pid
result $status again-exit.txt
cp "$state" "$art/state-after-x11.json" 2>/dev/null
