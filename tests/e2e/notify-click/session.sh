#!/usr/bin/env bash
# Inside the private bus and X server: the page makes its notifications, the window goes to the
# tray, a forged click and then the server's click; the page reloads and an old notification is
# clicked.
set -uo pipefail
art=$OMBREL_E2E_ART xclose=$OMBREL_E2E_XCLOSE
. "$(dirname "$0")/../lib.sh"
result() { echo "$1" >"$art/$2"; }
# The server's id of the notification the page titled $1 (the newest one).
server_id() {
  node -e 'const l = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n")
             .map(JSON.parse).filter((n) => n.summary === process.argv[2]);
           console.log(l.length ? l[l.length - 1].id : 0)' "$art/notifications.jsonl" "$1"
}

export NOTIFYD_CLICK_FILE=$art/click-id.txt
"$OMBREL_E2E_NOTIFYD" "$art/notifications.jsonl" "$art/notifyd.ready" 2>"$art/notifyd.log" &
notifyd=$!
wait_for "$art/notifyd.ready" 10

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/made.json" 60
for _ in $(seq 50); do
  [ "$(wc -l <"$art/notifications.jsonl" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.1
done
sleep 0.5

# Into the tray; the click must bring it back.
"$xclose" close Ombrel
sleep 1
result "$("$xclose" state Ombrel)" hidden-state.txt

server_id "Ann" >"$art/click-id.txt"
kill -USR2 "$notifyd"  # not the server: nothing happens
sleep 1.5
result "$("$xclose" state Ombrel)" forged-state.txt
kill -USR1 "$notifyd"
wait_for "$art/clicked.json" 20
sleep 0.5
result "$("$xclose" state Ombrel)" clicked-state.txt

# A notification of a page that is gone: the window comes up, the new page hears nothing.
command reload
wait_for "$art/reloaded.json" 30
"$xclose" close Ombrel
sleep 1
server_id "Bob" >"$art/click-id.txt"
kill -USR1 "$notifyd"
sleep 1.5
result "$("$xclose" state Ombrel)" old-page-state.txt
command heard
wait_for "$art/heard.json" 20

command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  e2e_log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
kill "$notifyd" 2>/dev/null; wait "$notifyd" 2>/dev/null
exit 0
