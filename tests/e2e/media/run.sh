#!/usr/bin/env bash
# End-to-end test of calls and permission requests: run.sh EXE XCLOSE ARTEFACT-DIR
# The real program under Xvfb in a private session bus, with stand-in capture devices and the
# test build's fixed answer to every permission prompt.
set -euo pipefail
exe=$1 xclose=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-media "$art"
e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_TEST_MOCK_CAPTURE=1 OMBREL_TEST_PERMISSION_ANSWER=allow
export OMBREL_TEST_PERMISSION_LOG=$art/prompts.txt
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
