#!/usr/bin/env bash
# Soak run of the real program: run.sh EXE XCLOSE ARTEFACT-DIR SECONDS
# The program under Xvfb against the local HTTPS test server, whose soak page keeps both
# transports, events and channels busy and reloads itself, while the window is hidden and
# shown; then summary.js prints calls, losses, memory samples and sanitizer reports.
set -euo pipefail
exe=$1 xclose=$2 art=$3 seconds=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$art" && mkdir -p "$art"
. "$here/../e2e/lib.sh"
echo "soak: waiting for the end-to-end lock (port 443)"
e2e_lock
e2e_work ombrel-soak

# The site: the soak page as the start page, and a signed release for the updater to offer,
# whose download streams its progress to a channel.
site=$work/site
# The program asks for the release after its own version: project(VERSION), the one place it is.
version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$e2e_root/CMakeLists.txt")
[ -n "$version" ] || { echo "soak: no project(VERSION) in $e2e_root/CMakeLists.txt" >&2; exit 1; }
mkdir -p "$site/pkg" "$site/desktop/soak/$(uname -m)"
cp "$here/site/soak.html" "$site/soak.html"
cp "$here/site/soak.html" "$site/chats.html"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((256 * 1024)) /dev/urandom; } >"$site/pkg/Ombrel-9.0.0.exe"
minisign -S -s "$work/key.key" -m "$site/pkg/Ombrel-9.0.0.exe" -x "$work/pkg.minisig" \
  -t "$(printf 'timestamp:%s\tfile:Ombrel-9.0.0.exe\tversion:9.0.0' "$(date +%s)")" >/dev/null
printf '{"version":"9.0.0","notes":"soak","pub_date":"2026-01-01T00:00:00Z","url":"%s","signature":"%s"}' \
  "https://localhost/pkg/Ombrel-9.0.0.exe" "$(base64 -w0 <"$work/pkg.minisig")" \
  >"$site/desktop/soak/$(uname -m)/$version"
e2e_serve "$site" "$art"

mkdir -p "$work/data" "$work/config" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
export OMBREL_TEST_CERT=$work/cert.pem OMBREL_TEST_UPDATER_PUBKEY=$(base64 -w0 <"$work/key.pub")
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export TMPDIR=$work/tmp
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
export OMBREL_SOAK_SECONDS=$seconds
# A sanitizer build stops at its first report and writes it beside the artefacts (other
# builds ignore these).
: "${ASAN_OPTIONS:=halt_on_error=1:detect_leaks=1}" "${UBSAN_OPTIONS:=halt_on_error=1:print_stacktrace=1}"
supp=$e2e_root/tests/sanitizers/lsan.supp
[ -f "$supp" ] && : "${LSAN_OPTIONS:=suppressions=$supp:print_suppressions=0}"
export ASAN_OPTIONS UBSAN_OPTIONS
for tool in ASAN UBSAN TSAN LSAN; do
  var=${tool}_OPTIONS
  export "$var=${!var:+${!var}:}log_path=$art/sanitizer"
done
echo "soak: running for $seconds s; artefacts in $art"
e2e_session "$here/session.sh"
node "$here/summary.js" "$art"
