#!/usr/bin/env bash
# Stand-in through which a test build starts the package tool and the relaunch: records the
# command line in $OMBREL_E2E_RUNS (arguments separated by tabs; "same" when the last one is a
# file holding the package in $OMBREL_E2E_DEB) and ends with the next status of
# $OMBREL_E2E_RUN_STATUS (one a line, used up in order; 0 once none are left).
last=${!#}
same=other
[ -f "$last" ] && cmp -s "$last" "$OMBREL_E2E_DEB" && same=same
( IFS=$'\t'; printf '%s\t%s\n' "$*" "$same" ) >> "$OMBREL_E2E_RUNS"
status=$(head -n1 "$OMBREL_E2E_RUN_STATUS" 2>/dev/null)
sed -i 1d "$OMBREL_E2E_RUN_STATUS" 2>/dev/null
exit "${status:-0}"
