#!/usr/bin/env bash
# Cross-builds Brotli, libsodium and libzip for Windows x86-64 (mingw-w64, posix threads)
# from their Debian source packages into a shared prefix of static libraries. Debian ships
# no mingw builds of them. Idempotent: a library already in the prefix is not rebuilt.
# Run as root. OMBREL_MINGW_PREFIX overrides the prefix.
set -euo pipefail

prefix="${OMBREL_MINGW_PREFIX:-/opt/ombrel-mingw}"
host=x86_64-w64-mingw32
sysroot=/usr/$host
src_list=/etc/apt/sources.list.d/ombrel-deb-src.sources

done_marker() { echo "$prefix/.built-$1"; }
need=()
for p in brotli libsodium libzip; do
  [ -f "$(done_marker "$p")" ] || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "build-mingw-deps.sh: run as root (it adds a deb-src entry and writes $prefix)" >&2
  exit 1
fi
mkdir -p "$prefix"
# Several worktrees may call this at once: one builds, the others wait and find it done.
exec 9>"$prefix/.lock"
flock 9
need=()
for p in brotli libsodium libzip; do
  [ -f "$(done_marker "$p")" ] || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

# Source entries on the mirror the binary packages come from.
if [ ! -f "$src_list" ]; then
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  mirror="${mirror:-http://deb.debian.org/debian}"
  cat >"$src_list" <<EOF
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

work="$prefix/src"
mkdir -p "$work"
jobs="${OMBREL_MINGW_JOBS:-2}"

# Unpacks the Debian source of $1 (with Debian's patches) and prints its directory.
fetch() {
  local dir
  dir=$(find "$work" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n1)
  if [ -z "$dir" ]; then
    # A stale package list cannot find the source: refresh once and retry.
    (cd "$work" && { apt-get source -qq "$1" >/dev/null 2>&1 ||
      { apt-get -o DPkg::Lock::Timeout=600 update -qq && apt-get source -qq "$1" >/dev/null; }; })
    dir=$(find "$work" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n1)
  fi
  [ -n "$dir" ] || { echo "no source for $1" >&2; exit 1; }
  echo "$dir"
}

cmake_cross=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix
  -DCMAKE_RC_COMPILER=$host-windres
  "-DCMAKE_FIND_ROOT_PATH=$sysroot;$prefix"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev -Wno-deprecated
)

build_brotli() {
  local dir b
  dir=$(fetch brotli)
  b="$dir/build-mingw"
  rm -rf "$b"
  cmake -S "$dir" -B "$b" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build "$b" -j"$jobs" --target brotlicommon-static brotlidec-static brotlienc-static >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r "$dir/c/include/brotli" "$prefix/include/"
  for l in common dec enc; do
    cp "$b/libbrotli$l-static.a" "$prefix/lib/libbrotli$l.a"
  done
}

build_libsodium() {
  local dir b
  dir=$(fetch libsodium)
  b="$dir/build-mingw"
  rm -rf "$b"
  mkdir -p "$b"
  # The Debian source is the upstream git tree: no generated configure script.
  [ -x "$dir/configure" ] || (cd "$dir" && autoreconf -fi >/dev/null 2>&1)
  (cd "$b" && "$dir/configure" --host=$host --prefix="$prefix" --disable-shared \
     --enable-static --disable-dependency-tracking --disable-ssp \
     CC=$host-gcc-posix CFLAGS="-O2" >/dev/null &&
     make -j"$jobs" >/dev/null && make install >/dev/null)
}

build_libzip() {
  local dir b
  dir=$(fetch libzip)
  b="$dir/build-mingw"
  rm -rf "$b"
  cmake -S "$dir" -B "$b" "${cmake_cross[@]}" \
    -DZLIB_INCLUDE_DIR=$sysroot/include -DZLIB_LIBRARY=$sysroot/lib/libz.a \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
  cmake --build "$b" -j"$jobs" >/dev/null
  cmake --install "$b" >/dev/null
}

for p in "${need[@]}"; do
  echo "building $p for $host into $prefix" >&2
  "build_$p"
  touch "$(done_marker "$p")"
done
