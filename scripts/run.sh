#!/usr/bin/env bash
# Builds and starts Ombrel desktop.
#
# Default: the DEMO. The demo build (preset linux-demo: the test build's program, without the
# tests) points the web app host at https://localhost, served by demo/server.js from demo/site
# on 127.0.0.1:443 with a certificate made now (the build trusts it for that host only).
# Listening on port 443 needs root, or a lowered net.ipv4.ip_unprivileged_port_start.
# OMBREL_DEMO=0: the production build (preset linux) against the real web app host.
# The program runs with folders of its own (home, configuration, data, cache, runtime), so a
# copy already running elsewhere neither takes its start nor shares its files.
# Without a display the program runs under Xvfb: the script waits for the page to report its
# first load, saves a screenshot, prints its path and quits the program. It exits non-zero when
# the page did not report or the program failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
die() { echo "run.sh: $*" >&2; exit 1; }

demo=${OMBREL_DEMO:-1}
preset=linux
if [ "$demo" = 1 ]; then
  preset=linux-demo
  bash scripts/install-deps.sh demo
else
  bash scripts/install-deps.sh
fi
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

# Says why the demo server did not come up, from what it wrote.
server_failure() {
  local log=$work/server.log
  if grep -q EACCES "$log" 2>/dev/null; then
    echo "the demo server may not listen on 127.0.0.1:443 as $(id -un): ports below 1024 need" \
      "root (run as root, or lower net.ipv4.ip_unprivileged_port_start to 443)"
  elif grep -q EADDRINUSE "$log" 2>/dev/null; then
    echo "another program listens on 127.0.0.1:443 already (ss -ltnp 'sport = :443' names it)"
  elif [ -s "$log" ]; then
    echo "the demo server failed: $(tail -n 3 "$log")"
  else
    echo "the demo server did not report ready within 10 s"
  fi
}

if [ "$demo" = 1 ]; then
  demo/make-cert.sh "$work" >/dev/null 2>"$work/cert.log" || die "cannot make the demo certificate: $(cat "$work/cert.log")"
  node demo/server.js --cert "$work/cert.pem" --key "$work/key.pem" --root demo/site \
    --out "$work" --ready "$work/server.ready" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -f "$work/server.ready" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$work/server.ready" ] || die "$(server_failure)"
  export OMBREL_TEST_CERT=$work/cert.pem
fi

# Private folders. With a display, what reaches it is kept: the X authority and the session
# bus (both usually found through the old home and runtime folder), Wayland's socket by path.
user_runtime=${XDG_RUNTIME_DIR:-}
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$user_runtime/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$user_runtime/bus
fi
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
  export WAYLAND_DISPLAY=$user_runtime/$WAYLAND_DISPLAY
fi
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec_status=0
  "$exe" || exec_status=$?
  exit $exec_status
fi

# No display: Xvfb inside a private session bus with its own unlocked keyring (in the private
# data folder), screenshot after the first load, then quit.
unset XAUTHORITY DBUS_SESSION_BUS_ADDRESS
shot=$root/build/$preset/ombrel-screenshot.png
rm -f "$shot"
export OMBREL_RUN_EXE=$exe OMBREL_RUN_WORK=$work OMBREL_RUN_SHOT=$shot OMBREL_RUN_DEMO=$demo
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  fail() { echo "run.sh: $*" >&2; status=1; }
  status=0
  echo -n demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$OMBREL_RUN_EXE" & pid=$!
  if [ "$OMBREL_RUN_DEMO" = 1 ]; then
    for _ in $(seq 300); do
      [ -f "$OMBREL_RUN_WORK/loaded.json" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -f "$OMBREL_RUN_WORK/loaded.json" ]; then
      if kill -0 $pid 2>/dev/null; then
        fail "the page did not report its first load within 30 s"
      else
        wait $pid; fail "ombrel-desktop ended (status $?) before the page reported its first load"
      fi
    fi
    sleep 2
  else
    sleep 15
  fi
  if kill -0 $pid 2>/dev/null; then
    import -window root "$OMBREL_RUN_SHOT" && echo "screenshot: $OMBREL_RUN_SHOT"
  else
    [ $status = 0 ] && fail "ombrel-desktop ended before the screenshot"
  fi
  if kill -0 $pid 2>/dev/null; then
    if [ "$OMBREL_RUN_DEMO" = 1 ] && [ $status = 0 ]; then
      curl -sk --max-time 5 -X POST --data quit https://127.0.0.1/command >/dev/null || kill $pid
    else
      kill $pid
    fi
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && { fail "ombrel-desktop did not quit; killed"; kill -9 $pid; }
    wait $pid; code=$?
    echo "ombrel-desktop exited with status $code"
    [ "$OMBREL_RUN_DEMO" = 1 ] && [ $status = 0 ] && [ $code != 0 ] && status=$code
  fi
  exit $status
'
