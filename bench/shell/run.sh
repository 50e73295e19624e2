#!/usr/bin/env bash
# Benchmark: Ombrel desktop vs a bare WebKitGTK window (start, round trips, peak memory), and
# the page path: a page listening to the progress of an update download.
#   bench/shell/run.sh [RUNS] [PAGE-RUNS] [PACKAGE-MIB] [HIDDEN-RUNS]   (defaults 7, 3, 64
#                                    and 2; prints medians, p99, spreads, ratios and goals)
# HIDDEN-RUNS: starts whose window is closed to the tray and left idle for
# OMBREL_BENCH_HIDDEN_SECONDS (30), counting each thread's wake-ups.
# Uses a test build of its own (web app host = localhost) whose update ceiling takes the
# package; the test preset's ceilings stay as the tests need them. OMBREL_BENCH_BUILD names
# another build folder instead (its ceiling must hold PACKAGE-MIB). Serves bench/shell/site and
# the update feed on 127.0.0.1:443.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
mib=${3:-64}
build=${OMBREL_BENCH_BUILD:-$root/build/linux-bench}
if [ -z "${OMBREL_BENCH_BUILD:-}" ]; then
  cmake --preset linux-test -B "$build" -DOMBREL_UPDATE_MAX_BYTES=$((mib * 2 * 1048576)) \
    -DOMBREL_DOWNLOAD_MAX_BYTES=$((mib * 2 * 1048576)) >/dev/null
fi
cmake --build "$build" --target ombrel-desktop ombrel-bare-webview ombrel-e2e-xclose -- -j2 >/dev/null
export OMBREL_BENCH_HIDDEN_RUNS=${4:-2}
export OMBREL_BENCH_XCLOSE=$build/tests/e2e/ombrel-e2e-xclose
# The end-to-end tests' lock: one server on port 443 at a time.
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-bench.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
demo/make-cert.sh "$work"
node bench/shell/server.js --cert "$work/cert.pem" --key "$work/key.pem" --root bench/shell/site \
  --out "$work" --ready "$work/server.ready" --package-mib "$mib" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
# A private keyring: session_get must really reach an unlocked Secret Service. Private XDG
# folders: an Ombrel already running here must not take the measured starts over.
mkdir -p "$work/data" "$work/config" "$work/cache"
mkdir -m 700 "$work/runtime"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
export OMBREL_BENCH_ARGS="$build/src/ombrel-desktop $build/bench/shell/ombrel-bare-webview $work ${1:-7} ${2:-3}"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  node '"$root"'/bench/shell/bench.js $OMBREL_BENCH_ARGS' 8>&- 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
