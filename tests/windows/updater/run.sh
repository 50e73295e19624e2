#!/usr/bin/env bash
# The updater's Windows pieces under Wine: run.sh UPDATER_WINDOWS.EXE ARTEFACT-DIR
# 1. check and download through WinHTTP against the local HTTPS update server, with a release
#    signed by a fresh minisign key;
# 2. install a real NSIS installer (makensis) that records its command line, and a real Windows
#    Installer package (wixl) inside a zip archive, from a temporary folder with a space in its
#    name, through ShellExecuteW: the installer starts with the expected parameters and the
#    program exits 0.
set -euo pipefail
exe=$1 art=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
wine_run=$root/scripts/wine-run.sh
rm -rf "$art" && mkdir -p "$art"
exec 8>/tmp/ombrel-e2e.lock
flock 8
work=$(mktemp -d /tmp/ombrel-win-updater.XXXXXX)
server_pid=
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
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
  --out "$art" --ready "$work/server.ready" --run 1 &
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

# 2. Installers, from a temporary folder whose name holds a space.
mkdir -p "$work/temp dir"
cat > "$work/setup.nsi" <<NSI
Unicode true
Target amd64-unicode
OutFile "$work/setup.exe"
RequestExecutionLevel user
SilentInstall silent
Section
  FileOpen \$0 "$(winpath "$work/nsis-cmdline.txt")" w
  FileWrite \$0 \$CMDLINE
  FileClose \$0
SectionEnd
NSI
makensis -V1 "$work/setup.nsi" > "$art/makensis.log"
"$wine_run" "$exe" install "$(winpath "$work/setup.exe")" "$(winpath "$work/temp dir")" \
  > "$art/install-nsis.txt" 2>&1 || true
for _ in $(seq 100); do [ -s "$work/nsis-cmdline.txt" ] && break; sleep 0.2; done
cat "$work/nsis-cmdline.txt" > "$art/nsis-cmdline.txt" 2>/dev/null || true
expect "NSIS: clean-up, launch, exit 0" "$art/install-nsis.txt" '^exit: 0'
expect "NSIS installer started with its parameters" "$art/nsis-cmdline.txt" \
  'Ombrel-1\.2\.0-installer\.exe"? +/P /UPDATE /R /ARGS "ombrel://open chat"'

product=$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')
cat > "$work/setup.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product" Name="Ombrel update test" Language="1033" Version="1.2.0"
           Manufacturer="Ombrel" UpgradeCode="6B1C2A4E-7D3F-4A55-9E0B-2C8D1F3A5B71">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="setup.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="OmbrelUpdateTest-$product">
          <Component Id="Marker" Guid="$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')">
            <File Id="Marker" Source="installed.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Marker"/></Feature>
  </Product>
</Wix>
WXS
echo installed > "$work/installed.txt"
(cd "$work" && wixl -a x64 -o setup.msi setup.wxs) > "$art/wixl.log" 2>&1
python3 - "$work" <<'PY'
import sys, zipfile
w = sys.argv[1]
with zipfile.ZipFile(w + '/package.zip', 'w') as z:
    z.write(w + '/setup.msi', 'setup.msi')
    z.writestr('readme.txt', 'read me')
PY
"$wine_run" "$exe" install "$(winpath "$work/package.zip")" "$(winpath "$work/temp dir")" \
  > "$art/install-msi.txt" 2>&1 || true
prefix="${OMBREL_WINEPREFIX:-${TMPDIR:-/tmp}/ombrel-wine-$(id -u)}"
installed=
for _ in $(seq 150); do
  installed=$(find "$prefix/drive_c" -path "*OmbrelUpdateTest-$product/installed.txt" 2>/dev/null | head -1)
  [ -n "$installed" ] && break
  sleep 0.2
done
expect "MSI: msiexec started with the quoted package path, exit 0" "$art/install-msi.txt" \
  'msiexec\.exe /i "Z:\\.*\\temp dir\\Ombrel-1\.2\.0-updater-[A-Za-z0-9]{6}\\setup\.msi" /passive /promptrestart AUTOLAUNCHAPP=True'
expect "MSI: exit 0" "$art/install-msi.txt" '^exit: 0'
if [ -n "$installed" ]; then echo "ok   the Windows Installer package was installed"; else
  echo "FAIL the Windows Installer package was not installed"; fails=$((fails + 1)); fi
[ "$fails" = 0 ] || { echo "$fails check(s) failed; artefacts in $art"; exit 1; }
