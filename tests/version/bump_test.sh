#!/usr/bin/env bash
# A version bump is one edit. A copy of this tree gets project(VERSION) set to NEW and nothing
# else, is configured into a build folder of its own, and every artefact it makes cheaply is
# asked for its version: the generated header and what the configuration record and package
# information report (a small report program built from the copy), the Windows version record, the page API's package, the
# Debian package (control file, changelog, AppStream entry, file name; made by the copy's own
# build-deb.sh command line around a stand-in program) and, when the Windows cross build
# configures here, the NSIS and Windows Installer packages made by the copy's own command lines
# around stand-in files.
#   bump_test.sh SOURCE-TREE NEW-VERSION
set -euo pipefail
src=$(cd "$1" && pwd) new=$2
[[ $new =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || { echo "NEW-VERSION must be MAJOR.MINOR.PATCH" >&2; exit 2; }
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} patch=${BASH_REMATCH[3]}
work=$(mktemp -d /tmp/ombrel-bump.XXXXXX)
trap 'rm -rf "$work"' EXIT
export CCACHE_NOHASHDIR=1
fails=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; fails=$((fails + 1)); }
field() {  # JSON-TEXT KEY
  python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"
}
expect() {  # WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: '$2', wanted '$3'"; fi
}

# The copy: what git tracks or would track (as it is in the working tree), else the tree
# without build output.
tree=$work/tree
mkdir -p "$tree"
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -x -C "$tree"
else
  (cd "$src" && tar --exclude='./build*' --exclude=node_modules -cf - .) | tar -x -C "$tree"
fi
sed -i -E "s/^(project\([^)]*VERSION )[0-9]+\.[0-9]+\.[0-9]+/\1$new/" "$tree/CMakeLists.txt"
changed=$(diff "$src/CMakeLists.txt" "$tree/CMakeLists.txt" | grep -c '^>' || true)
expect "the bump is one line of CMakeLists.txt" "$changed" 1
grep -q "^project(.*VERSION $new " "$tree/CMakeLists.txt" || { echo "FAIL the bump did not apply"; exit 1; }
# A release also says what changed in it; the package carries those notes.
printf '\n## %s\n\n- Notes of the bumped release & <its> "details".\n' "$new" >>"$tree/release/NOTES.md"

build=$work/build
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBREL_BUILD_BENCHMARKS=OFF >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; echo "FAIL the bumped tree does not configure"; exit 1; }

# The generated header and what the program's parts report.
grep -q "kText\[\] = \"$new\";" "$build/generated/ombrel/version.h" \
  && ok "the generated header says $new" || fail "the generated header: $(grep kText "$build/generated/ombrel/version.h")"
cmake --build "$build" --target ombrel-version-report -j4 >"$work/build.log" 2>&1 \
  || { tail -30 "$work/build.log"; echo "FAIL the report program does not build"; exit 1; }
report=$("$build/tests/version/ombrel-version-report")
for part in header config package; do
  expect "the $part says $new" "$(field "$report" "$part")" "$new"
done

# The Windows version record, as the build configures it.
rc=$build/resources/ombrel.rc
grep -qx "FILEVERSION $major, $minor, $patch, 0" "$rc" && ok "the record's file version" \
  || fail "the record's file version: $(grep ^FILEVERSION "$rc")"
grep -qx "PRODUCTVERSION $major, $minor, $patch, 0" "$rc" && ok "the record's product version" \
  || fail "the record's product version: $(grep ^PRODUCTVERSION "$rc")"
for key in FileVersion ProductVersion; do
  grep -q "VALUE \"$key\", \"$new\"" "$rc" && ok "the record's $key text" \
    || fail "the record's $key text: $(grep "\"$key\"" "$rc")"
done

# The page API's package.
expect "the page API's package is at $new" \
  "$(field "$(cat "$build/page-api/package/package.json")" version)" "$new"

# The Debian package: the copy's own build-deb.sh command line, around a stand-in program
# that holds the packaging marker and a stand-in install helper (the real ones would take
# minutes to build).
deb=$(cat "$build/packaging/linux/deb-path.txt")
expect "the package's file name" "$(basename "$deb")" \
  "ombrel-desktop_${new}_$(dpkg --print-architecture).deb"
command=$(ninja -C "$build" -t commands ombrel-deb | grep 'build-deb\.sh' | tail -1)
read -r -a words <<<"${command##*&& }"
[ "${#words[@]}" = 5 ] && [[ ${words[0]} == */build-deb.sh ]] \
  || { echo "FAIL build-deb.sh's command line: $command"; exit 1; }
expect "build-deb.sh is given $new" "${words[2]}" "$new"
printf 'const char marker[] = "OMBREL_PACKAGE_KIND_IS__UNK";\nint main(void) { return marker[0] == 0; }\n' \
  >"$work/stand-in.c"
cc -O1 -o "$work/stand-in" "$work/stand-in.c"
OMBREL_RELEASE_DATE="Sun, 03 Jan 2027 00:00:00 +0000" \
  bash "${words[0]}" "$work/stand-in" "${words[2]}" "${words[3]}" "$work/stand-in" >"$work/deb.log" 2>&1 \
  || { cat "$work/deb.log"; echo "FAIL build-deb.sh"; exit 1; }
