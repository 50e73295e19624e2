#!/usr/bin/env bash
# Inside the private bus and X server: the stand-in keyring with its prompt left open, then two
# runs of the program: one ended by app_quit, one by SIGTERM, each with a store call waiting.
set -uo pipefail
art=$OMBREL_E2E_ART
. "$(dirname "$0")/../lib.sh"
result() { echo "$1" >"$art/$2"; }

/usr/bin/python3 "$OMBREL_E2E_STANDIN" prompt "$art/standin.log" &
standin=$!
trap 'kill $standin 2>/dev/null' EXIT
gdbus wait --session --timeout 10 org.freedesktop.secrets || e2e_log "no stand-in keyring"

# Waits for the program to end, up to SECONDS; writes its status and how long it took (ms).
ended_within() {  # PID SECONDS NAME
  local start=$(date +%s%N)
  for _ in $(seq $(($2 * 20))); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then
    e2e_log "program still running"; kill -9 "$1"
  fi
  wait "$1"
  result $? "$3-status.txt"
  result $((($(date +%s%N) - start) / 1000000)) "$3-ms.txt"
}

# 1. The calls run into their time limit; then, with another call waiting, app_quit.
"$OMBREL_E2E_EXE" >"$art/program.log" 2>&1 &
pid=$!
wait_for "$art/waiting.json" 90
wait_for "$art/settled.json" 120
wait_for "$art/stuck.json" 10
command quit
ended_within "$pid" 20 quit

# 2. A call waiting at the prompt, and SIGTERM.
rm -f "$art/waiting.json"
"$OMBREL_E2E_EXE" >"$art/program-term.log" 2>&1 &
pid=$!
wait_for "$art/waiting.json" 90
kill -TERM "$pid"
ended_within "$pid" 20 term
