#!/usr/bin/env bash
# The updater's Windows pieces under Wine:
#   run.sh UPDATER_WINDOWS.EXE ARTEFACT-DIR SETUP.EXE RECORDER-SETUP.EXE OMBREL.MSI RECORDER.MSI
# 1. check and download through WinHTTP against the local HTTPS update server, with a release
#    signed by a fresh minisign key;
# 2. updates of our own installs, from a temporary folder with a space in its name, through
#    ShellExecuteW: the NSIS install updated by an NSIS installer, then the Windows Installer
#    install upgraded by a higher-version package inside a zip archive. Each update's program
#    records the arguments it was restarted with; the user's data stays.
set -euo pipefail
exe=$1 art=$2 setup=$3 recorder_setup=$4 msi=$5 recorder_msi=$6
# Our packages' version and the recorder's, from the build (CTest sets both).
version=${OMBREL_VERSION:?the version of the build} higher=${OMBREL_HIGHER_VERSION:?the version of the recorder}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
wine_run=$root/scripts/wine-run.sh
rm -rf "$art" && mkdir -p "$art"
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-win-updater.XXXXXX)
# A prefix of its own: the installs below must not meet other tests' programs.
export OMBREL_WINEPREFIX=$work/prefix
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  WINEPREFIX=$OMBREL_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work" "$OMBREL_WINEPREFIX.lock"
}
trap finish EXIT
fails=0
expect() {  # WHAT FILE PATTERN (Windows programs end their lines with CR LF)
  sed -i 's/\r$//' "$2" 2>/dev/null || true
  if grep -qE -- "$3" "$2"; then echo "ok   $1"; else echo "FAIL $1 (no /$3/ in $2)"; cat "$2"; fails=$((fails + 1)); fi
}
winpath() { echo "Z:$1" | tr / '\\'; }

# 1. WinHTTP against the update server.
"$root/demo/make-cert.sh" "$work"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((2 * 1024 * 1024)) /dev/urandom; } > "$work/pkg.exe"
minisign -S -s "$work/key.key" -m "$work/pkg.exe" -x "$work/pkg.minisig" -t "version:1.2.0" >/dev/null
node "$root/tests/e2e/updater/server.js" --cert "$work/cert.pem" --key "$work/key.pem" \
  --page "$here/run.sh" --package "$work/pkg.exe" --signature "$(base64 -w0 < "$work/pkg.minisig")" \
  --out "$art" --ready "$work/server.ready" --run 1 --release 1.2.0 &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/server.ready" ] && break; sleep 0.1; done
"$wine_run" "$exe" check-download https://localhost "$(base64 -w0 < "$work/key.pub")" \
  > "$art/check-download.txt" 2>&1 || true
expect "WinHTTP check gives the metadata" "$art/check-download.txt" \
  '^check: \{"rid":1,"currentVersion":"1.1.0","version":"1.2.0","date":"2024-05-01T10:00:00\+09:00"'
expect "WinHTTP download: Started, Progress, Finished" "$art/check-download.txt" \
  "^events: Started $(stat -c %s "$work/pkg.exe"),Progress,Finished\$"
expect "the download verifies" "$art/check-download.txt" "^download: verified $(stat -c %s "$work/pkg.exe")\$"
expect "204: no update" "$art/check-download.txt" '^check204: null$'
expect "404: no valid release" "$art/check-download.txt" \
  '^check404: Could not fetch a valid release JSON from the remote$'
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=

