#!/usr/bin/env bash
# The release run inside its own mount, PID and network namespaces (started by
# ../release_test.sh, as root, as the namespaces' first process: whatever it starts ends with it).
#   inside.sh WORK ART HOST OLD-DEB OLD-VERSION NEW-VERSION
# WORK holds the signed release, the manifest and the host's certificate; ART gets the logs.
set -euo pipefail
work=$1 art=$2 host=$3 old_deb=$4 old_version=$5 new_version=$6
here=$(cd "$(dirname "$0")" && pwd)
user=ombrel-canopy
fail() { echo "release test: $*" >&2; exit 1; }
log() { echo "release test: $*"; }
# Polls CONDITION (a shell command) every 0.1 s for at most SECONDS.
wait_until() {  # SECONDS WHAT CONDITION...
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  fail "timed out after ${seconds}s waiting for $what"
}
finish() {
  local status=$?
  # The package goes whatever happened; the rest dies with the namespaces.
  if dpkg-query -W ombrel-desktop >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 purge -y -qq ombrel-desktop >>"$art/purge.txt" 2>&1 || true
  fi
  exit "$status"
}
trap finish EXIT

# Temporary folders of the run's own (the X server's lock and sockets, whatever a killed
# process leaves): only the work folder is carried over from the machine's /tmp.
mount --bind "$work" /var/tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$work"
mount --move /var/tmp "$work"
mount -t tmpfs -o mode=1777 tmpfs /var/tmp

# Loopback only, and the web app host on it. A second loopback address: with 127.0.0.1 alone,
# getaddrinfo's AI_ADDRCONFIG (the web view's resolver asks for it) finds no IPv4 configured
# and resolves nothing.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
cp /etc/hosts "$work/hosts"
printf '127.0.0.1 %s\n' "$host" >>"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
# The host's certificate trusted by the system's own store (the web view and libcurl read it).
cat /etc/ssl/certs/ca-certificates.crt "$work/host-cert.pem" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

# The run's user, known only inside: private copies of the account files.
uid=64100
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
for f in passwd group shadow; do cp -p "/etc/$f" "$work/$f"; done
home=$work/home
printf '%s:x:%s:%s:Ombrel release run:%s:/bin/bash\n' "$user" "$uid" "$uid" "$home" >>"$work/passwd"
printf '%s:x:%s:\n' "$user" "$uid" >>"$work/group"
printf '%s:!:19000:0:99999:7:::\n' "$user" >>"$work/shadow"
for f in passwd group shadow; do mount --bind "$work/$f" "/etc/$f"; done
mkdir -p "$home" "$work/user-tmp" "$art/session"
mkdir -m 700 "$work/runtime"
chown "$uid:$uid" "$home" "$work/runtime" "$work/user-tmp" "$art/session"
chmod 711 "$work"

# The update server.
mkdir -p "$work/nginx"
sed -e "s|@WORK@|$work|g" -e "s|@ART@|$art|g" -e "s|@HOST@|$host|g" "$here/nginx.conf.in" \
  >"$work/nginx/nginx.conf"
touch "$art/reports.log" && chmod 644 "$art/reports.log"
chmod -R a+rX "$work/site"
nginx -e "$art/nginx-error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
served() { curl -sf -o /dev/null "https://$host/chats"; }
wait_until 20 "nginx to answer on https://$host/chats" served
log "nginx is up; installing $old_version"

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "$old_deb" >"$art/install-old.txt" 2>&1 \
  || { cat "$art/install-old.txt"; fail "apt-get install of $old_version failed"; }
installed_version() { dpkg-query -W -f '${Version}' ombrel-desktop 2>/dev/null; }
[ "$(installed_version)" = "$old_version" ] || fail "dpkg has $(installed_version), not $old_version"

