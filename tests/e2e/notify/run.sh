#!/usr/bin/env bash
# End-to-end test of notifications and link opening: run.sh EXE NOTIFYD ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with a stand-in notification server on
# that bus and a stand-in default browser (through XDG, so the real GIO path is used).
set -euo pipefail
exe=$1 notifyd=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$art" && mkdir -p "$art"
# One run at a time on this machine: the test server takes port 443.
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-e2e-notify.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

"$root/demo/make-cert.sh" "$work"

mkdir -p "$work/data/applications" "$work/config"
cat > "$work/data/applications/ombrel-e2e-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Ombrel e2e browser
Exec=$here/../record-open.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/ftp;
DESKTOP
cat > "$work/config/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=ombrel-e2e-browser.desktop
x-scheme-handler/https=ombrel-e2e-browser.desktop
x-scheme-handler/mailto=ombrel-e2e-browser.desktop
x-scheme-handler/ftp=ombrel-e2e-browser.desktop
MIME
touch "$art/opened.txt"

node "$root/demo/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --root "$here/site" \
  --out "$art" --ready "$work/server.ready" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
[ -f "$work/server.ready" ] || { echo "test server did not start (port 443 busy?)" >&2; exit 1; }

export OMBREL_TEST_CERT=$work/cert.pem OMBREL_E2E_OPENED=$art/opened.txt
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export OMBREL_E2E_EXE=$exe OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_ART=$art
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/session.sh"
node "$here/check.js" "$art"
