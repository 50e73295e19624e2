#!/usr/bin/env bash
# Inside the private bus and X server: drives the program through its pages and its window.
set -uo pipefail
art=$OMBREL_E2E_ART
log() { echo "e2e: $*"; }
. "$(dirname "$0")/lib.sh"
echo -n e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
result() { echo "$1" >"$art/$2"; }

for page in main blob t2 catcher foreign nav; do wait_for "$art/$page.json" 90 || break; done
sleep 0.5
import -window root "$art/screenshot.png"
result "$("$OMBREL_E2E_XCLOSE" state Ombrel)" state-before-close.txt

"$OMBREL_E2E_XCLOSE" close Ombrel
# Hidden once the X server says so; the probe below still finds the program running.
for _ in $(seq 100); do [ "$("$OMBREL_E2E_XCLOSE" state Ombrel)" = unmapped ] && break; sleep 0.1; done
result "$("$OMBREL_E2E_XCLOSE" state Ombrel)" state-after-close.txt
kill -0 "$pid" 2>/dev/null && result alive alive-after-close.txt

stat -c '%a' "$XDG_DATA_HOME/ombrel-desktop" >"$art/data-folder-mode.txt" 2>&1
command probe
wait_for "$art/probe.json" 20
command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
result $? exit-status.txt
