#!/usr/bin/env bash
# Builds the bridge's fuzz targets with clang's libFuzzer and runs each for a while.
# Not part of CI. Usage: scripts/fuzz.sh [seconds per target, default 120]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}

need=()
for p in clang-16 libclang-rt-16-dev libidn2-dev nlohmann-json3-dev libsodium-dev libzip-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${need[@]}"
fi

out=build/fuzz
mkdir -p "$out/generated/ombrel"
# The generated settings header the sources include; fuzzing needs only its defaults.
[ -f build/linux/generated/ombrel/build_settings.h ] &&
  cp build/linux/generated/ombrel/build_settings.h "$out/generated/ombrel/"

# clang 16 (the first here to handle std::expected's conditionally trivial members) still
# advertises an older concepts level, which hides <expected>: state the level it has.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
       -I. -I"$out/generated")
sources=(runtime/wire.cpp runtime/bridge.cpp base/url.cpp platform/http.cpp
         platform/linux/idna.cpp)

# Handoff payloads and the window-state file: each with only the sources it needs.
handoff_sources=(services/single_instance/handoff.cpp base/utf.cpp)
geometry_sources=(services/window_state/geometry.cpp)
download_name_sources=(platform/download_names.cpp)

for target in ipc_request_fuzz message_fuzz handoff_fuzz geometry_fuzz download_name_fuzz; do
  case $target in
    handoff_fuzz) srcs=("${handoff_sources[@]}") ;;
    geometry_fuzz) srcs=("${geometry_sources[@]}") ;;
    download_name_fuzz) srcs=("${download_name_sources[@]}") ;;
    *) srcs=("${sources[@]}") ;;
  esac
  clang++-16 "${flags[@]}" "tests/fuzz/$target.cpp" "${srcs[@]}" -lidn2 -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  cp tests/fuzz/seeds/$target/* "$out/corpus-$target/" 2>/dev/null || true
  "$out/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$out/$target-" "$out/corpus-$target"
done

# The updater's parsers: manifests, minisign key and signature texts, update archives.
updater_sources=(services/updater/manifest.cpp services/updater/verify.cpp
                 services/updater/install.cpp src/lib/commands.cpp src/lib/session_store.cpp
                 src/lib/secure_zero.cpp base/url.cpp base/semver.cpp base/rfc3339.cpp
                 base/base64.cpp base/utf.cpp platform/http.cpp platform/linux/idna.cpp
                 platform/linux/os_random.cpp)
for target in updater_manifest_fuzz updater_minisign_fuzz updater_archive_fuzz; do
  clang++-16 "${flags[@]}" "tests/fuzz/$target.cpp" "${updater_sources[@]}" -lidn2 -lsodium -lzip \
    -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  cp tests/fuzz/seeds/$target/* "$out/corpus-$target/" 2>/dev/null || true
  "$out/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$out/$target-" "$out/corpus-$target"
done

# The page's arguments to the notification, opener and path commands (needs build/linux for
# the generated page scripts).
target=service_args_fuzz
clang++-16 "${flags[@]}" "tests/fuzz/$target.cpp" services/notification/notification.cpp \
  services/opener/opener.cpp src/lib/commands.cpp src/lib/session_store.cpp \
  src/lib/secure_zero.cpp src/lib/main_window.cpp src/lib/core_paths.cpp platform/centring.cpp \
  base/url.cpp base/glob.cpp base/utf.cpp platform/linux/idna.cpp \
  build/linux/generated/runtime/page_js.cpp -lidn2 -o "$out/$target"
mkdir -p "$out/corpus-$target"
cp tests/fuzz/seeds/$target/* "$out/corpus-$target/"
"$out/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/$target-" "$out/corpus-$target"