[ -f "$deb" ] && ok "the package is made where deb-path.txt says" || fail "no $deb"
expect "the control file's version" "$(dpkg-deb -f "$deb" Version)" "$new"
dpkg-deb -x "$deb" "$work/deb-tree"
expect "the changelog's release" \
  "$(zcat "$work/deb-tree/usr/share/doc/ombrel-desktop/changelog.gz" | head -1 | cut -d' ' -f1-2)" \
  "ombrel-desktop ($new)"
metainfo=$work/deb-tree/usr/share/metainfo/app.ombrel.desktop.metainfo.xml
grep -q "<release version=\"$new\"" "$metainfo" && ok "the AppStream release is $new" \
  || fail "the AppStream release is not $new"
expect "the changelog carries the release's notes" \
  "$(zcat "$work/deb-tree/usr/share/doc/ombrel-desktop/changelog.gz" | sed -n 3p)" \
  '  * Notes of the bumped release & <its> "details".'
grep -qF '<li>Notes of the bumped release &amp; &lt;its&gt; "details".</li>' "$metainfo" \
  && ok "the AppStream release carries them" || fail "the AppStream release lacks the notes"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 && ok "... and stays valid" \
    || { cat "$work/appstream.log"; fail "appstreamcli finds the bumped metainfo invalid"; }
fi

# The installers, by the copy's own command lines for the Windows cross build, around stand-in
# files; only where that build configures (mingw-w64, its libraries, the WebView2 SDK).
prefix=${OMBREL_MINGW_PREFIX:-/opt/ombrel-mingw}
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -d "$prefix" ] \
   && command -v makensis >/dev/null && command -v wixl >/dev/null; then
  wbuild=$work/build-windows
  if cmake -S "$tree" -B "$wbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" -DOMBREL_BUILD_TESTS=OFF \
       -DOMBREL_PACKAGE_KIND=NSS >"$work/configure-windows.log" 2>&1; then
    expect "the NSIS installer's file name" "$(basename "$(cat "$wbuild/packaging/windows/installer-path.txt")")" \
      "Ombrel_${new}_x64-setup.exe"
    stand=$work/stand-ins && mkdir -p "$stand"
    nsis=$(ninja -C "$wbuild" -t commands ombrel-installer | grep makensis | tail -1)
    defined=$(grep -o -- "-DVERSION=[^ ]*" <<<"$nsis" || true)
    expect "makensis is given $new" "$defined" "-DVERSION=$new"
    # The copy's own defines; each file it packs is a stand-in, signing is left out.
    defines=()
    for word in $nsis; do
      case $word in
        -DVERSION=* | -DICON=*) defines+=("$word") ;;
        -DOUTFILE=*) defines+=("-DOUTFILE=$work/setup.exe") ;;
        -DSIGN_SCRIPT=*) ;;
        -D*=*)
          name=${word%%=*} && name=${name#-D}
          printf 'MZ stand-in' >"$stand/$name" && defines+=("-D$name=$stand/$name") ;;
      esac
    done
    makensis -V1 -INPUTCHARSET UTF8 "${defines[@]}" "$tree/packaging/windows/ombrel.nsi" \
      >"$work/nsis.log" 2>&1 || { cat "$work/nsis.log"; echo "FAIL makensis"; exit 1; }
    for key in FileVersion ProductVersion; do
      expect "the NSIS installer's $key" "$(strings -el "$work/setup.exe" | grep -A1 -x "$key" | tail -1)" "$new"
    done
    msi=$(ninja -C "$wbuild" -t commands ombrel-msi | grep 'make-msi\.sh' | tail -1)
    read -r -a mwords <<<"${msi##*&& }"
    expect "make-msi.sh is given $new" "${mwords[3]:-}" "$new"
    expect "the Windows Installer package's file name" "$(basename "${mwords[2]:-}")" \
      "Ombrel_${new}_x64_en-US.msi"
    for f in ombrel.exe loader.dll helper.exe; do printf 'MZ stand-in' >"$stand/$f"; done
    bash "$tree/packaging/windows/make-msi.sh" "$work/ombrel.msi" "${mwords[3]}" "$stand/ombrel.exe" \
      "$stand/loader.dll" "$stand/helper.exe" "$tree/icons/icon.ico" >"$work/msi.log" 2>&1 \
      || { cat "$work/msi.log"; echo "FAIL make-msi.sh"; exit 1; }
    expect "the Windows Installer package's ProductVersion" \
      "$(msiinfo export "$work/ombrel.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')" \
      "$new"
  else
    tail -20 "$work/configure-windows.log"
    fail "the bumped tree does not configure for Windows"
  fi
else
  echo "skip the installers: no Windows cross build here (mingw-w64 and $prefix, makensis, wixl)"
fi

[ "$fails" = 0 ] && echo "bump test: every artefact says $new" || { echo "bump test: $fails failed"; exit 1; }
