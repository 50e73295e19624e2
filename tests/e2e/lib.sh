# Shared set-up of the runs of the real program against the local HTTPS test server (sourced by
# the end-to-end tests and the soak run).

e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# One run at a time on this machine: the test server takes port 443.
e2e_lock() {
  exec 8>/tmp/ombrel-e2e.lock
  flock 8
}

# A run's start: ARTEFACT-DIR emptied, the run lock taken and a fresh work folder (e2e_work).
e2e_begin() {  # NAME ARTEFACT-DIR
  rm -rf "$2" && mkdir -p "$2"
  e2e_lock
  e2e_work "$1"
}

# A fresh work folder with a certificate for the test server in $work; removed at exit, with
# the server stopped. The program's XDG folders are in it too: an Ombrel running
# elsewhere on this machine (or another test run) must not take the test's start over.
e2e_work() {  # NAME
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  server_pid=
  trap e2e_finish EXIT
  "$e2e_root/demo/make-cert.sh" "$work"
  mkdir -p "$work/data" "$work/config" "$work/cache"
  mkdir -m 700 "$work/runtime"
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
  export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
}
e2e_finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  # A web process of the last run may still be writing its caches for a moment: try again
  # briefly; a folder left in /tmp must not fail a run whose checks all passed.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.2
  done
  rm -rf "$work" || true
}

# The demo server on 127.0.0.1:443 with the work folder's certificate; sets $server_pid.
e2e_serve() {  # SITE-DIR OUT-DIR [server options...]
  local site=$1 out=$2
  shift 2
  rm -f "$work/server.ready"
  node "$e2e_root/demo/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --root "$site" \
    --out "$out" --ready "$work/server.ready" "$@" &
  server_pid=$!
  e2e_wait_server
}
e2e_wait_server() {
  for _ in $(seq 50); do [ -f "$work/server.ready" ] && return 0; sleep 0.1; done
  echo "test server did not start (port 443 busy?)" >&2
  exit 1
}

# Runs SCRIPT in a private session bus under Xvfb, on one 1280x1024 screen. The session does
# not get the run lock: a daemon left behind by a killed run must not hold it for the next.
e2e_session() {  # SCRIPT
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$1" 8>&-
}

# A stand-in default browser, registered through XDG so that the real GIO path is used: it
# records every address it is asked to open in $OMBREL_E2E_OPENED.
e2e_browser() {  # SCHEME...
  mkdir -p "$work/data/applications" "$work/config"
  local types="" defaults=""
  for scheme in "$@"; do
    types+="x-scheme-handler/$scheme;"
    defaults+="x-scheme-handler/$scheme=ombrel-e2e-browser.desktop"$'\n'
  done
  cat >"$work/data/applications/ombrel-e2e-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Ombrel e2e browser
Exec=$e2e_root/tests/e2e/record-open.sh %u
MimeType=$types
DESKTOP
  printf '[Default Applications]\n%s' "$defaults" >"$work/config/mimeapps.list"
}

# Inside the session.
e2e_log() { echo "e2e: $*"; }
wait_for() {  # FILE SECONDS
  for _ in $(seq $(($2 * 10))); do [ -f "$1" ] && return 0; sleep 0.1; done
  e2e_log "timed out waiting for $1"
  return 1
}
# Queues a command text for the page, which polls GET /command.
command() { curl -sk -X POST --data "$1" https://127.0.0.1/command >/dev/null; }
