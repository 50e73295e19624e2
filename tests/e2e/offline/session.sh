#!/usr/bin/env bash
# Inside the private bus and X server: the program meets a server it does not trust, then no
# server at all, which comes up after a while; then a second outage ended by the network.
set -uo pipefail
art=$OMBREL_E2E_ART work=$OMBREL_E2E_WORK
. "$(dirname "$0")/../lib.sh"

server_pid=
serve() {  # CERT-DIR
  rm -f "$work/server.ready"
  node "$e2e_root/demo/server.js" --cert "$1/cert.pem" --key "$1/key.pem" \
    --root "$OMBREL_E2E_SITE" --out "$art" --ready "$work/server.ready" >>"$art/server.log" 2>&1 &
  server_pid=$!
  e2e_wait_server
}
unserve() {
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
route=198.51.100.0/24  # a documentation range, on the loopback device: nothing is sent
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; ip route del $route dev lo 2>/dev/null' EXIT
elapsed() { echo "$(($(date +%s%N) / 1000000 - $1))"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# 1. A certificate the program does not trust: the engine's own error stays.
serve "$work/stranger"
"$OMBREL_E2E_EXE" >"$art/tls-program.log" 2>&1 &
pid=$!
sleep 8
import -window root "$art/tls.png"
kill "$pid"
wait "$pid"
unserve

# 2. Nothing listens: the offline page; the server comes up and a retry loads the app.
"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
sleep 5
import -window root "$art/offline.png"
serve "$work"
t=$(now_ms)
wait_for "$art/loaded.json" 40 && elapsed "$t" >"$art/back-off-ms.txt"
mv "$art/loaded.json" "$art/loaded-back-off.json" 2>/dev/null

# 3. The server goes away under the app: the retries back off (2, 4, 8 and 16 s) until the
# next one is 30 s away; then the server is back and the system reports a network change (a
# route of a documentation range on the loopback device), which brings the retry forward.
ip route del $route dev lo 2>/dev/null  # left by a run that was killed
if ip route add $route dev lo 2>/dev/null; then
  ip route del $route dev lo
  command reload-soon
  sleep 0.5
  unserve
  sleep 34
  import -window root "$art/offline-again.png"
  serve "$work"
  t=$(now_ms)
  ip route add $route dev lo
  wait_for "$art/loaded.json" 25 && elapsed "$t" >"$art/network-ms.txt"
  ip route del $route dev lo
else
  echo "no route may be added here" >"$art/network-skipped.txt"
fi

command quit
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  e2e_log "program still running after app_quit"; kill "$pid"
fi
wait "$pid"
echo $? >"$art/exit-status.txt"
