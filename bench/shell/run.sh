#!/usr/bin/env bash
# Benchmark: Ombrel desktop vs a bare WebKitGTK window (start, round trips, peak memory).
#   bench/shell/run.sh [RUNS]   (default 7; prints medians and ratios)
# Uses the test build (web app host = localhost) and serves bench/shell/site on 127.0.0.1:443.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake --preset linux-test >/dev/null
cmake --build --preset linux-test --target ombrel-desktop ombrel-bare-webview -- -j2 >/dev/null
work=$(mktemp -d /tmp/ombrel-bench.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
demo/make-cert.sh "$work"
node demo/server.js --cert "$work/cert.pem" --key "$work/key.pem" --root bench/shell/site \
  --out "$work" --ready "$work/server.ready" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
# A private keyring: session_get must really reach an unlocked Secret Service. Private XDG
# folders: an Ombrel already running here must not take the measured starts over.
mkdir -p "$work/data" "$work/config" "$work/cache"
mkdir -m 700 "$work/runtime"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
export OMBREL_BENCH_ARGS="$root/build/linux-test/src/ombrel-desktop $root/build/linux-test/bench/shell/ombrel-bare-webview $work ${1:-7}"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  node '"$root"'/bench/shell/bench.js $OMBREL_BENCH_ARGS' 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
