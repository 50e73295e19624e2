#!/usr/bin/env bash
# Inside the private bus and X server: zoom keys and wheel, then the page's downloads.
set -uo pipefail
art=$OMBREL_E2E_ART
log() { echo "e2e: $*"; }
. "$(dirname "$0")/../lib.sh"
measure() { command "measure:$1"; wait_for "$art/zoom_$1.json" 10; }

"$OMBREL_E2E_NOTIFYD" "$art/notifications.jsonl" "$art/notifyd.ready" 2>"$art/notifyd.log" &
notifyd=$!
wait_for "$art/notifyd.ready" 10

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/ready.json" 60
sleep 0.5
# The window is centred on the 1280 x 1024 screen: a click in it gives the page the keyboard.
"$OMBREL_E2E_XPRESS" click 640 700
measure base
"$OMBREL_E2E_XPRESS" key plus && measure in1
"$OMBREL_E2E_XPRESS" key equal && measure in2
"$OMBREL_E2E_XPRESS" key minus && measure out1
"$OMBREL_E2E_XPRESS" key KP_Subtract && measure out2
"$OMBREL_E2E_XPRESS" key KP_Add && measure in3
"$OMBREL_E2E_XPRESS" key 0 && measure reset
"$OMBREL_E2E_XPRESS" wheel up && measure wheel_in
"$OMBREL_E2E_XPRESS" wheel down && measure wheel_out

# The context menu of a text field, for the record (the window sits at 50, 122).
read -r fx fy < <(node -e 'const f = require(process.argv[1]).field;
  console.log(Math.round(50 + f.x + 40), Math.round(122 + f.y + f.h / 2))' "$art/ready.json")
"$OMBREL_E2E_XPRESS" click "$fx" "$fy"
# Spell checking: its dictionaries (enchant's providers) load at the first text typed, not at
# the shortcuts above nor at the focus on the field.
spelling() { grep -c 'enchant-2/' "/proc/$pid/maps"; }
echo "before $(spelling)" >"$art/spelling.txt"
"$OMBREL_E2E_XPRESS" type a
for _ in $(seq 50); do [ "$(spelling)" -gt 0 ] && break; sleep 0.1; done
echo "after $(spelling)" >>"$art/spelling.txt"
"$OMBREL_E2E_XPRESS" rclick "$fx" "$fy"
sleep 1
import -window root "$art/context-menu.png"
"$OMBREL_E2E_XPRESS" click 640 800

command downloads
wait_for "$art/started.json" 30
# Five saved, one failed.
for _ in $(seq 600); do
  [ "$(wc -l <"$art/notifications.jsonl" 2>/dev/null || echo 0)" -ge 6 ] && break; sleep 0.1
done
sleep 1
# A download that takes a few seconds: its progress shows in the window's title.
command slow
for _ in $(seq 60); do
  "$OMBREL_E2E_XPRESS" titles >>"$art/titles.txt"
  [ "$(wc -l <"$art/notifications.jsonl")" -ge 7 ] && break; sleep 0.1
done
sleep 0.5
"$OMBREL_E2E_XCLOSE" state Ombrel >"$art/title-after.txt"
# Two too large, then (once both ended) nine at once: eleven more notifications.
command large
for _ in $(seq 300); do
  [ "$(wc -l <"$art/notifications.jsonl")" -ge 9 ] && break; sleep 0.1
done
command many
for _ in $(seq 300); do
  [ "$(wc -l <"$art/notifications.jsonl")" -ge 18 ] && break; sleep 0.1
done
sleep 1
# Frames of other origins point the page at attachments (the window sits at 50, 122), clicked
# or not; then the page's own redirect to one and its own blob: two notifications more.
command steer
wait_for "$art/steer_frames.json" 30
for mode in click-app click-link click-open click-form; do
  read -r cx cy < <(node -e 'const r = require(process.argv[1])[process.argv[2]];
    console.log(Math.round(50 + r.x), Math.round(122 + r.y))' "$art/steer_frames.json" "$mode")
  "$OMBREL_E2E_XPRESS" click "$cx" "$cy"
  # The click took effect once the server is asked for its attachment.
  for _ in $(seq 100); do
    grep -q "^steered-$mode\." "$art/attachments.txt" 2>/dev/null && break; sleep 0.1
  done
done
sleep 1
command own-redirect
for _ in $(seq 100); do
  [ "$(wc -l <"$art/notifications.jsonl")" -ge 19 ] && break; sleep 0.1
done
command own-blob
for _ in $(seq 100); do
  [ "$(wc -l <"$art/notifications.jsonl")" -ge 20 ] && break; sleep 0.1
done
sleep 1
command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
kill "$notifyd" 2>/dev/null
