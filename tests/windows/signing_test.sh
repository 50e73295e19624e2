#!/usr/bin/env bash
# Authenticode signatures, checked with osslsigncode against the throw-away CA that made the
# signing certificate: the NSIS installer, the uninstaller and ombrel.exe it installs, the
# shortcut helper, the MSI, its ombrel.exe and its setup helper. The unsigned build's packages
# carry no signature.
# (The shortcut helper runs from the installer's plug-in folder and is gone afterwards: its
# signed copy, the one makensis packed, is checked.)
# Usage: signing_test.sh CA.pem SIGNED-SETUP.exe SIGNED.msi UNSIGNED-SETUP.exe UNSIGNED.msi
set -euo pipefail
ca=$1 setup=$2 msi=$3 plain_setup=$4 plain_msi=$5
work=$(mktemp -d /tmp/ombrel-signing-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failures=0
signed() {  # signed <description> <file>
  if osslsigncode verify -CAfile "$ca" -in "$2" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log" &&
    grep -q 'Subject:.*CN *= *Ombrel test signer' "$work/verify.log"; then
    echo "ok: $1 is signed"; passed=$((passed + 1))
  else
    echo "FAILED: $1 ($2)"; sed 's/^/  /' "$work/verify.log"; failures=$((failures + 1))
  fi
}
unsigned() {
  osslsigncode verify -CAfile "$ca" -in "$2" >"$work/verify.log" 2>&1 || true
  if grep -qE 'No signature found|has no signature' "$work/verify.log"; then
    echo "ok: $1 is unsigned"; passed=$((passed + 1))
  else
    echo "FAILED: $1 carries a signature"; failures=$((failures + 1))
  fi
}

signed "the NSIS installer" "$setup"
# What the installer writes: installed under Wine in a prefix of this test's own.
here=$(cd "$(dirname "$0")" && pwd)
export OMBREL_WINEPREFIX="$work/wine" WINEDEBUG=-all
export WINEPREFIX=$OMBREL_WINEPREFIX
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work" "$work/wine.lock"' EXIT
win() { "$here/../../scripts/wine-run.sh" "$@"; }
win wineboot --init >/dev/null 2>&1 || true
win "$setup" /S /SKIPRUNTIME
wineserver -w
dir=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Ombrel' -type d | head -n 1)
signed "the installed ombrel.exe" "${dir:-$work/none}/ombrel.exe"
signed "the uninstaller" "${dir:-$work/none}/ombrel-uninstall.exe"
signed "uninstall.exe (the setup helper that runs it)" "${dir:-$work/none}/uninstall.exe"
signed "the shortcut helper" "$(dirname "$setup")/$(basename "$setup").signed/ombrel-shortcut.exe"

signed "the MSI" "$msi"
msiextract -C "$work/msi" "$msi" >/dev/null
exe=$(find "$work/msi" -name ombrel.exe | head -n 1)
signed "ombrel.exe in the MSI" "${exe:-$work/msi/ombrel.exe}"
(cd "$work" && msiinfo extract "$msi" Binary.SetupHelper >setup-helper.exe)
signed "the setup helper in the MSI" "$work/setup-helper.exe"

unsigned "the unsigned build's NSIS installer" "$plain_setup"
unsigned "the unsigned build's MSI" "$plain_msi"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
