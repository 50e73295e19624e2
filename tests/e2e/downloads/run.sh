#!/usr/bin/env bash
# End-to-end test of downloads and zoom: run.sh EXE NOTIFYD XPRESS XCLOSE ARTEFACT-DIR
# The real program under Xvfb in a private session bus with a stand-in notification server,
# saving into a test downloads folder that already holds a "report.pdf".
set -euo pipefail
exe=$1 notifyd=$2 xpress=$3 xclose=$4 art=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-downloads "$art"
# "../../x" from the folder would be $work/home/x.
folder=$work/home/user/Downloads
mkdir -p "$folder" "$work/data" "$work/config"
printf 'existing\n' >"$folder/report.pdf"

e2e_serve "$here/site" "$art"

export OMBREL_TEST_CERT=$work/cert.pem OMBREL_TEST_DOWNLOAD_DIR=$folder
# Back-end hosts (the test build's back-end domain is "localhost"), served by the test server.
export OMBREL_TEST_TRUSTED_HOSTS="attacker.localhost proj.localhost"
export OMBREL_E2E_EXE=$exe OMBREL_E2E_NOTIFYD=$notifyd OMBREL_E2E_XPRESS=$xpress
export OMBREL_E2E_XCLOSE=$xclose OMBREL_E2E_ART=$art
e2e_session "$here/session.sh"
node "$here/check.js" "$art" "$work/home"
