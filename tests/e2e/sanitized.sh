#!/usr/bin/env bash
# Runs an end-to-end test of a sanitized build with every report written to a file, and fails
# when any process wrote one: the harnesses judge pages and windows, and a program that stops
# on a report may still have done enough for them.
#   sanitized.sh NAME COMMAND...   (reports in ./sanitizer-reports/NAME)
set -uo pipefail
dir=$PWD/sanitizer-reports/$1
shift
rm -rf "$dir" && mkdir -p "$dir"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:log_path=$dir/asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:log_path=$dir/ubsan"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:log_path=$dir/tsan"
"$@"
status=$?
reports=("$dir"/*)
if [ -e "${reports[0]}" ]; then
  for f in "${reports[@]}"; do
    echo "== sanitizer report: $f" >&2
    cat "$f" >&2
  done
  exit 1
fi
exit "$status"
