#!/usr/bin/env bash
# The Windows Installer package: its tables read back with msiinfo (per-user, the custom
# actions, the shortcut's app id, the upgrade rows, the packaging marker of the program inside),
# then under Wine's msiexec: refused without the WebView2 Runtime, installed with SKIPRUNTIME=1
# (files, shortcut, scheme entries, uninstall entry), upgraded by a higher version over the
# running program (asked to quit first; the user's data kept; restarted with LAUNCHAPPARGS),
# an older version refused over it, an uninstall that stops while the program cannot be closed
# and one that leaves nothing of ours behind (links in the data folder removed, not followed;
# a future-dated upgrade mark stale). With the NSIS installer given: each form installed over
# the other ends with one install and one uninstall entry, the user's data and credential kept.
# Usage: msi_test.sh <Ombrel.msi> <higher-version recorder.msi> <ombrel-shortcut.exe>
#        <installer_probe.exe> <setup.exe or ""> [<ombrel-scripted.exe>]
set -euo pipefail
msi=$1 upgrade_msi=$2 helper=$3 probe=$4 setup=${5:-} running_exe=${6:-}
# The package's version and the recorder's, from the build (CTest sets both).
version=${OMBREL_VERSION:?the version of the build} higher=${OMBREL_HIGHER_VERSION:?the version of the recorder}
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
export OMBREL_WINEPREFIX="${TMPDIR:-/tmp}/ombrel-wine-msi-$$"
work=$(mktemp -d /tmp/ombrel-msi-test.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$OMBREL_WINEPREFIX" "$OMBREL_WINEPREFIX.lock" "$OMBREL_WINEPREFIX-page.log" "$work"' EXIT
export WINEPREFIX=$OMBREL_WINEPREFIX WINEDEBUG=-all

. "$here/wine_checks.sh"
quiet_win() { win "$@" >/dev/null 2>&1; }
table() { msiinfo export "$1" "$2" | tr -d '\r'; }
winpath() { echo "Z:$1" | tr / '\\'; }

# 0. The package as built, without Wine.
summary=$(msiinfo suminfo "$msi")
check "x64, en-US" grep -q '^Template: x64;1033$' <<<"$summary"
# Word count 2 (compressed) + 8 (no elevation: a per-user package).
check "compressed, no elevation" grep -q '^Source: 10 ' <<<"$summary"
properties=$(table "$msi" Property)
product_code=$(awk -F'\t' '$1 == "ProductCode" {print $2}' <<<"$properties")
check "version $version" grep -qx $'ProductVersion\t'"$version" <<<"$properties"
check "per-user install" grep -qx $'MSIINSTALLPERUSER\t1' <<<"$properties"
check "stable upgrade code" grep -qx $'UpgradeCode\t{8E4B7C2D-3F51-4A6E-9B0C-71D5E2A4F836}' <<<"$properties"
check "upgrades older versions, refuses newer ones" \
  test "$(table "$msi" Upgrade | grep -c 'WIX_UPGRADE_DETECTED\|WIX_DOWNGRADE_DETECTED')" = 2
actions=$(table "$msi" CustomAction)
check "the running program is asked to quit, and the install stops when it cannot be" \
  grep -qx $'CloseRunningProgram\t2\tSetupHelper\tclose "\\[INSTALLDIR\\]ombrel.exe" \\[UILevel\\]\t' <<<"$actions"
check "... before the files are checked" \
  grep -qx $'CloseRunningProgram\t\t1398' <<<"$(table "$msi" InstallExecuteSequence)"
check "an NSIS install is removed first, and must be" \
  grep -qx $'RemoveOtherForm\t2\tSetupHelper\tremove-nsis \\[UILevel\\]\t' <<<"$actions"
files=$(table "$msi" File)
check "ombrel.exe carries its file version" \
  grep -qP '^OmbrelExe\tProgram\tombrel.exe\t\d+\t1\.1\.0\.0\t' <<<"$files"
check "WebView2Loader.dll carries its file version" \
  grep -qP '^WebView2Loader\tProgram\tWebView2Loader.dll\t\d+\t\d+\.\d+\.\d+\.\d+\t' <<<"$files"
check "a real uninstall forgets the user's data, an upgrade does not" \
  grep -qx $'ForgetUserData\tREMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND NOT KEEPUSERDATA\t6602' \
  <<<"$(table "$msi" InstallExecuteSequence)"
check "the shortcut carries the app id" \
  grep -qx $'AppUserModelId\tStartMenuShortcut\t{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5\tapp.ombrel.desktop' \
  <<<"$(table "$msi" MsiShortcutProperty)"
check "WebView2 launch condition" grep -q 'WEBVIEW2_MACHINE' <<<"$(table "$msi" LaunchCondition)"
msiextract -C "$work/extracted" "$msi" >/dev/null
exe=$(find "$work/extracted" -name ombrel.exe | head -1)
check "the program inside says it ships as MSI" grep -qa 'OMBREL_PACKAGE_KIND_IS__MSI' "$exe"
check "... and nothing else" bash -c "! grep -qaE 'OMBREL_PACKAGE_KIND_IS__(NSS|UNK)' '$exe'"
check "WebView2Loader.dll inside" test -n "$(find "$work/extracted" -name WebView2Loader.dll)"

win wineboot --init >/dev/null 2>&1 || true
user=$(win cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
home="$WINEPREFIX/drive_c/users/$user"
dir="$home/AppData/Local/Programs/Ombrel"
link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrel.lnk"
win_dir='C:\users\'"$user"'\AppData\Local\Programs\Ombrel'
# The engine's own uninstall entry: under HKCU for a per-user install on Windows; Wine keeps
# every product's under HKLM.
uninstall_key() {
  local key root
  for root in HKCU HKLM; do
    key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"
    quiet_win reg query "$key" && { echo "$key"; return; }
  done
  echo "none"
}
# msiexec's 1603 (a fatal error: here a launch condition or a refused downgrade) as an exit status.
fatal=$((1603 % 256))

# 1. No WebView2 Runtime: the launch condition stops a quiet install.
status=0
win msiexec /i "$(winpath "$msi")" /quiet || status=$?
wineserver -w
check "/quiet without the runtime fails with 1603 ($status)" test "$status" = "$fatal"
check "... and installs nothing" test ! -e "$dir/ombrel.exe"

# 2. Installed with SKIPRUNTIME=1.
win msiexec /i "$(winpath "$msi")" /quiet SKIPRUNTIME=1
wineserver -w
check "ombrel.exe installed" cmp -s "$exe" "$dir/ombrel.exe"
check "WebView2Loader.dll beside it" test -f "$dir/WebView2Loader.dll"
check "Start-menu shortcut" test -f "$link"
shortcut=$(win "$helper" read 'C:\users\'"$user"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Ombrel.lnk' 2>&1 | tr -d '\r' || true)
check "shortcut points at the program" grep -qi '^target=.*\\Ombrel\\ombrel.exe$' <<<"$shortcut"
check "scheme default value" test "$(reg_value 'HKCU\Software\Classes\ombrel')" = "URL:app.ombrel.desktop protocol"
check "scheme URL Protocol value" quiet_win reg query 'HKCU\Software\Classes\ombrel' /v 'URL Protocol'
check "scheme icon" test "$(reg_value 'HKCU\Software\Classes\ombrel\DefaultIcon')" = "$win_dir\\ombrel.exe,0"
check "scheme command" test "$(reg_value 'HKCU\Software\Classes\ombrel\shell\open\command')" = "\"$win_dir\\ombrel.exe\" \"%1\""
old_key=$(uninstall_key "$product_code")
check "uninstall entry" test "$(reg_value "$old_key" DisplayName)" = "Ombrel"
check "... at $version" test "$(reg_value "$old_key" DisplayVersion)" = "$version"
check "... with the install folder" test "$(reg_value "$old_key" InstallLocation)" = "$win_dir\\"

# 3. The upgrade, over the running program, restarting it with its arguments.
mkdir -p "$home/AppData/Local/app.ombrel.desktop"
echo data >"$home/AppData/Local/app.ombrel.desktop/keep"
state="$home/AppData/Roaming/app.ombrel.desktop/.window-state.json"
page_log="$OMBREL_WINEPREFIX-page.log"
running_pid=
if [ -n "$running_exe" ]; then
  cp "$running_exe" "$dir/ombrel.exe"
  rm -f "$state"
  OMBREL_PAGE_LOG="$(winpath "$page_log")" "$wine_run" "$dir/ombrel.exe" >/dev/null 2>&1 &
  running_pid=$!
  for _ in $(seq 1 150); do
    grep -q "navigation .* admitted" "$page_log" 2>/dev/null && break
    sleep 0.2
  done
  check "the program runs from the install folder" grep -q "navigation .* admitted" "$page_log"
else
  echo "skipped: an upgrade over a running program (no scripted program built)"
fi
# A decoy window of the program's class is not what the upgrade asks to quit.
"$wine_run" "$probe" decoy >/dev/null 2>&1 &
decoy=$!
sleep 1
status=0
# (The updater's own quoting of LAUNCHAPPARGS is the updater test's.)
win msiexec /i "$(winpath "$upgrade_msi")" /passive AUTOLAUNCHAPP=True \
  'LAUNCHAPPARGS=ombrel://open?chat=1' || status=$?
check "the upgrade exits 0 ($status)" test "$status" = 0
check "... and the decoy is still there" kill -0 "$decoy"
kill "$decoy" 2>/dev/null || true
wineserver -w
if [ -n "$running_pid" ]; then
  for _ in $(seq 1 100); do kill -0 "$running_pid" 2>/dev/null || break; sleep 0.2; done
  check "the running program ended" bash -c "! kill -0 $running_pid 2>/dev/null"
  check "its window state was saved on the way out" test -f "$state"
fi
check "the program was replaced" bash -c "! cmp -s '$exe' '$dir/ombrel.exe'"
for _ in $(seq 1 50); do [ -s "$dir/args.txt" ] && break; sleep 0.2; done
check "restarted with its arguments ($(cat "$dir/args.txt" 2>/dev/null))" \
  test "$(cat "$dir/args.txt" 2>/dev/null)" = "ombrel://open?chat=1"
rm -f "$dir/args.txt"
check "the user's data kept" test -f "$home/AppData/Local/app.ombrel.desktop/keep"
check "... and the upgrade's mark gone" test ! -e "$home/AppData/Local/app.ombrel.desktop/.upgrading"
check "the older product's entry is gone" test "$(uninstall_key "$product_code")" = none
upgrade_code=$(table "$upgrade_msi" Property | awk -F'\t' '$1 == "ProductCode" {print $2}')
new_key=$(uninstall_key "$upgrade_code")
check "the newer one's entry says $higher" test "$(reg_value "$new_key" DisplayVersion)" = "$higher"

# 4. An older package over the newer one is refused.
status=0
win msiexec /i "$(winpath "$msi")" /quiet SKIPRUNTIME=1 || status=$?
wineserver -w
check "a downgrade is refused with 1603 ($status)" test "$status" = "$fatal"
check "... and the newer program stays" bash -c "! cmp -s '$exe' '$dir/ombrel.exe'"

# 4b. A program that cannot be closed stops the uninstall: everything stays.
saved="$work/saved.exe"
cp "$dir/ombrel.exe" "$saved"
cp "$probe" "$dir/ombrel.exe"
"$wine_run" "$dir/ombrel.exe" hold >/dev/null 2>&1 &
sleep 2
status=0
win msiexec /x "$(winpath "$upgrade_msi")" /quiet || status=$?
# (Windows' engine says 1603, Wine's 1627.)
check "an uninstall over a program it cannot close fails ($status)" test "$status" != 0
check "... and the product stays" test "$(uninstall_key "$upgrade_code")" != none
wineserver -k >/dev/null 2>&1 || true
cp "$saved" "$dir/ombrel.exe"

# 5. The uninstall: everything of ours goes, the session credential with it; a link inside the
# data folder goes without what it points at; an upgrade mark dated ahead keeps nothing.
win "$probe" credential-write session.app.ombrel.desktop
echo '{}' >"$state"
outside="$OMBREL_WINEPREFIX/outside"
mkdir -p "$outside" && echo keep >"$outside/precious"
ln -sfn "$outside" "$home/AppData/Local/app.ombrel.desktop/link"
touch -d '+1 day' "$home/AppData/Local/app.ombrel.desktop/.upgrading"
# The page turned start at login on.
win reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v app.ombrel.desktop \
  /d "\"$(winpath "$dir")\\ombrel.exe\" --at-login" /f >/dev/null 2>&1
check "start at login on before the uninstall" \
  test -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' app.ombrel.desktop)"
win msiexec /x "$(winpath "$upgrade_msi")" /quiet
wineserver -w
check "program folder removed" test ! -e "$dir"
check "shortcut removed" test ! -e "$link"
check "scheme entries removed" bash -c "! '$wine_run' reg query 'HKCU\Software\Classes\ombrel' >/dev/null 2>&1"
check "uninstall entry removed" test "$(uninstall_key "$upgrade_code")" = none
check "start at login removed" \
  test -z "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' app.ombrel.desktop)"
# Wine (8) cannot remove a link to a folder through the Windows calls (Windows can): it stays,
# alone, with what it points at.
check "user data removed" bash -c "test -z \"\$(find '$home/AppData/Local/app.ombrel.desktop' -mindepth 1 ! -path '*/link' 2>/dev/null)\" -a ! -e '$home/AppData/Roaming/app.ombrel.desktop'"
check "session credential removed" \
  bash -c "! '$wine_run' '$probe' credential-exists session.app.ombrel.desktop"
check "the link's target outside the data folder stays" test -f "$outside/precious"

# 6. The two forms over each other: one install, one uninstall entry, the data kept.
nsis_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.ombrel.desktop'
keep_data() {  # some user data and the session credential
  mkdir -p "$home/AppData/Local/app.ombrel.desktop"
  echo data >"$home/AppData/Local/app.ombrel.desktop/keep"
  quiet_win "$probe" credential-write session.app.ombrel.desktop
}
data_kept() {
  test -f "$home/AppData/Local/app.ombrel.desktop/keep" &&
    quiet_win "$probe" credential-exists session.app.ombrel.desktop
}
if [ -n "$setup" ]; then
  win "$setup" /S /SKIPRUNTIME
  wineserver -w
  keep_data
  status=0
  win msiexec /i "$(winpath "$msi")" /quiet SKIPRUNTIME=1 || status=$?
  wineserver -w
  check "MSI over NSIS exits 0 ($status)" test "$status" = 0
  check "... the NSIS install's entry is gone" bash -c "! '$wine_run' reg query '$nsis_key' >/dev/null 2>&1"
  check "... its uninstaller too" test ! -e "$dir/uninstall.exe" -a ! -e "$dir/ombrel-uninstall.exe"
  check "... the MSI's entry is there" test "$(uninstall_key "$product_code")" != none
  check "... with its program" cmp -s "$exe" "$dir/ombrel.exe"
  check "... the user's data and credential kept" data_kept

  status=0
  win "$setup" /S /SKIPRUNTIME || status=$?
  wineserver -w
  check "NSIS over MSI exits 0 ($status)" test "$status" = 0
  check "... the MSI's entry is gone" test "$(uninstall_key "$product_code")" = none
  check "... the NSIS install's entry is there" test "$(reg_value "$nsis_key" DisplayName)" = Ombrel
  check "... with its uninstaller" test -f "$dir/uninstall.exe"
  check "... the user's data and credential kept" data_kept
  win "$dir/uninstall.exe" /S
  wineserver -w
else
  echo "skipped: the forms over each other (no NSIS installer built)"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
