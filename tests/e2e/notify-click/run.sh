#!/usr/bin/env bash
# End-to-end test of clicks on notifications: run.sh EXE NOTIFYD XCLOSE ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with the stand-in notification server
# offering actions and clicking for the user.
set -euo pipefail
exe=$1 notifyd=$2 xclose=$3 art=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-notify-click "$art"
e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_E2E_EXE=$exe OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
