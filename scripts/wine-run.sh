#!/usr/bin/env bash
# Runs a Windows executable under Wine in a prefix of its own (made on first use).
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${OMBREL_WINEPREFIX:-${TMPDIR:-/tmp}/ombrel-wine-$(id -u)}"
if [ ! -f "$WINEPREFIX/.ombrel-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ombrel-ready" ]; then
      wine wineboot --init >/dev/null 2>&1
      # No X server needed: a null graphics driver.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.ombrel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
