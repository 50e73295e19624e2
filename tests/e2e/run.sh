#!/usr/bin/env bash
# End-to-end test of the real program: run.sh EXE XCLOSE ARTEFACT-DIR
# Starts the local HTTPS test server, a stand-in default browser (through XDG, so the real GIO
# path is used) and the program under Xvfb in a private session bus with an unlocked keyring,
# then checks what the pages and the window did.
set -euo pipefail
exe=$1 xclose=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_begin ombrel-e2e "$art"
e2e_browser http https mailto
e2e_serve "$here/site" "$art" --key-file "$work/key.txt"

export OMBREL_TEST_CERT=$work/cert.pem OMBREL_E2E_OPENED=$art/opened.txt
export OMBREL_TEST_KEY_FILE=$work/key.txt
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
