#!/usr/bin/env bash
# Update benchmarks (medians of N runs):
#   1. signature check of a 256 MiB package: our Verify over the package in memory (as the
#      download holds it) vs minisign -V;
#   2. download of it from a loopback HTTPS server: the updater's path vs curl -o /dev/null,
#      with the updater's peak memory against 1.1 x package + the idle program.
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

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc; }

"$root/demo/make-cert.sh" "$work" >/dev/null
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
{ printf 'MZ'; head -c $((256 * 1024 * 1024 - 2)) /dev/urandom; } > "$work/pkg.exe"
minisign -S -s "$work/key.key" -m "$work/pkg.exe" -x "$work/pkg.exe.sig" -t "version:1.2.0" >/dev/null
size=$(stat -c %s "$work/pkg.exe")

ours=$(for _ in $(seq "$n"); do "$bin/bench/bench_updater_verify" "$work/pkg.exe" \
  "$work/pkg.exe.sig" "$work/key.pub" 1.2.0; done | median)
theirs=$(for _ in $(seq "$n"); do timed minisign -V -p "$work/key.pub" -m "$work/pkg.exe" \
  -x "$work/pkg.exe.sig"; done | median)
echo "verify 256 MiB: ours ${ours}s, minisign ${theirs}s, throughput ratio $(echo "scale=2; $theirs / $ours" | bc) (goal >= 0.9)"

node "$root/tests/e2e/updater/server.js" --cert "$work/cert.pem" --key "$work/key.pem" \
  --page "$0" --package "$work/pkg.exe" --signature "$(base64 -w0 < "$work/pkg.exe.sig")" \
  --out "$work" --ready "$work/ready" &
server_pid=$!
for _ in $(seq 50); do [ -f "$work/ready" ] && break; sleep 0.1; done
curl_t=$(for _ in $(seq "$n"); do timed curl -s --cacert "$work/cert.pem" -o /dev/null \
  https://localhost/pkg/full; done | median)
: > "$work/ours.txt"
for _ in $(seq "$n"); do
  "$bin/bench/bench_updater_download" https://localhost/desktop/linux/x86_64/1.1.0 \
    "$(base64 -w0 < "$work/key.pub")" "$work/cert.pem" >> "$work/ours.txt"
done
ours_t=$(awk '{print $2}' "$work/ours.txt" | median)
peak=$(awk '{print $8}' "$work/ours.txt" | median)
idle=$(awk '{print $6}' "$work/ours.txt" | median)
echo "download 256 MiB: ours ${ours_t}s (download + signature check), curl ${curl_t}s, throughput ratio $(echo "scale=2; $curl_t / $ours_t" | bc) (goal >= 0.9)"
echo "peak memory: ${peak} KiB; goal <= 1.1 x package + idle = $(( size * 11 / 10 / 1024 + idle )) KiB"
