#!/usr/bin/env bash
# The release end to end, as root: release_test.sh ARTEFACT-DIR
# Builds the tree's version and, from a copy with project(VERSION) bumped, the next minor
# release, both as Debian packages carrying an update key made for the run; signs and
# describes the newer one with ombrel-release; then, inside private mount, PID and network
# namespaces (release/inside.sh), serves it with nginx over TLS as the web app host, installs
# the older package with apt-get and lets its page check, download and install the update
# through the real pkexec, polkitd and apt-get. The program that comes back must report the
# new version and find no update. The package is purged; nothing stays on the machine.
set -euo pipefail
art=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "release_test.sh installs packages: run it as root" >&2; exit 1; }
fail() { echo "release test: $*" >&2; exit 1; }
# The run gets temporary folders of its own: the tree and the artefacts must lie outside them.
case "$root/:$art/" in /tmp/* | /var/tmp/* | *:/tmp/* | *:/var/tmp/*)
  fail "the tree and the artefact folder must not be under /tmp or /var/tmp" ;;
esac
log() { echo "release test: $*"; }
export CCACHE_NOHASHDIR=1
host=${OMBREL_RELEASE_TEST_HOST:-ombrel.app}
t0=$(date +%s)
rm -rf "$art" && mkdir -p "$art"
chmod 755 "$art"
work=$(mktemp -d /tmp/ombrel-release-test.XXXXXX)
finish() {
  local status=$?
  # The namespaces took their processes with them; the package goes here too if the run
  # inside could not purge it.
  if dpkg-query -W ombrel-desktop >/dev/null 2>&1 && [ -f "$work/installed-by-us" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ombrel-desktop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

version_line='^project(ombrel_desktop VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\) '
old=$(sed -n "s/${version_line}.*/\1.\2.\3/p" "$root/CMakeLists.txt")
[ -n "$old" ] || fail "no project(VERSION) line in $root/CMakeLists.txt"
new=$(echo "$old" | awk -F. '{printf "%d.%d.0", $1, $2 + 1}')

