#!/usr/bin/env bash
# The Debian package on this machine, as root: deb_test.sh DEB ARTEFACT-DIR
# lintian, appstreamcli and desktop-file-validate on the package; apt-get install; the installed program under Xvfb
# against the demo site served as the web application host (a hosts entry and a certificate
# the system trusts for the run, both taken away again); a second start with an ombrel: link
# through the package's desktop entry; then apt-get remove --purge, and nothing of ours left.
set -euo pipefail
deb=$(realpath "$1") art=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "deb_test.sh installs a package: run it as root" >&2; exit 1; }
if dpkg-query -W ombrel-desktop >/dev/null 2>&1; then
  echo "ombrel-desktop is installed on this machine already; not touching it" >&2
  exit 1
fi
rm -rf "$art" && mkdir -p "$art"
. "$here/../e2e/lib.sh"
e2e_lock
e2e_work ombrel-deb-test
host=${OMBREL_DEB_TEST_HOST:-ombrel.app}
ca=/usr/local/share/ca-certificates/ombrel-deb-test.crt
cp /etc/hosts "$work/hosts"
finish() {
  # In place: /etc/hosts may be a mount point.
  cat "$work/hosts" > /etc/hosts
  if [ -f "$ca" ]; then
    rm -f "$ca" && update-ca-certificates >/dev/null 2>&1
    # The links it leaves behind (--fresh would remake all of them, far slower).
    find /etc/ssl/certs -maxdepth 1 -lname '*ombrel-deb-test*' -delete
  fi
  if dpkg-query -W ombrel-desktop >/dev/null 2>&1; then
    apt-get remove --purge -y -qq ombrel-desktop >/dev/null 2>&1 || true
  fi
  e2e_finish
}
trap finish EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

# Errors fail it, and so does any hardening tag at any level (the program is built with the
# distribution's hardening flags: fortify, stack protector, PIE, full RELRO, bind-now).
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" > "$art/lintian.txt" 2>&1 \
  || { cat "$art/lintian.txt"; fail "lintian reports errors"; }
cat "$art/lintian.txt"
if grep -E '^[EWIPX]: [^ ]+: hardening-' "$art/lintian.txt"; then
  fail "lintian finds the program built without the hardening flags"
fi
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate --no-net --explain \
  "$work/tree/usr/share/metainfo/app.ombrel.desktop.metainfo.xml" > "$art/appstream.txt" 2>&1 \
  || { cat "$art/appstream.txt"; fail "appstreamcli finds the metainfo invalid"; }
desktop-file-validate "$work/tree/usr/share/applications/app.ombrel.desktop.desktop" \
  || fail "desktop-file-validate finds the desktop entry invalid"
# Docks group the window (class and app_id app.ombrel.desktop) with this entry.
grep -qx 'StartupWMClass=app.ombrel.desktop' \
  "$work/tree/usr/share/applications/app.ombrel.desktop.desktop" \
  || fail "the desktop entry does not name the window's class"
dpkg-deb -I "$deb" > "$art/control.txt"

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "$deb" > "$art/install.txt" 2>&1 \
  || { cat "$art/install.txt"; fail "apt-get install failed"; }
dpkg -L ombrel-desktop > "$art/files.txt"
[ -x /usr/bin/ombrel-desktop ] || fail "/usr/bin/ombrel-desktop is missing"
grep -q OMBREL_PACKAGE_KIND_IS__DEB /usr/bin/ombrel-desktop || fail "no deb packaging marker"
# The root side of updates: root's alone to change, its polkit action naming it.
helper=/usr/libexec/ombrel-desktop/ombrel-install-update
policy=/usr/share/polkit-1/actions/app.ombrel.desktop.install-update.policy
for entry in "$helper:root:root 755" "$(dirname "$helper"):root:root 755" "$policy:root:root 644"; do
  path=${entry%%:*}
  [ "$(stat -c '%U:%G %a' "$path" 2>&1)" = "${entry#*:}" ] \
    || fail "$path is $(stat -c '%U:%G %a' "$path" 2>&1), not ${entry#*:}"
done
xmllint --noout "$policy" || fail "the polkit policy is not well-formed"
grep -q '<action id="app.ombrel.desktop.install-update">' "$policy" || fail "no install-update action"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" \
  || fail "the polkit action does not name $helper"
