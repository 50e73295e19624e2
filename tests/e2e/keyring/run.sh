#!/usr/bin/env bash
# End-to-end test of the session commands with a keyring whose unlock prompt stays open (as
# KeePassXC's dialog left up): run.sh EXE ARTEFACT-DIR
# The real program under Xvfb in a private session bus whose Secret Service is the stand-in of
# tests/linux/secret-standin.py; the page and the driver check that the window, the bridge,
# app_quit and SIGTERM all carry on while a store call waits.
set -euo pipefail
exe=$1 art=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-keyring "$art"
e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_E2E_EXE=$exe OMBREL_E2E_ART=$art
export OMBREL_E2E_STANDIN=$e2e_root/tests/linux/secret-standin.py
# The test build's shorter limit for one store call (the program's own is 25 s); check.js reads
# the same value.
export OMBREL_TEST_SESSION_CALL_MS=5000
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
