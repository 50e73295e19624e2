#!/usr/bin/env bash
# Runs a command on a private session bus that can start nothing by itself, with a fresh home:
#   secret-bus.sh keyring CMD...  an unlocked headless gnome-keyring serves the secrets
#   secret-bus.sh none CMD...     no Secret Service at all
#   secret-bus.sh standin-MODE CMD...  the stand-in of secret-standin.py in MODE (stall, prompt,
#                                 dismiss, hidden); OMBREL_STANDIN_LOG names its call log
set -euo pipefail
mode=$1
shift

if [ -z "${OMBREL_SECRET_BUS:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  mkdir -m 700 "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/run"
  rc=0
  OMBREL_SECRET_BUS=1 HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_RUNTIME_DIR="$tmp/run" \
    dbus-run-session --config-file="$tmp/bus.conf" -- "$0" "$mode" "$@" 2> >(grep -v 'fd limit' >&2) ||
    rc=$?
  exit $rc
fi

# Inside the bus.
if [ "$mode" = none ]; then
  exec "$@"
fi
if [ "${mode#standin-}" != "$mode" ]; then
  export OMBREL_STANDIN_LOG=$XDG_RUNTIME_DIR/standin.log
  : >"$OMBREL_STANDIN_LOG"
  /usr/bin/python3 "$(dirname "$0")/secret-standin.py" "${mode#standin-}" "$OMBREL_STANDIN_LOG" &
  standin=$!
  stop_standin() {
    kill "$standin" 2>/dev/null || true
    wait "$standin" 2>/dev/null || true
  }
  trap stop_standin EXIT
  if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "the Secret Service stand-in did not come up" >&2
    exit 1
  fi
  rc=0
  "$@" || rc=$?
  exit $rc
fi
echo -n ombrel-test | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>"$XDG_RUNTIME_DIR/keyring.log" &
keyring=$!
stop_keyring() {
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
}
trap stop_keyring EXIT
if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
  echo "gnome-keyring did not come up:" >&2
  cat "$XDG_RUNTIME_DIR/keyring.log" >&2
  exit 1
fi
rc=0
"$@" || rc=$?
exit $rc
