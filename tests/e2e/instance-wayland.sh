#!/usr/bin/env bash
# End to end under a headless Wayland compositor (weston): the window's app_id, a second start
# with an activation token and a link, and a window state that keeps no position there.
#   instance-wayland.sh EXE ARTEFACT-DIR
set -euo pipefail
exe=$1 art=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
e2e_begin ombrel-e2e-wayland "$art"
e2e_serve "$here/instance-site" "$art"
export OMBREL_TEST_CERT=$work/cert.pem OMBREL_E2E_ART=$art OMBREL_E2E_EXE=$exe
dbus-run-session -- bash "$here/instance-wayland-session.sh"
node "$here/instance-wayland-check.js" "$art"
