#!/usr/bin/env bash
# End-to-end test of the web developer's loop: run.sh EXE XPRESS ARTEFACT-DIR
# A vite dev server on 127.0.0.1:<port> (HTTPS with the run's certificate) is the web app host
# of the test build (OMBREL_TEST_WEBAPP_HOST=localhost:<port>). Its TypeScript page signs in
# with @supabase/supabase-js through authStorage; the program is started again and the page
# gets the session back; the inspector opens on its key; sign-out empties the slot.
set -euo pipefail
exe=$1 xpress=$2 art=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
e2e_begin ombrel-e2e-webdev "$art"
app=$here/vite_app
if [ ! -x "$app/node_modules/.bin/vite" ]; then
  echo "vite is not installed: run scripts/install-npm.sh" >&2
  exit 1
fi
# The page's types, as its developer's editor and CI check them.
(cd "$app" && node_modules/.bin/tsc -p tsconfig.json) >"$art/tsc.txt" 2>&1
echo $? >"$art/tsc-status.txt"

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
echo "$port" >"$art/port.txt"
(cd "$app" && OMBREL_E2E_PORT=$port OMBREL_E2E_CERT_DIR=$work OMBREL_E2E_ART=$art \
  exec node_modules/.bin/vite --config vite.config.mjs) >"$art/vite.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -sk -o /dev/null "https://127.0.0.1:$port/" && break
  sleep 0.1
done

export OMBREL_TEST_CERT=$work/cert.pem OMBREL_TEST_WEBAPP_HOST=localhost:$port
export OMBREL_E2E_EXE=$exe OMBREL_E2E_ART=$art OMBREL_E2E_XPRESS=$xpress
e2e_session "$here/session.sh"
node "$here/check.js" "$art"
