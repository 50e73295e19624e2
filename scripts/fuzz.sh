#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each from its seed corpus; any crash or report fails.
#   scripts/fuzz.sh [SECONDS per target, default 120] [--smoke]
# OMBREL_FUZZ_TARGETS="a_fuzz b_fuzz" runs only those targets.
# A long run keeps what it finds in build/fuzz/corpus-<target>. --smoke (scripts/test.sh) starts
# every target from a temporary copy of its seeds, so neither the tree nor those corpora change.
# Needs the generated sources of build/linux (or OMBREL_FUZZ_GENERATED=build/<preset>).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
smoke=0
[ "${2:-}" = --smoke ] && smoke=1
bash scripts/install-deps.sh

out=build/fuzz
gen=${OMBREL_FUZZ_GENERATED:-build/linux}
[ -f "$gen/generated/runtime/page_js.cpp" ] ||
  { echo "fuzz.sh: $gen has no generated sources; build that preset first" >&2; exit 1; }
mkdir -p "$out"

cxx=(clang++-16)
command -v ccache >/dev/null && cxx=(env CCACHE_BASEDIR="$PWD" ccache clang++-16)
# clang 16 (the first here to handle std::expected's conditionally trivial members) still
# advertises an older concepts level, which hides <expected>: state the level it has.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
       -I. -I"$gen/generated")

bridge=(runtime/wire.cpp runtime/bridge_calls.cpp runtime/bridge_events.cpp
        runtime/bridge_channels.cpp runtime/bridge_resources.cpp runtime/args.cpp base/url.cpp
        platform/http.cpp platform/thread_check.cpp base/http_syntax.cpp base/idna_libidn2.cpp
        -lidn2)
# The session commands and what they stand on.
session=(src/lib/session_commands.cpp src/lib/session_lane.cpp src/lib/session_store.cpp
         src/lib/secure_zero.cpp)
updater=(services/updater/manifest.cpp services/updater/verify.cpp services/updater/install.cpp
         services/updater/install_archive.cpp services/updater/install_windows.cpp
         services/updater/update_folder.cpp
         services/updater/install_deb.cpp services/updater/deb_check.cpp
         ${session[@]} runtime/args.cpp
         base/url.cpp base/semver.cpp base/rfc3339.cpp base/base64.cpp base/utf.cpp platform/http.cpp
         base/http_syntax.cpp base/lines.cpp
         platform/thread.cpp platform/linux/zip_library.cpp platform/linux/shared_library.cpp
         base/idna_libidn2.cpp base/os_random_linux.cpp -lidn2 -lsodium)

# Each target with only the sources it needs.
sources() {
  case $1 in
    ipc_request_fuzz | message_fuzz) echo "${bridge[@]}" ;;
    handoff_fuzz) echo services/single_instance/handoff.cpp base/utf.cpp ;;
    geometry_fuzz) echo services/window_state/geometry.cpp ;;
    download_name_fuzz) echo platform/download_names.cpp ;;
    updater_manifest_fuzz | updater_minisign_fuzz | updater_archive_fuzz | updater_frame_fuzz)
      echo "${updater[@]}"
      ;;
    package_version_fuzz)
      echo $(pkg-config --cflags libmsi-1.0) release/package_version.cpp "${updater[@]}" \
        -larchive $(pkg-config --libs libmsi-1.0)
      ;;
    updater_http_fuzz)
      echo services/updater/updater.cpp services/updater/environment.cpp config/package_kind.cpp \
        config/packaging_marker.cpp \
        services/updater/package_buffer.cpp platform/linux/page_memory.cpp "${updater[@]}"
      ;;
    service_args_fuzz)
      echo services/notification/notification.cpp services/opener/opener.cpp \
        ${session[@]} runtime/args.cpp \
        src/lib/main_window.cpp src/lib/core_paths.cpp platform/centring.cpp base/url.cpp \
        base/glob.cpp base/utf.cpp base/idna_libidn2.cpp base/rate_gate.cpp runtime/open_external.cpp \
        runtime/serial_queue.cpp \
        "$gen/generated/runtime/page_js.cpp" "$gen/generated/services/notification/page_js.cpp" \
        "$gen/generated/services/opener/page_js.cpp" -lidn2
      ;;
    page_commands_fuzz)
      echo src/lib/window_commands.cpp platform/fake/desktop.cpp platform/thread_check.cpp \
        services/window_state/window_state.cpp services/window_state/geometry.cpp \
        ${session[@]} runtime/args.cpp \
        platform/linux/files.cpp
      ;;
    *) echo "fuzz.sh: no sources listed for $1" >&2; return 1 ;;
  esac
}

targets=()
for f in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
[ -n "${OMBREL_FUZZ_TARGETS:-}" ] && read -ra targets <<<"$OMBREL_FUZZ_TARGETS"

# One object per source (ccache caches only single-source compiles), each compiled once a run.
declare -A built=()
for target in "${targets[@]}"; do
  objects=() libs=() cflags=()
  for src in "tests/fuzz/$target.cpp" $(sources "$target"); do
    case $src in
      -l*) libs+=("$src"); continue ;;
      -I* | -pthread) cflags+=("$src"); continue ;;  # a library's headers, for what follows
    esac
    obj=$out/obj/${src%.cpp}.o
    if [ -z "${built[$obj]:-}" ]; then
      mkdir -p "$(dirname "$obj")"
      "${cxx[@]}" "${flags[@]}" "${cflags[@]}" -c "$src" -o "$obj"
      built[$obj]=1
    fi
    objects+=("$obj")
  done
  clang++-16 "${flags[@]}" "${objects[@]}" "${libs[@]}" -o "$out/$target"
done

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
