#!/usr/bin/env bash
# The NSIS installer under Wine: /S install (files, shortcut with its app id, registry entries),
# /UPDATE /S over it (the exe replaced, the user's data kept), /R /ARGS (the program started
# again with the arguments), and an uninstaller that leaves nothing of ours behind. Without the
# WebView2 Runtime (never there under Wine) a silent install ends with 3 unless /SKIPRUNTIME.
# A running program is found by its process and asked to quit with its key before its files are
# replaced or removed (a broadcast without the key, or a decoy window of its class, changes
# nothing); one that cannot be closed fails the installer with 2. The uninstall removes links
# inside the data folders without following them, and a future-dated upgrade mark is stale.
# Usage: installer_test.sh <setup.exe> <record-args-setup.exe> <ombrel.exe> <ombrel-shortcut.exe>
#        <installer_probe.exe> [<ombrel-scripted.exe>]
set -euo pipefail
setup=$1 recorder_setup=$2 exe=$3 helper=$4 probe=$5 running_exe=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
# A prefix of this test's own: it must start without any of our entries.
export OMBREL_WINEPREFIX="${TMPDIR:-/tmp}/ombrel-wine-installer-$$"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$OMBREL_WINEPREFIX" "$OMBREL_WINEPREFIX.lock" "$OMBREL_WINEPREFIX-page.log"' EXIT
export WINEPREFIX=$OMBREL_WINEPREFIX WINEDEBUG=-all

. "$here/wine_checks.sh"
skipped=0

