#!/usr/bin/env bash
# End-to-end test of start at login: run.sh EXE XCLOSE NOTIFYD ARTEFACT-DIR
# The package's desktop entry is a copy of ours whose Exec names the command ombrel-desktop,
# found on PATH as a link to the program under test, under a data folder XDG_DATA_DIRS lists:
# the program takes it for its package, as it would /usr/share/applications.
set -euo pipefail
exe=$1 xclose=$2 notifyd=$3 art=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-login "$art"
e2e_serve "$here/site" "$art"

mkdir -p "$work/share/applications" "$work/bin"
sed 's|^Exec=.*|Exec=ombrel-desktop %u|' "$e2e_root/packaging/linux/app.ombrel.desktop.desktop" \
  >"$work/share/applications/app.ombrel.desktop.desktop"
ln -s "$exe" "$work/bin/ombrel-desktop"

export OMBREL_TEST_CERT=$work/cert.pem XDG_DATA_DIRS=$work/share:/usr/share PATH=$work/bin:$PATH
export OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_ART=$art OMBREL_E2E_PACKAGE=$work/share/applications
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
