#!/usr/bin/env bash
# Inside the private bus and X server: starts, second starts, moves, quits and kills.
set -uo pipefail
art=$OMBREL_E2E_ART exe=$OMBREL_E2E_EXE xgeom=$OMBREL_E2E_XGEOM xclose=$OMBREL_E2E_XCLOSE
state=$XDG_CONFIG_HOME/app.ombrel.desktop/.window-state.json
log() { echo "e2e: $*"; }
. "$(dirname "$0")/lib.sh"
result() { echo "$1" >"$art/$2"; }
# Reads COMMAND... into NAME until it gives WANT, up to 10 s: the X server and the program
# answer in their own time; the last reading is what the check judges.
result_when() {  # NAME WANT COMMAND...
  local name=$1 want=$2 got=
  shift 2
  for _ in $(seq 100); do got=$("$@" 2>&1); [ "$got" = "$want" ] && break; sleep 0.1; done
  result "$got" "$name"
}
wait_exit() {  # PID -> its status in $status
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { log "still running"; kill -9 "$1"; }
  wait "$1"; status=$?
}

# 1. A first start by a link; a second start hands a link over and ends.
"$exe" ombrel://chat/7 >"$art/first.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60 || exit 1
cp "$art/loaded.json" "$art/loaded-first.json"
result "$("$xgeom" count Ombrel)" windows-before.txt
"$exe" ombrel://chat/42 >"$art/second.log" 2>&1
result $? second-status.txt
result "$("$xgeom" count Ombrel)" windows-after.txt
wait_for "$art/event1.json" 10
"$exe" https://example.com/not-ours >>"$art/second.log" 2>&1
result $? third-status.txt

# A local process holds 8 silent connections to the handoff socket: the page's round trip
# does not wait for them.
node "$(dirname "$0")/hold-peers.js" "$XDG_RUNTIME_DIR/app.ombrel.desktop/instance.sock" 8 20 \
  "$art/peers.ready" &
holder=$!
wait_for "$art/peers.ready" 10
command ping
wait_for "$art/ping.json" 30
kill $holder 2>/dev/null; wait $holder 2>/dev/null

# 16 of them, each one the program drops opened again at once: a second start by a link still
# gets through.
node "$(dirname "$0")/hold-peers.js" "$XDG_RUNTIME_DIR/app.ombrel.desktop/instance.sock" 16 6 \
  "$art/squat.ready" reopen &
holder=$!
wait_for "$art/squat.ready" 10
"$exe" ombrel://chat/squat >"$art/squat.log" 2>&1
result $? squat-status.txt
wait_for "$art/event2.json" 10
wait $holder 2>/dev/null
cp "$art/squat.ready" "$art/squat-holder.txt"

# The window's class, for docks; closed with no tray host, a launcher's start brings it back
# with its activation token: a Wayland one with a link (which alone reaches the page), then
# an X11 startup id.
wid=$("$xclose" id Ombrel)
xprop -id "$wid" WM_CLASS >"$art/wm-class.txt" 2>&1
"$xclose" close Ombrel
result_when closed-state.txt unmapped "$xclose" state Ombrel
XDG_ACTIVATION_TOKEN=ombrel-e2e-wayland-token-1 "$exe" ombrel://chat/token >"$art/token.log" 2>&1
result $? token-status.txt
wait_for "$art/event3.json" 10
result_when reopened-state.txt viewable "$xclose" state Ombrel
xprop -id "$wid" _NET_STARTUP_ID >"$art/startup-id-wayland.txt" 2>&1
DESKTOP_STARTUP_ID=ombrel-e2e-launcher-7_TIME4242 "$exe" >>"$art/token.log" 2>&1
result $? startup-id-status.txt
result_when startup-id-x11.txt '_NET_STARTUP_ID(UTF8_STRING) = "ombrel-e2e-launcher-7_TIME4242"' \
  xprop -id "$wid" _NET_STARTUP_ID

# 2. Move and resize as a window manager would, then quit from the page.
"$xgeom" set Ombrel 140 90 900 640
result_when geometry-moved.txt "140 90 900 640" "$xgeom" get Ombrel
command quit
wait_exit $pid
result $status first-exit.txt
cp "$state" "$art/state-after-quit.json" 2>/dev/null

# 3. Start again: the window comes back there; SIGTERM after a move quits normally.
rm -f "$art/loaded.json"
"$exe" >"$art/again.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60
result_when geometry-restored.txt "140 90 900 640" "$xgeom" get Ombrel
"$xgeom" set Ombrel 200 150 800 600
sleep 1
kill -TERM $pid
wait_exit $pid
result $status term-exit.txt
cp "$state" "$art/state-after-term.json" 2>/dev/null

# 4. kill -9 in the middle of a burst of saves: the file still reads.
rm -f "$art/loaded.json"
"$exe" >"$art/burst.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60
command burst
wait_for "$art/burst.json" 10
sleep 1.5
kill -9 $pid
wait $pid 2>/dev/null
cp "$state" "$art/state-after-kill.json" 2>/dev/null
ls -a "$(dirname "$state")" >"$art/state-folder.txt"

# 5. The lock of a killed first instance blocks nothing: the next start is a first one, and
# it removes what a killed save left.
rm -f "$art/loaded.json"
printf '{"main": {"wid' >"$(dirname "$state")/.window-state.json.Zq81Kx"
"$exe" >"$art/after-kill.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60 && result first instance-after-kill.txt
ls -a "$(dirname "$state")" >"$art/state-folder-after-start.txt"
command quit
wait_exit $pid

# 6. A FIFO at the state path is no file: the start neither waits for a writer nor fails.
rm -f "$art/loaded.json" "$state"
mkfifo "$state"
"$exe" >"$art/fifo.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60 && result started fifo-start.txt
command quit
wait_exit $pid
result $status fifo-exit.txt
