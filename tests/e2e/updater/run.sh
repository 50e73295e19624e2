#!/usr/bin/env bash
# End-to-end test of the update service: run.sh EXE ARTEFACT-DIR
# Signs a release with a fresh minisign key, serves it from a local HTTPS update endpoint and
# runs the real program twice under Xvfb: once trusting that key (check, download, verify,
# the failure cases, install), once with the built-in placeholder key and two checks that the
# endpoint never answers (links and notifications answer meanwhile, quitting is prompt).
set -euo pipefail
exe=$1 art=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$art" && mkdir -p "$art"
. "$here/../lib.sh"
e2e_lock
e2e_work ombrel-e2e-updater
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((3 * 1024 * 1024)) /dev/urandom; } > "$work/Ombrel-1.2.0.exe"
minisign -S -s "$work/key.key" -m "$work/Ombrel-1.2.0.exe" -x "$work/pkg.minisig" \
  -t "$(printf 'timestamp:%s\tfile:Ombrel-1.2.0.exe\tversion:1.2.0' "$(date +%s)")" >/dev/null
signature=$(base64 -w0 < "$work/pkg.minisig")
pubkey=$(base64 -w0 < "$work/key.pub")
stat -c %s "$work/Ombrel-1.2.0.exe" > "$art/package-size.txt"
e2e_browser https
touch "$art/opened.txt"

for run in 1 2; do
  rm -f "$work/server.ready"
  node "$here/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --page "$here/site/chats.html" \
    --package "$work/Ombrel-1.2.0.exe" --signature "$signature" --out "$art" \
    --ready "$work/server.ready" --run "$run" &
  server_pid=$!
  e2e_wait_server
  key_env=()
  [ "$run" = 1 ] && key_env=(OMBREL_TEST_UPDATER_PUBKEY="$pubkey")
  # Folders of this run alone: no other Ombrel on the machine takes the start over.
  home=$work/home-$run
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  status=0
  env OMBREL_TEST_CERT="$work/cert.pem" TMPDIR="$work" "${key_env[@]}" HOME="$home" \
    XDG_RUNTIME_DIR="$home/runtime" XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" OMBREL_E2E_OPENED="$art/opened.txt" \
    timeout 120 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$exe" >"$art/program-$run.log" 2>&1 &
  program_pid=$!
  # From the page's last report (it quits right after) to the end of the process.
  while [ ! -f "$art/run$run.json" ] && kill -0 "$program_pid" 2>/dev/null; do sleep 0.05; done
  reported=$(date +%s%3N)
  wait "$program_pid" || status=$?
  echo $(($(date +%s%3N) - reported)) > "$art/quit-ms-$run.txt"
  echo "$status" > "$art/exit-$run.txt"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
ls -R "$work" > "$art/temp-files.txt"
node "$here/check.js" "$art"