win wineboot --init >/dev/null 2>&1 || true
user=$(win cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
home="$WINEPREFIX/drive_c/users/$user"
dir="$home/AppData/Local/Programs/Ombrel"
link="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrel.lnk"
win_dir='C:\users\'"$user"'\AppData\Local\Programs\Ombrel'

# 0. No WebView2 Runtime: a silent install says so with its exit code and installs nothing.
status=0
win "$setup" /S || status=$?
wineserver -w
check "/S without the runtime ends with 3 ($status)" test "$status" = 3
check "... and installs nothing" test ! -e "$dir/ombrel.exe"

# 1. Silent install, told to go on without the runtime.
win "$setup" /S /SKIPRUNTIME
wineserver -w
check "ombrel.exe installed" cmp -s "$exe" "$dir/ombrel.exe"
check "WebView2Loader.dll beside it" test -f "$dir/WebView2Loader.dll"
check "uninstaller written" test -f "$dir/uninstall.exe" -a -f "$dir/ombrel-uninstall.exe"
check "Start-menu shortcut" test -f "$link"
shortcut=$(win "$helper" read 'C:\users\'"$user"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Ombrel.lnk' 2>&1 | tr -d '\r' || true)
check "shortcut points at the program" grep -qi '^target=.*\\Ombrel\\ombrel.exe$' <<<"$shortcut"
# Wine accepts a link's properties but does not store them: the app id is only read back on
# Windows.
if grep -q '^appid=$' <<<"$shortcut"; then
  echo "skipped: the shortcut's app id (Wine stores no shell-link properties)"
  skipped=$((skipped + 1))
else
  check "shortcut carries the app id" grep -q '^appid=app.ombrel.desktop$' <<<"$shortcut"
fi
check "scheme default value" test "$(reg_value 'HKCU\Software\Classes\ombrel')" = "URL:app.ombrel.desktop protocol"
check "scheme URL Protocol value" bash -c "win() { \"$wine_run\" \"\$@\"; }; win reg query 'HKCU\Software\Classes\ombrel' /v 'URL Protocol' >/dev/null 2>&1"
check "scheme icon" test "$(reg_value 'HKCU\Software\Classes\ombrel\DefaultIcon')" = "$win_dir\\ombrel.exe,0"
check "scheme command" test "$(reg_value 'HKCU\Software\Classes\ombrel\shell\open\command')" = "\"$win_dir\\ombrel.exe\" \"%1\""
check "uninstall entry" test "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.ombrel.desktop' DisplayName)" = "Ombrel"

state="$home/AppData/Roaming/app.ombrel.desktop/.window-state.json"
page_log="$OMBREL_WINEPREFIX-page.log"
# start_running: our program (the shell with its scripted page) running from the install folder.
start_running() {
  cp "$running_exe" "$dir/ombrel.exe"
  rm -f "$page_log"
  OMBREL_PAGE_LOG="Z:${page_log//\//\\}" "$wine_run" "$dir/ombrel.exe" >/dev/null 2>&1 &
  running_pid=$!
  for _ in $(seq 1 150); do
    grep -q "navigation .* admitted" "$page_log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
gone() {
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  return 1
}

if [ -n "$running_exe" ]; then
  # 1b. Setup over the running program: it is asked to quit (and saves its window state on the
  # way out), then its exe is replaced. Any other process's quit request is ignored, and a
  # decoy window of the program's class is not what the setup asks.
  rm -f "$state"
  check "the program runs from the install folder" start_running
  win "$probe" broadcast-quit
  sleep 1
  check "a broadcast quit without the key leaves the program running" kill -0 "$running_pid"
  "$wine_run" "$probe" decoy >/dev/null 2>&1 &
  decoy=$!
  sleep 1
  status=0
  win "$setup" /S /SKIPRUNTIME || status=$?
  check "setup over the running program exits 0 ($status)" test "$status" = 0
  check "the running program ended" gone "$running_pid"
  check "... and the decoy is still there" kill -0 "$decoy"
  kill "$decoy" 2>/dev/null || true
  check "its window state was saved on the way out" test -f "$state"
  check "setup replaced the running exe" cmp -s "$exe" "$dir/ombrel.exe"
else
  echo "skipped: setup over a running program (no scripted program built)"
  skipped=$((skipped + 1))
fi

# 1c. A program that does not quit and cannot be replaced: a loud failure, never a silent 0.
cp "$probe" "$dir/ombrel.exe"
"$wine_run" "$dir/ombrel.exe" hold >/dev/null 2>&1 &
holder=$!
sleep 2
status=0
win "$setup" /S /SKIPRUNTIME || status=$?
check "setup over a program it cannot replace ends with 2 ($status)" test "$status" = 2
kill "$holder" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
win "$setup" /S /SKIPRUNTIME
wineserver -w
check "a later setup puts the program back" cmp -s "$exe" "$dir/ombrel.exe"

# 2. /UPDATE over it: the program replaced in place, the user's data untouched.
mkdir -p "$home/AppData/Local/app.ombrel.desktop" "$home/AppData/Roaming/app.ombrel.desktop"
echo data >"$home/AppData/Local/app.ombrel.desktop/keep"
echo '{}' >"$home/AppData/Roaming/app.ombrel.desktop/.window-state.json"
win "$recorder_setup" /UPDATE /S
wineserver -w
check "/UPDATE replaced ombrel.exe" bash -c "! cmp -s '$exe' '$dir/ombrel.exe'"
check "/UPDATE kept the web view's data" test -f "$home/AppData/Local/app.ombrel.desktop/keep"
check "/UPDATE kept the window state" test -f "$home/AppData/Roaming/app.ombrel.desktop/.window-state.json"
check "no restart without /R" test ! -f "$dir/args.txt"

# 3. /R /ARGS: the program starts again with exactly the arguments after /ARGS.
win "$recorder_setup" /S /UPDATE /R /ARGS x
wineserver -w
check "/R /ARGS x started the program with x ($(cat "$dir/args.txt" 2>/dev/null))" \
  test "$(cat "$dir/args.txt" 2>/dev/null)" = "x"
rm -f "$dir/args.txt"
win "$recorder_setup" /P /UPDATE /R /ARGS "ombrel://open?a=1" "/tmp"
wineserver -w
check "/P /UPDATE /R /ARGS passes several arguments ($(cat "$dir/args.txt" 2>/dev/null))" \
  test "$(cat "$dir/args.txt" 2>/dev/null)" = 'ombrel://open?a=1 /tmp'
rm -f "$dir/args.txt"

# 3b. The uninstaller over a program it cannot close: it stops, and a silent caller sees 2.
saved="$OMBREL_WINEPREFIX/saved.exe"
cp "$dir/ombrel.exe" "$saved"
cp "$probe" "$dir/ombrel.exe"
"$wine_run" "$dir/ombrel.exe" hold >/dev/null 2>&1 &
holder=$!
sleep 2
status=0
win "$dir/uninstall.exe" /S || status=$?
check "uninstall.exe /S over a program it cannot close ends with 2 ($status)" test "$status" = 2
check "... and the install stays" test -f "$dir/uninstall.exe" -a -f "$dir/ombrel-uninstall.exe"
check "... registered" test "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.ombrel.desktop' DisplayName)" = "Ombrel"
kill "$holder" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
cp "$saved" "$dir/ombrel.exe"

# 4. The uninstaller over the running program (it runs from a copy in the temporary folder:
# wait for it); the session credential goes with it (an update keeps it).
win "$probe" credential-write session.app.ombrel.desktop
win "$recorder_setup" /UPDATE /S
wineserver -w
check "an update keeps the session credential" \
  win "$probe" credential-exists session.app.ombrel.desktop
rm -f "$dir/args.txt"
if [ -n "$running_exe" ]; then
  check "the program runs before the uninstall" start_running
fi
# A link in the data folder to a folder outside it, and an upgrade mark dated ahead.
outside="$OMBREL_WINEPREFIX/outside"
mkdir -p "$outside" && echo keep >"$outside/precious"
ln -sfn "$outside" "$home/AppData/Local/app.ombrel.desktop/link"
touch -d '+1 day' "$home/AppData/Local/app.ombrel.desktop/.upgrading"
# The page turned start at login on.
"$wine_run" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v app.ombrel.desktop \
  /d "\"Z:${dir//\//\\}\\ombrel.exe\" --at-login" /f >/dev/null 2>&1
check "start at login on before the uninstall" \
  test -n "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' app.ombrel.desktop)"
status=0
win "$dir/uninstall.exe" /S || status=$?
check "uninstall.exe /S exits 0 ($status)" test "$status" = 0
wineserver -w
for _ in $(seq 1 100); do [ -e "$dir" ] || break; sleep 0.2; done
check "program folder removed" test ! -e "$dir"
check "shortcut removed" test ! -e "$link"
check "scheme entries removed" bash -c "! \"$wine_run\" reg query 'HKCU\Software\Classes\ombrel' >/dev/null 2>&1"
check "uninstall entry removed" bash -c "! \"$wine_run\" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.ombrel.desktop' >/dev/null 2>&1"
check "start at login removed" \
  test -z "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' app.ombrel.desktop)"
# Wine (8) cannot remove a link to a folder through the Windows calls (Windows can): it stays,
# alone, with what it points at.
check "user data removed" bash -c "test -z \"\$(find '$home/AppData/Local/app.ombrel.desktop' -mindepth 1 ! -path '*/link' 2>/dev/null)\" -a ! -e '$home/AppData/Roaming/app.ombrel.desktop'"
check "session credential removed" \
  bash -c "! \"$wine_run\" \"$probe\" credential-exists session.app.ombrel.desktop"
check "a future-dated upgrade mark did not keep the data" \
  test ! -e "$home/AppData/Local/app.ombrel.desktop/.upgrading"
check "the link's target outside the data folder stays" test -f "$outside/precious"
if [ -n "$running_exe" ]; then
  check "the running program ended" gone "$running_pid"
fi

echo "$passed passed, $failures failed, $skipped skipped"
[ "$failures" -eq 0 ]
