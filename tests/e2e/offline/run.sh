#!/usr/bin/env bash
# End-to-end test of a start without the web app: run.sh EXE ARTEFACT-DIR
# The real program under Xvfb, started while nothing listens at the web app's address (the
# offline page, then the app once the server is up), after a later outage that the network's
# return ends, and against a server whose certificate it does not trust (the engine's error).
set -euo pipefail
exe=$1 art=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-offline "$art"
"$e2e_root/demo/make-cert.sh" "$work/stranger"  # a certificate the program does not trust

export OMBREL_TEST_CERT=$work/cert.pem
# The test build's retries at a quarter of the program's times (0.5, 1, 2, 4, 7.5 s, ...), each
# failed load written to a log the driver waits on; check.js scales its bounds the same way.
export OMBREL_TEST_RETRY_DIVISOR=4
export OMBREL_E2E_EXE=$exe OMBREL_E2E_ART=$art OMBREL_E2E_WORK=$work OMBREL_E2E_SITE=$here/site
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
