#!/usr/bin/env bash
# Runs a Windows executable under Wine in a prefix of its own (made on first use). Windows are
# not drawn (Wine's null graphics driver) unless OMBREL_WINE_X11=1, which uses a prefix with
# the X11 driver on $DISPLAY.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${OMBREL_WINE_X11:-0}" = 1 ]; then
  export WINEPREFIX="${OMBREL_WINEPREFIX:-${TMPDIR:-/tmp}/ombrel-wine-x11-$(id -u)}"
else
  export WINEPREFIX="${OMBREL_WINEPREFIX:-${TMPDIR:-/tmp}/ombrel-wine-$(id -u)}"
fi
if [ ! -f "$WINEPREFIX/.ombrel-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ombrel-ready" ]; then
      wine wineboot --init >/dev/null 2>&1
      if [ "${OMBREL_WINE_X11:-0}" != 1 ]; then
        # No X server needed: a null graphics driver.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      fi
      wineserver -w
      touch "$WINEPREFIX/.ombrel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
