#!/usr/bin/env bash
# End-to-end test of the update service: run.sh EXE ARTEFACT-DIR
# Signs a release with a fresh minisign key, serves it from a local HTTPS update endpoint and
# runs the real program twice under Xvfb: once trusting that key (check, download, verify,
# the failure cases, install), once with the built-in placeholder key.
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

for run in 1 2; do
  rm -f "$work/server.ready"
  node "$here/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --page "$here/site/chats.html" \
    --package "$work/Ombrel-1.2.0.exe" --signature "$signature" --out "$art" \
    --ready "$work/server.ready" --run "$run" &
  server_pid=$!
  e2e_wait_server
  key_env=()
  [ "$run" = 1 ] && key_env=(OMBREL_TEST_UPDATER_PUBKEY="$pubkey")
  status=0
  env OMBREL_TEST_CERT="$work/cert.pem" TMPDIR="$work" "${key_env[@]}" \
    timeout 120 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$exe" >"$art/program-$run.log" 2>&1 || status=$?
  echo "$status" > "$art/exit-$run.txt"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
ls -R "$work" > "$art/temp-files.txt"
node "$here/check.js" "$art"
