# Sourced by the installer tests under Wine: a check that counts instead of stopping, the
# program run under the test's prefix, and registry values read back.
# Needs: wine_run (scripts/wine-run.sh) set by the caller.
passed=0 failures=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passed=$((passed + 1))
  else
    echo "FAILED: $what"; failures=$((failures + 1))
  fi
}
win() { "$wine_run" "$@"; }
reg_value() {  # reg_value <key> [value]: the data, or nothing
  local out
  if [ $# -eq 2 ]; then out=$(win reg query "$1" /v "$2" 2>/dev/null) || return 0
  else out=$(win reg query "$1" /ve 2>/dev/null) || return 0; fi
  printf '%s\n' "$out" | tr -d '\r' | awk -F'REG_SZ' 'NF > 1 {sub(/^[ \t]+/, "", $2); print $2}'
}
