#!/usr/bin/env bash
# Stand-in through which a test build starts the package tool and the relaunch: records the
# command line in $OMBREL_E2E_RUNS (arguments separated by tabs; then "same" when the
# standard input was the install helper's framing of the package in $OMBREL_E2E_DEB, else
# "other") and ends with the next status of $OMBREL_E2E_RUN_STATUS (one a line, used up in
# order; 0 once none are left).
same=other
if [ "$1" = /usr/bin/pkexec ]; then
  input=$(mktemp "${OMBREL_E2E_RUNS}.input.XXXXXX")
  cat > "$input"
  size=$(stat -c %s "$OMBREL_E2E_DEB")
  # "ombrel-update/1\n", the signature's length and text, the package's length, the package.
  [ "$(head -c 16 "$input")" = "ombrel-update/1" ] \
    && tail -c "$size" "$input" | cmp -s - "$OMBREL_E2E_DEB" && same=same
  rm -f "$input"
fi
( IFS=$'\t'; printf '%s\t%s\n' "$*" "$same" ) >> "$OMBREL_E2E_RUNS"
status=$(head -n1 "$OMBREL_E2E_RUN_STATUS" 2>/dev/null)
sed -i 1d "$OMBREL_E2E_RUN_STATUS" 2>/dev/null
exit "${status:-0}"