# 2. Updates of our own installs, from a temporary folder whose name holds a space.
mkdir -p "$work/temp dir"
win() { "$wine_run" "$@"; }
user=$(win cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
home="$OMBREL_WINEPREFIX/drive_c/users/$user"
dir="$home/AppData/Local/Programs/Ombrel"
data="$home/AppData/Local/app.ombrel.desktop"
wait_args() {  # the restarted program's arguments, once it has written them
  for _ in $(seq 100); do [ -s "$dir/args.txt" ] && break; sleep 0.2; done
  cat "$dir/args.txt" > "$art/$1" 2>/dev/null || touch "$art/$1"
  rm -f "$dir/args.txt"
}

# Each form's program asks for its own key.
msiextract -C "$work/msi" "$msi" > /dev/null
"$wine_run" "$exe" keys "$(winpath "$(find "$work/msi" -name ombrel.exe | head -1)")" \
  > "$art/keys-msi.txt" 2>&1 || true
expect "the MSI's program: keys windows-x86_64-msi then windows-x86_64" \
  "$art/keys-msi.txt" '^keys: windows-x86_64-msi,windows-x86_64$'
# NSIS: our installer, then the update with the updater's parameters.
win "$setup" /S /SKIPRUNTIME
WINEPREFIX=$OMBREL_WINEPREFIX wineserver -w
"$wine_run" "$exe" keys "$(winpath "$dir/ombrel.exe")" > "$art/keys-nsis.txt" 2>&1 || true
expect "the NSIS install's program: keys windows-x86_64-nsis then windows-x86_64" \
  "$art/keys-nsis.txt" '^keys: windows-x86_64-nsis,windows-x86_64$'
mkdir -p "$data" && echo data > "$data/keep"
# The other form is refused before anything starts.
win "$exe" install "$(winpath "$recorder_msi")" "$(winpath "$work/temp dir")" nsis \
  > "$art/install-cross.txt" 2>&1 || true
expect "NSIS install: a Windows Installer package is refused" "$art/install-cross.txt" \
  '^install failed: the update package is not of the form this program was installed with: a Windows Installer package for a program installed with the NSIS installer$'
win "$exe" install "$(winpath "$recorder_setup")" "$(winpath "$work/temp dir")" nsis \
  > "$art/install-nsis.txt" 2>&1 || true
WINEPREFIX=$OMBREL_WINEPREFIX wineserver -w
wait_args nsis-args.txt
expect "NSIS: launched with its parameters" "$art/install-nsis.txt" \
  'Ombrel-1\.2\.0-installer\.exe"? +/P /UPDATE /R /ARGS "ombrel://open chat"$'
expect "NSIS: clean-up, launch, exit 0" "$art/install-nsis.txt" '^exit: 0'
# The restarted program's command line after its path, as it was given.
expect "NSIS: the updated program restarted with its arguments" "$art/nsis-args.txt" \
  '^"ombrel://open chat"$'
[ -f "$data/keep" ] && echo "ok   NSIS: the user's data kept" || {
  echo "FAIL NSIS: the user's data is gone"; fails=$((fails + 1)); }
# Out of the way of the MSI install. Under load Wine now and then fails to start the uninstaller
# at once: a few tries; one that stays behind shows as the older version still registered below.
for _ in 1 2 3; do win "$dir/uninstall.exe" /S && break; sleep 1; done
WINEPREFIX=$OMBREL_WINEPREFIX wineserver -w
for _ in $(seq 100); do [ -e "$dir" ] || break; sleep 0.2; done

# Windows Installer: our package, then the higher version inside a zip archive.
win msiexec /i "$(winpath "$msi")" /quiet SKIPRUNTIME=1
WINEPREFIX=$OMBREL_WINEPREFIX wineserver -w
mkdir -p "$data" && echo data > "$data/keep"
python3 - "$work" "$recorder_msi" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/package.zip', 'w') as z:
    z.write(sys.argv[2], 'Ombrel_1.2.0_x64_en-US.msi')
    z.writestr('readme.txt', 'read me')
PY
win "$exe" install "$(winpath "$recorder_setup")" "$(winpath "$work/temp dir")" msi \
  > "$art/install-cross-msi.txt" 2>&1 || true
expect "MSI install: an NSIS installer is refused" "$art/install-cross-msi.txt" \
  '^install failed: the update package is not of the form this program was installed with: an NSIS installer for a program installed with the Windows Installer package$'
win "$exe" install "$(winpath "$work/package.zip")" "$(winpath "$work/temp dir")" msi \
  > "$art/install-msi.txt" 2>&1 || true
WINEPREFIX=$OMBREL_WINEPREFIX wineserver -w
wait_args msi-args.txt
expect "MSI: msiexec started with the quoted package path and the relaunch" "$art/install-msi.txt" \
  'msiexec\.exe /i "Z:\\.*\\temp dir\\Ombrel-1\.2\.0-updater-[A-Za-z0-9]{6}\\Ombrel_1\.2\.0_x64_en-US\.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""ombrel://open chat"""$'
expect "MSI: exit 0" "$art/install-msi.txt" '^exit: 0'
# Windows' msiexec reads LAUNCHAPPARGS="""a b""" as "a b"; Wine's drops the inner quotes.
expect "MSI: the upgraded program restarted with its arguments" "$art/msi-args.txt" \
  '^"?ombrel://open chat"?$'
# The engine's uninstall entries (Wine keeps a per-user product's under HKLM).
for root in HKCU HKLM; do
  win reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>&1 || true
done > "$art/uninstall.txt"
expect "MSI: $higher installed in place of $version" "$art/uninstall.txt" \
  "DisplayVersion +REG_SZ +${higher//./\\.}"
if grep -qE "DisplayVersion +REG_SZ +${version//./\\.}" "$art/uninstall.txt"; then
  echo "FAIL MSI: $version is still registered"; fails=$((fails + 1)); fi
[ -f "$data/keep" ] && echo "ok   MSI: the user's data kept" || {
  echo "FAIL MSI: the user's data is gone"; fails=$((fails + 1)); }
[ "$fails" = 0 ] || { echo "$fails check(s) failed; artefacts in $art"; exit 1; }
