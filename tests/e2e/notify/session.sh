#!/usr/bin/env bash
# Inside the private bus and X server: the notification server, the program, then the server
# gone while the program still runs.
set -uo pipefail
art=$OMBREL_E2E_ART
log() { echo "e2e: $*"; }
. "$(dirname "$0")/../lib.sh"

"$OMBREL_E2E_NOTIFYD" "$art/notifications.jsonl" "$art/notifyd.ready" "$art/tray.jsonl" \
  2>"$art/notifyd.log" &
notifyd=$!
wait_for "$art/notifyd.ready" 10

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/notify_main.json" 60
for _ in $(seq 50); do
  [ "$(wc -l <"$art/notifications.jsonl" 2>/dev/null || echo 0)" -ge 6 ] && break; sleep 0.1
done
sleep 1  # the last of the burst

# Without a server on the bus a notification is dropped; the page still gets its answer.
kill "$notifyd"; wait "$notifyd" 2>/dev/null
command again
wait_for "$art/notify_again.json" 20
sleep 0.5
kill -0 "$pid" 2>/dev/null && echo alive >"$art/alive.txt"
command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