grep -q '<message xml:lang="ko">' "$policy" || fail "the polkit action has no Korean message"
grep -q '<allow_active>auth_admin</allow_active>' "$policy" || fail "the polkit action does not ask the administrator"
# Its refusals, before anything is written: no version asked (64), no package given (65).
for args in ":64" "1.2.0:65"; do
  status=0
  $helper ${args%:*} < /dev/null > "$art/helper.txt" 2>&1 || status=$?
  [ "$status" = "${args#*:}" ] || { cat "$art/helper.txt"; fail "the helper with '${args%:*}' ended with $status"; }
done
[ ! -e /var/cache/ombrel-desktop ] || fail "the helper left /var/cache/ombrel-desktop behind"

# The demo as the web application host, over HTTPS the system trusts.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host" \
  -addext "subjectAltName=DNS:$host" -keyout "$work/host-key.pem" -out "$work/host-cert.pem" 2>/dev/null
cp "$work/host-cert.pem" "$ca"
update-ca-certificates >/dev/null 2>&1
printf '127.0.0.1 %s\n' "$host" >> /etc/hosts
rm -f "$work/server.ready"
node "$e2e_root/demo/server.js" --cert "$work/host-cert.pem" --key "$work/host-key.pem" \
  --root "$e2e_root/demo/site" --out "$art" --ready "$work/server.ready" &
server_pid=$!
e2e_wait_server

home=$work/home
mkdir -p "$home"
status=0
env HOME="$home" OMBREL_DEB_ART="$art" OMBREL_DEB_HOST="$host" \
  timeout 120 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  echo -n deb | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  /usr/bin/ombrel-desktop > "$OMBREL_DEB_ART/program.log" 2>&1 & pid=$!
  for _ in $(seq 600); do [ -f "$OMBREL_DEB_ART/loaded.json" ] && break; sleep 0.1; done
  [ -f "$OMBREL_DEB_ART/loaded.json" ] || { echo "the page did not report its load" >&2; kill $pid; exit 1; }
  sleep 2  # painted
  import -window root "$OMBREL_DEB_ART/screenshot.png"
  gio mime x-scheme-handler/ombrel > "$OMBREL_DEB_ART/scheme-handler.txt" 2>&1
  # A link as the desktop hands it over: the second start gives it to the first and ends.
  timeout 20 gio open ombrel://deb-test > "$OMBREL_DEB_ART/link.txt" 2>&1
  for _ in $(seq 100); do pgrep -c -f "^/usr/bin/ombrel-desktop ombrel://" >/dev/null || break; sleep 0.1; done
  kill -0 $pid || { echo "the first start ended after the link" >&2; exit 1; }
  curl -sk --resolve "$OMBREL_DEB_HOST:443:127.0.0.1" -X POST --data quit \
    "https://$OMBREL_DEB_HOST/command" >/dev/null || kill $pid
  wait $pid
' || status=$?
[ "$status" = 0 ] || { cat "$art/program.log" 2>/dev/null; fail "the installed program's run ended with status $status"; }
grep -q "\"href\":\"https://$host/chats\"" "$art/loaded.json" || fail "loaded $(cat "$art/loaded.json")"
grep -q "app.ombrel.desktop.desktop" "$art/scheme-handler.txt" \
  || fail "the package's entry does not handle ombrel: links: $(cat "$art/scheme-handler.txt")"
# Packaged: the program wrote no desktop entry of its own.
[ -z "$(ls -A "$work/data/applications" 2>/dev/null)" ] || fail "a desktop entry was written for the user"

apt-get remove --purge -y -qq ombrel-desktop > "$art/remove.txt" 2>&1 \
  || { cat "$art/remove.txt"; fail "apt-get remove --purge failed"; }
! dpkg-query -W ombrel-desktop >/dev/null 2>&1 || fail "the package is still known to dpkg"
! dpkg -L ombrel-desktop >/dev/null 2>&1 || fail "dpkg still lists the package's files"
[ ! -e /usr/bin/ombrel-desktop ] || fail "/usr/bin/ombrel-desktop is still there"
while read -r path; do
  [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is still there"
done < "$art/files.txt"
echo "deb test: lintian, appstreamcli, install, run, link, purge all passed"