# The production build's flags (scripts/test.sh builds it first: ccache gives most objects back)
# with the run's update key; each build folder two levels below its tree, like build/linux, so
# that the tree-relative paths ccache hashes are the same.
configure() {  # TREE BUILD-DIR [cmake options...]
  local tree=$1 dir=$2
  shift 2
  cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_BUILD_TESTS=OFF \
    -DOMBREL_THREAD_CHECKS=ON -DOMBREL_BUILD_BENCHMARKS=OFF "$@" >"$art/configure-$(basename "$dir").txt" \
    || { cat "$art/configure-$(basename "$dir").txt"; fail "cmake could not configure $dir"; }
}
jobs=${OMBREL_RELEASE_TEST_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
build() {  # BUILD-DIR TARGET...
  local dir=$1
  shift
  cmake --build "$dir" -j"$jobs" --target "$@" >"$art/build-$(basename "$dir").txt" 2>&1 \
    || { tail -n 40 "$art/build-$(basename "$dir").txt"; fail "the build in $dir failed"; }
}
old_dir=$root/build/release-$old
copy=$root/build/release-src
new_dir=$copy/build/release-$new

# The release engineer's key, made for this run.
configure "$root" "$old_dir"
build "$old_dir" ombrel-release
tool=$old_dir/release/ombrel-release
echo "release test $$ $(date +%s%N)" >"$work/password"
"$tool" keygen --public "$work/ombrel.pub" --secret "$work/ombrel.key" \
  --password-file "$work/password" --light-kdf >"$art/keygen.txt" \
  || fail "ombrel-release keygen failed"
pubkey=$(base64 -w0 <"$work/ombrel.pub")
t_key=$(date +%s)

configure "$root" "$old_dir" -DOMBREL_UPDATER_PUBKEY="$pubkey"
build "$old_dir" ombrel-deb
old_deb=$old_dir/packaging/linux/ombrel-desktop_${old}_amd64.deb
[ -f "$old_deb" ] || fail "no package at $old_deb"
t_old=$(date +%s)

# One version bump: the project line of a copy of the tree...
rm -rf "$copy" && mkdir -p "$copy"
tar -C "$root" --exclude=./build --exclude='./build-*' --exclude=./out --exclude=./artifacts \
  --exclude=node_modules --exclude=.git -cf - . | tar -C "$copy" -xf -
sed -i "s/${version_line}/project(ombrel_desktop VERSION ${new//./\\.} /" "$copy/CMakeLists.txt"
grep -q "^project(ombrel_desktop VERSION $new " "$copy/CMakeLists.txt" || fail "the version bump did not take"
# ... and the release's notes, which the package's changelog is made from, in the same change.
notes="The release run's update"
bumped="CMakeLists.txt"
if [ -f "$copy/release/NOTES.md" ]; then
  awk -v v="$new" -v n="$notes" '!done && /^## / { print "## " v "\n\n- " n ".\n"; done = 1 } { print }' \
    "$root/release/NOTES.md" >"$copy/release/NOTES.md"
  grep -q "^## $new\$" "$copy/release/NOTES.md" || fail "no section for $new in the copy's release notes"
  bumped+=" release/NOTES.md"
fi
diff -r -q "$root" "$copy" -x build -x 'build-*' -x out -x artifacts -x node_modules -x .git \
  >"$art/bump.txt" 2>&1 || true
expected=$(for f in $bumped; do echo "Files $root/$f and $copy/$f differ"; done)
[ "$(cat "$art/bump.txt")" = "$expected" ] \
  || fail "the copy differs in more than the version and its notes: $(cat "$art/bump.txt")"
configure "$copy" "$new_dir" -DOMBREL_UPDATER_PUBKEY="$pubkey"
build "$new_dir" ombrel-deb
new_deb=$new_dir/packaging/linux/ombrel-desktop_${new}_amd64.deb
[ -f "$new_deb" ] || fail "no package at $new_deb"
t_new=$(date +%s)
for deb in "$old_deb" "$new_deb"; do
  dpkg-deb -f "$deb" Package Version >>"$art/packages.txt"
done

# Signed and described by the release tool, published under the web app host.
mkdir -p "$work/site/releases"
cp "$here/release/site/chats.html" "$work/site/"
published=$work/site/releases/$(basename "$new_deb")
cp "$new_deb" "$published"
"$tool" sign --secret "$work/ombrel.key" --version "$new" --password-file "$work/password" \
  "$published" >"$art/sign.txt" || fail "ombrel-release sign failed"
"$tool" verify --public "$work/ombrel.pub" --version "$new" --require-signed-version "$published" \
  >"$art/verify.txt" || fail "ombrel-release verify rejects the signed package"
"$tool" manifest --version "$new" --notes "$notes" --out "$work/site/manifest.json" \
  --platform linux-x86_64-deb "https://$host/releases/$(basename "$new_deb")" "$published.sig" \
  >"$art/manifest.txt" || fail "ombrel-release manifest failed"
rm "$published.sig"
cp "$work/site/manifest.json" "$art/"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host" \
  -addext "subjectAltName=DNS:$host" -keyout "$work/host-key.pem" -out "$work/host-cert.pem" 2>/dev/null
t_signed=$(date +%s)

# One run at a time that installs ombrel-desktop (the Debian package test takes this lock too).
exec 8>/tmp/ombrel-e2e.lock
flock 8
if dpkg-query -W ombrel-desktop >/dev/null 2>&1; then
  fail "ombrel-desktop is installed on this machine already; not touching it"
fi
touch "$work/installed-by-us"
t_run=$(date +%s)
# Bounded: when time runs out, the namespaces' first process is killed and everything in them
# with it; the package goes in finish.
timeout 900 unshare --mount --net --pid --kill-child --mount-proc --propagation private \
  bash "$here/release/inside.sh" "$work" "$art" "$host" "$old_deb" "$old" "$new" \
  || fail "the run inside the namespaces failed (status $?; logs in $art)"
t_end=$(date +%s)
! dpkg-query -W ombrel-desktop >/dev/null 2>&1 || fail "ombrel-desktop is still installed"
printf '%s\n' "key and tool $((t_key - t0))s, $old package $((t_old - t_key))s," \
  "$new package $((t_new - t_old))s, signed and described $((t_signed - t_new))s," \
  "waited for the lock $((t_run - t_signed))s, run in the namespaces $((t_end - t_run))s," \
  "all $((t_end - t0))s" | tr '\n' ' ' | tee "$art/times.txt"
echo
