#!/usr/bin/env bash
# Update benchmarks on a 256 MiB package, N repetitions, ours and the tools taking turns:
#   1. signature check of the package in memory (as the download holds it) vs minisign -V;
#   2. download alone from a loopback HTTPS server that streams the package: the updater's
#      download up to its Finished event vs curl to a file;
#   3. download + signature check: the updater's whole path vs curl to a file then minisign -V;
# with the client's CPU time (user + system) beside the wall time, and the updater's peak
# memory against 1.1 x package + the idle program; and the updater's download with the
# package buffer on huge pages and on small ones (transparent huge pages off for the process),
# each a fresh process, the two taking turns first. Each ratio is the tools' time over ours
# within one repetition (> 1: we are faster): median (min-max) over the repetitions.
# Usage: bench/updater/run.sh [N=5]   (after: cmake --build --preset linux --target
#        bench_updater_verify bench_updater_download)
set -euo pipefail
n=${1:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/build/linux
work=$(mktemp -d /tmp/ombrel-bench-updater.XXXXXX)
server_pid=
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
exec 8>/tmp/ombrel-e2e.lock
flock 8

# "median (min-max)" of the numbers on standard input.
spread() { sort -g | awk '{a[NR]=$1} END {printf "%.3g (%.3g-%.3g)", a[int((NR+1)/2)], a[1], a[NR]}'; }
# Runs a command quietly; prints "wall cpu" in seconds, cpu = user + system of its processes.
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "bench: $* failed" >&2; exit 1; }
  awk '{printf "%s %.3f\n", $1, $2 + $3}' <<<"$t"
}
column() { awk -v c="$1" '{print $c}' "$2"; }
"$root/demo/make-cert.sh" "$work" >/dev/null
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((256 * 1024 * 1024 - 2)) /dev/urandom; } > "$work/pkg.exe"
minisign -S -s "$work/key.key" -m "$work/pkg.exe" -x "$work/pkg.exe.sig" -t "version:1.2.0" >/dev/null
size=$(stat -c %s "$work/pkg.exe")
check() { minisign -Vq -p "$work/key.pub" -m "$1" -x "$work/pkg.exe.sig"; }

: > "$work/verify_ours" ; : > "$work/verify_minisign"
for _ in $(seq "$n"); do
  "$bin/bench/bench_updater_verify" "$work/pkg.exe" "$work/pkg.exe.sig" "$work/key.pub" 1.2.0 \
    >> "$work/verify_ours"
  timed check "$work/pkg.exe" >> "$work/verify_minisign"
done

node "$root/tests/e2e/updater/server.js" --cert "$work/cert.pem" --key "$work/key.pem" \
  --page "$0" --package "$work/pkg.exe" --signature "$(base64 -w0 < "$work/pkg.exe.sig")" \
  --out "$work" --ready "$work/ready" --release 1.2.0 &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/ready" ] && break; sleep 0.1; done
fetch() { curl -sf --cacert "$work/cert.pem" -o "$work/got.exe" https://localhost/pkg/full; }
fetch_check() { fetch && check "$work/got.exe"; }

: > "$work/ours" ; : > "$work/curl" ; : > "$work/curl_minisign" ; : > "$work/ours_small"
# download, its cpu, download + check, its cpu, bytes, idle KiB, peak KiB, huge pages asked,
# system cpu of the download, KiB on huge pages at its end
ours() {
  "$bin/bench/bench_updater_download" https://localhost/desktop/linux/x86_64/bench \
    "$(base64 -w0 < "$work/key.pub")" "$work/cert.pem" "$@" |
    awk '{print $2, $4, $6, $8, $10, $12, $14, $16, $18, $20}'
}
for i in $(seq "$n"); do
  if [ $((i % 2)) = 1 ]; then
    ours >> "$work/ours"; ours small >> "$work/ours_small"
  else
    ours small >> "$work/ours_small"; ours >> "$work/ours"
  fi
  timed fetch >> "$work/curl"
  rm -f "$work/got.exe"
  timed fetch_check >> "$work/curl_minisign"
  rm -f "$work/got.exe"
done

# Ratios within one repetition: the tools' wall time over ours.
per_run() { paste -d' ' "$1" "$2" | awk -v a="$3" -v b="$4" '{print $a / $b}'; }
echo "updater benchmark, 256 MiB package, $n repetitions: median (min-max)"
echo "signature check: ours $(spread < "$work/verify_ours") s," \
  "minisign -V $(column 1 "$work/verify_minisign" | spread) s" \
  "(cpu $(column 2 "$work/verify_minisign" | spread) s)"
echo "  ratio minisign/ours $(per_run "$work/verify_minisign" "$work/verify_ours" 1 3 | spread)" \
  "(goal >= 1.0)"
echo "download alone: ours $(column 1 "$work/ours" | spread) s" \
  "(cpu $(column 2 "$work/ours" | spread) s), curl $(column 1 "$work/curl" | spread) s" \
  "(cpu $(column 2 "$work/curl" | spread) s)"
echo "  ratio curl/ours $(per_run "$work/curl" "$work/ours" 1 3 | spread) (reported; no goal)"
echo "download + check: ours $(column 3 "$work/ours" | spread) s" \
  "(cpu $(column 4 "$work/ours" | spread) s), curl + minisign -V" \
  "$(column 1 "$work/curl_minisign" | spread) s (cpu $(column 2 "$work/curl_minisign" | spread) s)"
echo "  ratio (curl + minisign)/ours $(per_run "$work/curl_minisign" "$work/ours" 1 5 | spread)" \
  "(goal >= 0.95)"
idle=$(column 6 "$work/ours" | sort -g | tail -1)
echo "peak memory: $(column 7 "$work/ours" | sort -g | tail -1) KiB at most;" \
  "goal <= 1.1 x package + idle = $(( size * 11 / 10 / 1024 + idle )) KiB"
echo "huge pages on the buffer: $(column 8 "$work/ours" | sort -u | tr '\n' ' ')(1 = yes)"
echo "package buffer pages, download alone, repetition by repetition (fresh processes):"
paste -d' ' "$work/ours" "$work/ours_small" | awk '{printf "  %d: huge pages %.3f s (sys %.3f s, %d MiB on huge pages), small pages %.3f s (sys %.3f s, %d MiB)\n", NR, $1, $9, $10 / 1024, $11, $19, $20 / 1024}'
echo "  huge $(column 1 "$work/ours" | spread) s (sys $(column 9 "$work/ours" | spread) s)," \
  "small $(column 1 "$work/ours_small" | spread) s (sys $(column 9 "$work/ours_small" | spread) s);" \
  "ratio small/huge $(per_run "$work/ours_small" "$work/ours" 1 11 | spread) (> 1: huge pages faster)"
