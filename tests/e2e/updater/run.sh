#!/usr/bin/env bash
# End-to-end test of the update service: run.sh EXE ARTEFACT-DIR
# Signs a release with a fresh minisign key, serves it from a local HTTPS update endpoint and
# runs the real program three times under Xvfb: once trusting that key (check, download, verify,
# the failure cases, install), once with the built-in placeholder key and two checks that the
# endpoint never answers (links and notifications answer meanwhile, quitting is prompt), once
# installing a Debian package through a stand-in for the package tool that records its
# command lines (declined once, then installed and the program started again).
set -euo pipefail
exe=$1 art=$2
# The release offered: the next minor version after the program's own (CTest passes that).
release=$(awk -F. -v OFS=. '{print $1, $2 + 1, 0}' <<<"${OMBREL_VERSION:?the version of the build}")
export OMBREL_RELEASE_VERSION=$release
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-updater "$art"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((3 * 1024 * 1024)) /dev/urandom; } > "$work/Ombrel-$release.exe"
minisign -S -s "$work/key.key" -m "$work/Ombrel-$release.exe" -x "$work/pkg.minisig" \
  -t "$(printf 'timestamp:%s\tfile:Ombrel-%s.exe\tversion:%s' "$(date +%s)" "$release" "$release")" >/dev/null
signature=$(base64 -w0 < "$work/pkg.minisig")
pubkey=$(base64 -w0 < "$work/key.pub")
stat -c %s "$work/Ombrel-$release.exe" > "$art/package-size.txt"
# A Debian package for the third run, which installs it through a recording stand-in.
mkdir -p "$work/debroot/DEBIAN"
printf 'Package: ombrel-e2e\nVersion: %s\nArchitecture: all\nMaintainer: e2e <e2e@localhost>\nDescription: e2e\n' "$release" \
  > "$work/debroot/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/debroot" "$work/update.deb" >/dev/null
minisign -S -s "$work/key.key" -m "$work/update.deb" -x "$work/deb.minisig" \
  -t "$(printf 'timestamp:%s\tfile:update.deb\tversion:%s' "$(date +%s)" "$release")" >/dev/null
deb_signature=$(base64 -w0 < "$work/deb.minisig")
printf '126\n' > "$work/runner-status"
mkdir -p "$art/tmp-3"
e2e_browser https
touch "$art/opened.txt"

for run in 1 2 3; do
  rm -f "$work/server.ready"
  node "$here/server.js" --cert "$work/cert.pem" --key "$work/key.pem" --page "$here/site/chats.html" \
    --release "$release" --package "$work/Ombrel-$release.exe" --signature "$signature" --out "$art" \
    --ready "$work/server.ready" --run "$run" --deb "$work/update.deb" --deb-signature "$deb_signature" &
  server_pid=$!
  e2e_wait_server
  key_env=()
  [ "$run" != 2 ] && key_env=(OMBREL_TEST_UPDATER_PUBKEY="$pubkey")
  [ "$run" = 3 ] && key_env+=(OMBREL_TEST_PROGRAM_RUNNER="$here/record-run.sh"
                              OMBREL_E2E_RUNS="$art/runs.txt" OMBREL_E2E_RUN_STATUS="$work/runner-status"
                              OMBREL_E2E_DEB="$work/update.deb" TMPDIR="$art/tmp-3")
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
  # The relaunch is started detached just before the program ends: wait for its record.
  if [ "$run" = 3 ]; then
    for _ in $(seq 100); do [ "$(wc -l < "$art/runs.txt" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.05; done
  fi
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
ls -R "$work" > "$art/temp-files.txt"
ls -R "$art/tmp-3" > "$art/temp-files-3.txt"
node "$here/check.js" "$art"
