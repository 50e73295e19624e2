#!/usr/bin/env bash
# End to end: one instance per session, deep links and saved geometry, with the real program.
#   instance.sh EXE XGEOM ARTEFACT-DIR
set -euo pipefail
exe=$1 xgeom=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$art" && mkdir -p "$art"
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-e2e-instance.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

"$root/demo/make-cert.sh" "$work"
node "$root/demo/server.js" --cert "$work/cert.pem" --key "$work/key.pem" \
  --root "$here/instance-site" --out "$art" --ready "$work/server.ready" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
[ -f "$work/server.ready" ] || { echo "test server did not start (port 443 busy?)" >&2; exit 1; }

mkdir -p "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export OMBREL_TEST_CERT=$work/cert.pem XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XGEOM=$xgeom OMBREL_E2E_ART=$art
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/instance-session.sh"
node "$here/instance-check.js" "$art"
