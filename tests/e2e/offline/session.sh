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

# Waits until FILE has a line matching the extended REGEX, up to SECONDS.
wait_for_line() {  # FILE REGEX SECONDS
  for _ in $(seq $(($3 * 10))); do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  e2e_log "timed out waiting for /$2/ in $1"
  return 1
}
# Pixels in the window's area (centred 1180x780 on 1280x1024) of SHOT whose colour matches the
# extended REGEX (upper-case hex, "#RRGGBB").
pixels() {  # SHOT REGEX
  convert "$1" -crop 1180x780+50+122 +repage -format %c histogram:info:- |
    awk -v re="$2" '$3 ~ re { n += $1 } END { print n + 0 }'
}
# Takes screenshots into SHOT until at least MIN pixels match REGEX, up to SECONDS; the last one
# stays for check.js, which judges it.
shot_until() {  # SHOT REGEX MIN SECONDS
  local end=$(($(now_ms) + $4 * 1000))
  while :; do
    import -window root "$1"
    [ "$(pixels "$1" "$2")" -ge "$3" ] && return 0
    [ "$(now_ms)" -ge "$end" ] && { e2e_log "timed out waiting for $1"; return 1; }
    sleep 0.2
  done
}

# 1. A certificate the program does not trust: the engine's own error stays. Its text painted
# (grey, neither the white page nor the black screen) comes after the failure, by when the
# offline page would have taken its place.
serve "$work/stranger"
OMBREL_TEST_LOAD_LOG=$art/tls-loads.log "$OMBREL_E2E_EXE" >"$art/tls-program.log" 2>&1 &
pid=$!
wait_for_line "$art/tls-loads.log" '^failed tls$' 30
shot_until "$art/tls.png" '^#(0[1-9A-F]|[1-9A-E][0-9A-F])' 100 10
kill "$pid"
wait "$pid"
unserve

# 2. Nothing listens: the offline page; once a retry has failed the server comes up, and the
# next retry loads the app.
export OMBREL_TEST_LOAD_LOG=$art/loads.log
"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for_line "$art/loads.log" ' step 0$' 30
shot_until "$art/offline.png" '^#FAF8F2$' 300000 10
wait_for_line "$art/loads.log" ' step 1$' 10
serve "$work"
t=$(now_ms)
wait_for "$art/loaded.json" 40 && elapsed "$t" >"$art/back-off-ms.txt"
mv "$art/loaded.json" "$art/loaded-back-off.json" 2>/dev/null

# 3. The server goes away under the app: the retries back off (2, 4, 8 and 16 s, divided by
# the test build's divisor) until the next one is at the 30 s step; then the server is back and
# the system reports a network change (a route of a documentation range on the loopback
# device), which brings the retry forward.
ip route del $route dev lo 2>/dev/null  # left by a run that was killed
if ip route add $route dev lo 2>/dev/null; then
  ip route del $route dev lo
  command reload-soon
  wait_for "$art/reload-soon.json" 10
  unserve
  wait_for_line "$art/loads.log" ' step 4$' 60
  shot_until "$art/offline-again.png" '^#2A3B2E$' 1000 10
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
