#!/usr/bin/env bash
# End to end: one instance per session, deep links and saved geometry, with the real program.
#   instance.sh EXE XGEOM ARTEFACT-DIR XCLOSE
set -euo pipefail
exe=$1 xgeom=$2 art=$3 xclose=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_begin ombrel-e2e-instance "$art"
e2e_serve "$here/instance-site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem
export OMBREL_E2E_EXE=$exe OMBREL_E2E_XGEOM=$xgeom OMBREL_E2E_ART=$art OMBREL_E2E_XCLOSE=$xclose
e2e_session "$here/instance-session.sh"
node "$here/instance-check.js" "$art"
