#!/usr/bin/env bash
# End-to-end test of the unread badge and the attention request:
#   run.sh EXE NOTIFYD LAUNCHERD XCLOSE XFOCUS ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with a StatusNotifier host (the
# notification stand-in's), a listener that records the launcher counts and the tray titles,
# and the window's WM_HINTS read through Xlib.
set -euo pipefail
exe=$1 notifyd=$2 launcherd=$3 xclose=$4 xfocus=$5 art=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-attention "$art"
e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_E2E_EXE=$exe OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_LAUNCHERD=$launcherd
export OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_XFOCUS=$xfocus OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
