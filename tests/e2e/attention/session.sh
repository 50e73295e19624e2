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

# Until the window says it is focused or not, as GTK saw the X server's focus events.
wait_focused() {  # true|false
  for _ in $(seq 50); do
    rm -f "$art/focus.json"
    command focus
    wait_for "$art/focus.json" 10 || return 1
    grep -q "\"focused\":$1" "$art/focus.json" && return 0
    sleep 0.1
  done
  e2e_log "the window did not become focused=$1"
}
# Until the window's urgency bit reads VALUE (at most 5 s); its last reading into FILE.
wait_urgent() {  # VALUE FILE
  for _ in $(seq 50); do
    "$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/$2"
    [ "$(cat "$art/$2")" = "$1" ] && return 0
    sleep 0.1
  done
}

# In the background: the hint goes up, and comes down when the window takes the focus.
"$OMBREL_E2E_XFOCUS" none
wait_focused false
"$OMBREL_E2E_XFOCUS" urgent "$wid" >"$art/urgent-before.txt"
command attention
wait_for "$art/attention_1.json" 20
wait_urgent 1 urgent-asked.txt
"$OMBREL_E2E_XFOCUS" set "$wid"
wait_focused true
wait_urgent 0 urgent-focused.txt
# Focused: nothing to ask for (the answer comes after the hint would have been set).
command attention
wait_for "$art/attention_2.json" 20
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
# The exit's count on its way to the listener.
for _ in $(seq 50); do
  [ "$(grep '"kind":"launcher"' "$art/bus.jsonl" | tail -1 | grep -c '"count":0,')" = 1 ] && break
  sleep 0.1
done
kill "$notifyd" "$launcherd" 2>/dev/null
wait 2>/dev/null
