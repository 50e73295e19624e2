#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each from its seed corpus; any crash or report fails.
#   scripts/fuzz.sh [SECONDS per target, default 120] [--smoke]
# OMBREL_FUZZ_TARGETS="a_fuzz b_fuzz" runs only those targets.
# A long run keeps what it finds in build/fuzz/corpus-<target>. --smoke (scripts/test.sh) starts
# every target from a temporary copy of its seeds, so neither the tree nor those corpora change.
# Builds them with the preset fuzz (build/fuzz); CMAKE_BUILD_PARALLEL_LEVEL caps its jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
smoke=0
[ "${2:-}" = --smoke ] && smoke=1
bash scripts/install-deps.sh

# The fuzz preset links every target against the project's own libraries (tests/fuzz/CMakeLists.txt).
out=build/fuzz
export CCACHE_NOHASHDIR=1  # the other presets' folders share its cache hits
cmake --preset fuzz >/dev/null

targets=()
for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
[ -n "${OMBREL_FUZZ_TARGETS:-}" ] && read -ra targets <<<"$OMBREL_FUZZ_TARGETS"
cmake --build --preset fuzz --target "${targets[@]}"

tmp=$(mktemp -d /tmp/ombrel-fuzz.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
for target in "${targets[@]}"; do
  if [ "$smoke" = 1 ]; then
    corpus=$tmp/corpus-$target
  else
    corpus=$out/corpus-$target
  fi
  mkdir -p "$corpus"
  cp tests/fuzz/seeds/"$target"/* "$corpus/"
  echo "fuzz.sh: $target for ${seconds}s"
  max_len=65536
  [ "$target" = service_args_fuzz ] && max_len=4096  # page arguments are short
  "$out/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$target-" "$corpus" 2>"$tmp/$target.log" || {
    tail -n 60 "$tmp/$target.log" >&2
    echo "fuzz.sh: $target failed; the input is $out/$target-*" >&2
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$tmp/$target.log" || true
done
