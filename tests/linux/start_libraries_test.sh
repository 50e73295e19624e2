#!/usr/bin/env bash
# The libraries the program loads at first use must not be linked: linked, they are mapped,
# relocated and initialised at every start, before the first page.
#   start_libraries_test.sh PROGRAM
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $1" >&2; exit 1; }
status=0
for lib in libcurl libzip libsodium libsecret; do
  if grep -q "^$lib" <<<"$needed"; then
    echo "$1 links $lib, which it loads at first use" >&2
    status=1
  fi
done
exit $status
