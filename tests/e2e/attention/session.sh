#!/usr/bin/env bash
# Inside the private bus and X server: the tray host and the listener, the program, the page's
# counts, then attention asked with the window in the background and with it focused.
set -uo pipefail
art=$OMBREL_E2E_ART
. "$(dirname "$0")/../lib.sh"

"$OMBREL_E2E_NOTIFYD" "$art/notifications.jsonl" "$art/notifyd.ready" "$art/tray.jsonl" \
  2>"$art/notifyd.log" &
notifyd=$!
"$OMBREL_E2E_LAUNCHERD" "$art/bus.jsonl" "$art/launcherd.ready" 2>"$art/launcherd.log" &
launcherd=$!
wait_for "$art/notifyd.ready" 10
wait_for "$art/launcherd.ready" 10

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/badge.json" 60
wid=$("$OMBREL_E2E_XCLOSE" id Ombrel)
echo "$wid" >"$art/window-id.txt"

# In the background: the hint goes up, and comes down when the window takes the focus.
"$OMBREL_E2E_XFOCUS" none
sleep 0.5
"$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/urgent-before.txt"
command attention
wait_for "$art/attention_1.json" 20
sleep 0.3
"$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/urgent-asked.txt"
"$OMBREL_E2E_XFOCUS" set "$wid"
sleep 0.5
"$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/urgent-focused.txt"
# Focused: nothing to ask for.
command attention
wait_for "$art/attention_2.json" 20
sleep 0.3
"$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/urgent-asked-focused.txt"

# A dock that starts now asks the entry for its count.
sender=$(grep -o '"sender":"[^"]*"' "$art/bus.jsonl" | head -1 | cut -d'"' -f4)
gdbus call --session --dest "$sender" \
  --object-path /com/canonical/unity/launcherentry/app_ombrel_desktop \
  --method com.canonical.Unity.LauncherEntry.Query >"$art/query.txt" 2>&1

command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  e2e_log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
sleep 0.5  # the last signal on its way to the listener
kill "$notifyd" "$launcherd" 2>/dev/null
wait 2>/dev/null
