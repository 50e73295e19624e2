#!/usr/bin/env bash
# Inside the private bus and X server: the page's requests with the window shown, then one
# made with the window hidden, which is shown again by a second start.
set -uo pipefail
art=$OMBREL_E2E_ART
. "$(dirname "$0")/../lib.sh"

"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/media_main.json" 120
cp "$art/prompts.txt" "$art/prompts-shown.txt" 2>/dev/null || touch "$art/prompts-shown.txt"

"$OMBREL_E2E_XCLOSE" close Ombrel  # hides the window
sleep 1
command hidden
wait_for "$art/media_hidden_asked.json" 30
sleep 3
cp "$art/prompts.txt" "$art/prompts-hidden.txt"
[ -f "$art/media_hidden.json" ] && echo answered >"$art/hidden-state.txt" ||
  echo pending >"$art/hidden-state.txt"
"$OMBREL_E2E_EXE" >"$art/second.log" 2>&1  # shows the window
wait_for "$art/media_hidden.json" 30
command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  e2e_log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
