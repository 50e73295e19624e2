#!/usr/bin/env bash
# Stages the Debian package's tree and builds it: build-deb.sh EXE VERSION OUT-DIR HELPER
# (HELPER: the root-side install helper, ombrel-install-update).
# Prints the package's path. Needs dpkg-dev (dpkg-shlibdeps), binutils (strip) and python3.
# The changelog and the AppStream release carry the version's notes from release/NOTES.md.
set -euo pipefail
exe=$1 version=$2 out=$3 helper=$4
here=$(cd "$(dirname "$0")" && pwd)
icons=$here/../../icons
notes=$here/../../release/NOTES.md
with_notes() {  # FORMAT TEMPLATE: the template with the release's notes in it
  python3 "$here/../release_notes.py" "$notes" "$version" "$1" "$2"
}
# Before anything is staged: a release without notes stops here, with the reason.
with_notes changelog "$here/changelog.in" >/dev/null
arch=$(dpkg --print-architecture)
root=$out/deb-root
deb=$out/ombrel-desktop_${version}_${arch}.deb
# Fixed dates: the same sources make the same package.
date_rfc=${OMBREL_RELEASE_DATE:-$(git -C "$here" log -1 --format=%cD 2>/dev/null || date -R)}
date_iso=$(date -u -d "$date_rfc" +%Y-%m-%d)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -u -d "$date_rfc" +%s)}

rm -rf "$root" && umask 022 && mkdir -p "$root/DEBIAN"
# Whatever build it comes from, the packaged program says it is a deb (bundle_type, update key).
install -d -m 0755 "$root/usr/bin"
bash "$here/../set-marker.sh" "$exe" "$root/usr/bin/ombrel-desktop" DEB
chmod 0755 "$root/usr/bin/ombrel-desktop"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/ombrel-desktop"
# The root side of an update, started through pkexec under its own polkit action.
libexec=$root/usr/libexec/ombrel-desktop
install -d -m 0755 "$libexec"
install -m 0755 "$helper" "$libexec/ombrel-install-update"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$libexec/ombrel-install-update"
install -D -m 0644 "$here/app.ombrel.desktop.install-update.policy" \
  "$root/usr/share/polkit-1/actions/app.ombrel.desktop.install-update.policy"
install -D -m 0644 "$here/app.ombrel.desktop.desktop" \
  "$root/usr/share/applications/app.ombrel.desktop.desktop"
with_notes appstream "$here/app.ombrel.desktop.metainfo.xml.in" \
  | sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_iso/g" \
  | install -D -m 0644 /dev/stdin "$root/usr/share/metainfo/app.ombrel.desktop.metainfo.xml"
for size in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png 512x512:icon.png; do
  install -D -m 0644 "$icons/${size#*:}" \
    "$root/usr/share/icons/hicolor/${size%%:*}/apps/app.ombrel.desktop.png"
done
install -d -m 0755 "$root/usr/share/man/man1"
gzip -9n < "$here/ombrel-desktop.1" > "$root/usr/share/man/man1/ombrel-desktop.1.gz"
chmod 0644 "$root/usr/share/man/man1/ombrel-desktop.1.gz"
doc=$root/usr/share/doc/ombrel-desktop
install -D -m 0644 "$here/copyright" "$doc/copyright"
install -D -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/ombrel-desktop"
with_notes changelog "$here/changelog.in" \
  | sed -e "s/@VERSION@/$version/g" -e "s/@CHANGELOG_DATE@/$date_rfc/g" \
  | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Dependencies of the program's libraries, as dpkg-shlibdeps finds them (it wants a
# debian/control beside it).
shlib=$out/shlibdeps
rm -rf "$shlib" && mkdir -p "$shlib/debian"
printf 'Source: ombrel-desktop\n\nPackage: ombrel-desktop\nArchitecture: any\n' > "$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$root/usr/bin/ombrel-desktop" \
  "$libexec/ombrel-install-update" 2>/dev/null \
  | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Loaded at run time, not linked: HTTPS for the web view, libcurl for updates, libzip for
# update archives, libsodium for their signatures, libsecret for the session token.
depends="$depends, glib-networking, libcurl4, libzip4, libsodium23, libsecret-1-0"

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
  -e "s/@DEPENDS@/$depends/" "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' \
  | xargs md5sum > DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
