#!/usr/bin/env bash
# End-to-end test of notifications and link opening: run.sh EXE NOTIFYD ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with a stand-in notification server on
# that bus and a stand-in default browser (through XDG, so the real GIO path is used).
set -euo pipefail
exe=$1 notifyd=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-notify "$art"
e2e_browser http https mailto ftp
touch "$art/opened.txt"
e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem OMBREL_E2E_OPENED=$art/opened.txt
export BROWSER=$here/../record-open.sh
export OMBREL_E2E_EXE=$exe OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
