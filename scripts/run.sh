#!/usr/bin/env bash
# Builds and starts Ombrel desktop.
#
# Default: the DEMO. The test build (preset linux-test) points the web app host at
# https://localhost, served by demo/server.js from demo/site on 127.0.0.1:443 with a certificate
# made now (the test build trusts it for that host only). Needs root for port 443.
# OMBREL_DEMO=0: the production build (preset linux) against the real web app host.
# Without a display the program runs under Xvfb: the script waits for the first load, saves a
# screenshot, prints its path and quits the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh

demo=${OMBREL_DEMO:-1}
preset=linux
[ "$demo" = 1 ] && preset=linux-test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target ombrel-desktop
exe=$root/build/$preset/src/ombrel-desktop

work=$(mktemp -d /tmp/ombrel-run.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$demo" = 1 ]; then
  demo/make-cert.sh "$work"
  node demo/server.js --cert "$work/cert.pem" --key "$work/key.pem" --root demo/site \
    --out "$work" --ready "$work/server.ready" &
  server_pid=$!
  for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
  [ -f "$work/server.ready" ] || { echo "demo server did not start (is port 443 free?)" >&2; exit 1; }
  export OMBREL_TEST_CERT=$work/cert.pem
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec_status=0
  "$exe" || exec_status=$?
  exit $exec_status
fi

# No display: Xvfb inside a private session bus with its own unlocked keyring (in a private
# data folder), screenshot after the first load, then quit.
shot=$root/build/$preset/ombrel-screenshot.png
export XDG_DATA_HOME=$work/data
export OMBREL_RUN_EXE=$exe OMBREL_RUN_WORK=$work OMBREL_RUN_SHOT=$shot OMBREL_RUN_DEMO=$demo
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  echo -n demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$OMBREL_RUN_EXE" & pid=$!
  if [ "$OMBREL_RUN_DEMO" = 1 ]; then
    for _ in $(seq 300); do [ -f "$OMBREL_RUN_WORK/loaded.json" ] && break; sleep 0.1; done
    [ -f "$OMBREL_RUN_WORK/loaded.json" ] || echo "the page did not report its first load" >&2
    sleep 2
  else
    sleep 15
  fi
  import -window root "$OMBREL_RUN_SHOT"
  echo "screenshot: $OMBREL_RUN_SHOT"
  if [ "$OMBREL_RUN_DEMO" = 1 ]; then
    curl -sk -X POST --data quit https://127.0.0.1/command >/dev/null || kill $pid
  else
    kill $pid
  fi
  wait $pid; echo "ombrel-desktop exited with status $?"
'
