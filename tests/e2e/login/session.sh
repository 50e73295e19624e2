#!/usr/bin/env bash
# Inside the private bus and X server: start at login turned on, off and on from the page,
# then the start the session would make from the entry, and a second start that opens it.
set -uo pipefail
art=$OMBREL_E2E_ART xclose=$OMBREL_E2E_XCLOSE package=$OMBREL_E2E_PACKAGE
entry=$XDG_CONFIG_HOME/autostart/app.ombrel.desktop.desktop
. "$(dirname "$0")/../lib.sh"
result() { echo "$1" >"$art/$2"; }
wait_exit() {  # PID -> its status in $status
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { e2e_log "still running"; kill -9 "$1"; }
  wait "$1"; status=$?
}
# Clicks "Ombrel 열기" in the menu the newest setup icon exports (dbusmenu), as a StatusNotifier
# host does for a click on it; the host stand-in recorded the icon's bus name and path.
tray_show() {
  local item name path menu layout id
  item=$(grep -o '"item":"[^"]*ombrel_main_1"' "$art/tray.jsonl" | tail -1 | cut -d'"' -f4)
  name=${item%%/*} path=/${item#*/}
  menu=$(gdbus call --session --dest "$name" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    grep -o "'/[^']*'" | tr -d "'")
  echo "item $name $path menu $menu"
  layout=$(gdbus call --session --dest "$name" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') || return 1
  echo "$layout"
  id=$(grep -o "([0-9]*, {[^}]*'label': <'Ombrel 열기'>" <<<"$layout" | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] || return 1
  gdbus call --session --dest "$name" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event "$id" clicked '<0>' 0
}
step() {  # COMMAND REPORT: the page does COMMAND and reports REPORT.json
  command "$1"
  wait_for "$art/$2.json" 20
}

# A StatusNotifier host, so that the tray icons export their menus on the bus.
"$OMBREL_E2E_NOTIFYD" "$art/notifications.jsonl" "$art/notifyd.ready" "$art/tray.jsonl" &
wait_for "$art/notifyd.ready" 10

# 1. A start as the user makes it: the page turns start at login on, off, on.
ombrel-desktop >"$art/first.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60 || exit 1
cp "$art/loaded.json" "$art/loaded-first.json"
step on on1
cp "$entry" "$art/entry.desktop" 2>/dev/null
stat -c %a "$entry" >"$art/entry-mode.txt" 2>&1
ls -a "$(dirname "$entry")" >"$art/autostart-folder.txt" 2>&1
step off off
[ -e "$entry" ] && result present entry-after-off.txt || result absent entry-after-off.txt
# As a run from a build tree sees it: no package entry under XDG_DATA_DIRS.
mv "$package/app.ombrel.desktop.desktop" "$package/moved"
step on unpackaged
[ -e "$entry" ] && result present entry-unpackaged.txt || result absent entry-unpackaged.txt
mv "$package/moved" "$package/app.ombrel.desktop.desktop"
step on on2
command quit
wait_exit $pid
result $status first-exit.txt

# 2. The login: the session runs the entry's Exec line. The page loads, the window stays
# unmapped, whatever the saved state says.
rm -f "$art/loaded.json"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
result "$exec_line" exec-line.txt
$exec_line >"$art/login.log" 2>&1 &
pid=$!
wait_for "$art/loaded.json" 60
cp "$art/loaded.json" "$art/loaded-login.json" 2>/dev/null
sleep 1
result "$("$xclose" state Ombrel)" login-state.txt

# 3. The user opens it from the tray: the setup icon's "Ombrel 열기", clicked through its
# exported menu as a StatusNotifier host would.
tray_show >"$art/tray-show.txt" 2>&1
result $? tray-show-status.txt
sleep 1
result "$("$xclose" state Ombrel)" tray-opened-state.txt
step visible tray-opened
# Closed again, a second start (as a launcher's) shows the same page, not a new one.
"$xclose" close Ombrel
sleep 1
result "$("$xclose" state Ombrel)" closed-state.txt
ombrel-desktop >"$art/second.log" 2>&1
result $? second-status.txt
sleep 1
result "$("$xclose" state Ombrel)" opened-state.txt
step visible opened
command quit
wait_exit $pid
result $status login-exit.txt