# A system bus of our own, polkitd on it, and the only rule it has: yes to the install, by the
# installed package's own polkit actions when it ships any.
actions=$(dpkg -L ombrel-desktop | grep '^/usr/share/polkit-1/actions/.*\.policy$' \
  | xargs -r grep -ho '<action id="[^"]*"' | sed 's/<action id=\("[^"]*"\)/\1/' | paste -sd, || true)
echo "[$actions]" >"$art/install-actions.txt"
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d
sed -e "s/@USER@/$user/" -e "s/@ACTIONS@/[$actions]/" "$here/consent.rules.in" \
  >/etc/polkit-1/rules.d/50-ombrel-release-test.rules
chmod 644 /etc/polkit-1/rules.d/50-ombrel-release-test.rules
dbus-daemon --config-file="$here/system-bus.conf" --nofork --nopidfile >"$art/system-bus.log" 2>&1 &
wait_until 10 "the system bus" test -S /run/dbus/system_bus_socket
/usr/lib/polkit-1/polkitd >"$art/polkitd.log" 2>&1 &
polkit_owned() {
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.PolicyKit1 2>/dev/null | grep -q true
}
wait_until 20 "polkitd on the system bus" polkit_owned
log "the system bus and polkitd are up; the installed program starts"

# The user's session: Xvfb, a session bus, an unlocked keyring; the program started as the
# desktop would. The session ends only once the program that came back has quit.
started=$(date +%s%3N)
status=0
setpriv --reuid "$uid" --regid "$uid" --init-groups --reset-env \
  env HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin \
    XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" TMPDIR="$work/user-tmp" \
    OMBREL_RELEASE_ART="$art" \
  timeout 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash "$here/session.sh" || status=$?
log "the session ended with status $status after $(($(date +%s%3N) - started)) ms"
# Whatever of the user's is left (a program that kept installing), by its id.
for pid in $(pgrep -u "$uid"); do kill -9 "$pid" 2>/dev/null || true; done
echo "$status" >"$art/session-status.txt"

# The reports, one query string a line.
python3 - "$art" <<'PY'
import json, sys, urllib.parse
art = sys.argv[1]
reports = []
for line in open(art + "/reports.log"):
    path, _, query = line.strip().partition("?")
    reports.append({"name": path.rsplit("/", 1)[-1], "body": json.loads(urllib.parse.unquote(query))})
json.dump(reports, open(art + "/reports.json", "w"), indent=1)
PY
[ "$status" = 0 ] || { head -c 3000 "$art/reports.json"; echo; fail "the user's session failed"; }
node "$here/check.js" "$art" "$old_version" "$new_version" || fail "the run's reports are wrong"
[ "$(installed_version)" = "$new_version" ] || fail "dpkg has $(installed_version), not $new_version"
asks=$(grep -c "asked: " "$art/polkitd.log" || true)
[ "$asks" = 1 ] || fail "polkit was asked $asks times for the administrator's consent, not once"
asked_for=$(sed -n 's/.*asked: \([^ ]*\) program=\([^ ]*\).*/\1 for \2/p' "$art/polkitd.log")
downloads=$(grep -c "GET /releases/.*\.deb HTTP" "$art/nginx-access.log" || true)
[ "$downloads" = 1 ] || fail "the package was fetched $downloads times, not once"
# What the program leaves in its temporary folder after an install: nothing.
[ -z "$(ls -A "$work/user-tmp")" ] || fail "left in the user's temporary folder: $(ls -A "$work/user-tmp")"

# Purged, and nothing of the package left.
dpkg -L ombrel-desktop >"$art/files.txt"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 purge -y -qq ombrel-desktop >"$art/purge.txt" 2>&1 \
  || { cat "$art/purge.txt"; fail "apt-get purge failed"; }
! dpkg-query -W ombrel-desktop >/dev/null 2>&1 || fail "the package is still known to dpkg"
while read -r path; do
  [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is still there"
done <"$art/files.txt"
log "installed $old_version, updated to $new_version through pkexec ($asked_for) and apt-get, purged"
