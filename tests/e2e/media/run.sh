#!/usr/bin/env bash
# End-to-end test of calls and permission requests: run.sh EXE XCLOSE ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with stand-in capture devices and the
# test build's fixed answer to every permission prompt.
set -euo pipefail
exe=$1 xclose=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$art" && mkdir -p "$art"
# One run at a time on this machine: the test server takes port 443.
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-e2e-media.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

"$root/demo/make-cert.sh" "$work"
node "$root/demo/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --root "$here/site" \
  --out "$art" --ready "$work/server.ready" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
[ -f "$work/server.ready" ] || { echo "test server did not start (port 443 busy?)" >&2; exit 1; }

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_TEST_MOCK_CAPTURE=1 OMBREL_TEST_PERMISSION_ANSWER=allow
export OMBREL_TEST_PERMISSION_LOG=$art/prompts.txt
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/session.sh"
node "$here/check.js" "$art"
