#!/usr/bin/env bash
# The release tool against the `minisign` command: run.sh OMBREL-RELEASE
# Our keys and signatures must verify with minisign (and our secret key must open in it),
# minisign's must verify with ours, and the manifest must carry the signature file as base64.
set -euo pipefail
tool=$1
work=$(mktemp -d /tmp/ombrel-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fails=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fails=$((fails + 1)); }

echo 'correct horse' > pw

# Packages of every form whose version the tool reads, made small here: Debian packages (each
# control compression dpkg-deb writes), NSIS installers, Windows Installer packages, zips.
deb() {  # deb OUT VERSION COMPRESSION
  rm -rf debroot && mkdir -p debroot/DEBIAN
  printf 'Package: ombrel-desktop\nVersion: %s\nArchitecture: amd64\nMaintainer: o <d@ombrel.app>\nDescription: t\n t\n' \
    "$2" >debroot/DEBIAN/control
  dpkg-deb -Z"$3" --build debroot "$1" >/dev/null
}
cat >nsis.nsi <<'NSI'
Unicode true
OutFile "${OUT}"
RequestExecutionLevel user
!ifdef V
VIProductVersion "${V}.0"
VIAddVersionKey /LANG=0 "ProductName" "Ombrel"
VIAddVersionKey /LANG=0 "ProductVersion" "${PV}"
!endif
Section
SectionEnd
NSI
nsis() {  # nsis OUT [FIXED-VERSION [PRODUCT-VERSION]]
  local v=()
  [ -n "${2:-}" ] && v=(-DV="$2" -DPV="${3:-$2}")
  makensis -V1 -DOUT="$PWD/$1" "${v[@]}" nsis.nsi >/dev/null
}
cat >msi.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Ombrel" Language="1033" Version="$(var.V)" Manufacturer="ombrel"
           UpgradeCode="8E4B7C2D-3F51-4A6E-9B0C-71D5E2A4F836">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Directory Id="TARGETDIR" Name="SourceDir"/>
  </Product>
</Wix>
WXS
msi() { wixl -D V="$2" -o "$1" msi.wxs; }
zipped() {  # zipped OUT NAME=FILE... (NAME= alone: a small text entry)
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for arg in sys.argv[2:]:
        name, path = arg.split("=", 1)
        z.write(path, name) if path else z.writestr(name, "notes")
PY
}
for z in xz gzip zstd none; do deb "Ombrel-$z.deb" 1.2.0 "$z"; done
nsis Ombrel-1.2.0.exe 1.2.0
nsis Ombrel-rc.exe 1.2.0 1.2.0-rc.1
nsis Ombrel-split.exe 1.1.0 1.2.0
nsis Ombrel-bare.exe
msi Ombrel-1.2.0.msi 1.2.0
zipped Ombrel-exe.zip readme.txt= Ombrel-setup.exe=Ombrel-1.2.0.exe
zipped Ombrel-msi.zip setup.msi=Ombrel-1.2.0.msi
zipped Ombrel-none.zip readme.txt= setup.EXE=Ombrel-1.2.0.exe
head -c 300000 /dev/urandom >other.bin
cp Ombrel-1.2.0.exe other.exe

"$tool" keygen --public ombrel.pub --secret ombrel.key --password-file pw --light-kdf >keygen.out
grep -q '^untrusted comment: minisign encrypted secret key$' ombrel.key && ok "secret key is encrypted" \
  || bad "secret key header"
"$tool" keygen --public ombrel.pub --secret ombrel.key --password-file pw 2>/dev/null \
  && bad "keygen replaced existing keys" || ok "keygen keeps existing keys"

"$tool" sign --secret ombrel.key --version 1.2.0 --password-file pw Ombrel-1.2.0.exe >/dev/null
minisign -V -p ombrel.pub -m Ombrel-1.2.0.exe -x Ombrel-1.2.0.exe.sig >minisign.out 2>&1 \
  && ok "minisign verifies our signature" || { bad "minisign rejects our signature"; cat minisign.out; }
grep -q "version:1.2.0" minisign.out && ok "the trusted comment names the version" \
  || bad "trusted comment: $(cat minisign.out)"
head -c 2 <(sed -n 2p Ombrel-1.2.0.exe.sig | base64 -d) | grep -q '^ED$' \
  && ok "our signature is prehashed" || bad "not prehashed"
"$tool" verify --public ombrel.pub --version 1.2.0 --require-signed-version Ombrel-1.2.0.exe >/dev/null \
  && ok "our verifier accepts our signature" || bad "our verifier rejects our signature"
"$tool" verify --public ombrel.pub --version 1.2.1 Ombrel-1.2.0.exe 2>/dev/null \
  && bad "a wrong version passed" || ok "a wrong version is refused"

# minisign opens our password-protected secret key.
minisign -S -s ombrel.key -m other.exe -t "version:1.2.0" <pw >/dev/null 2>&1 \
  && ok "minisign signs with our secret key" || bad "minisign cannot open our secret key"
"$tool" verify --public ombrel.pub --version 1.2.0 other.exe other.exe.minisig >/dev/null \
  && ok "our verifier accepts minisign's signature" || bad "our verifier rejects minisign's signature"

# sign: the package's own version against --version. Each line: PACKAGE VERSION EXPECTED, where
# EXPECTED is "ok" or a piece of the refusal's text; a refusal writes no signature.
while read -r package version expected; do
  rm -f "$package.sig"
  if "$tool" sign --secret ombrel.key --version "$version" --password-file pw "$package" \
    >out.txt 2>err.txt; then
    if [ "$expected" = ok ] && [ -s "$package.sig" ]; then ok "sign $package as $version"
    else bad "sign $package as $version passed (wanted: $expected)"; fi
  elif [ "$expected" != ok ] && grep -qF -- "$expected" err.txt && [ ! -e "$package.sig" ]; then
    ok "sign $package as $version refused: $(cat err.txt)"
  else
    bad "sign $package as $version: $(cat err.txt) (wanted: $expected)"
  fi
done <<'CASES'
Ombrel-xz.deb 1.2.0 ok
Ombrel-gzip.deb v1.2.0 ok
Ombrel-zstd.deb 1.2.0 ok
Ombrel-none.deb 1.2.0 ok
Ombrel-xz.deb 9.9.9 the package is version 1.2.0, not 9.9.9
Ombrel-zstd.deb 1.2.0+build.7 the package is version 1.2.0, not 1.2.0+build.7
Ombrel-1.2.0.exe 1.2.0 ok
Ombrel-1.2.0.exe 9.9.9 the package is version 1.2.0, not 9.9.9
Ombrel-rc.exe 1.2.0-rc.1 ok
Ombrel-rc.exe 1.2.0 the package is version 1.2.0-rc.1, not 1.2.0
Ombrel-split.exe 1.2.0 disagrees with itself: ProductVersion 1.2.0, fixed product version 1.1.0.0
Ombrel-bare.exe 1.2.0 its version cannot be read (the executable has no version record)
Ombrel-1.2.0.msi 1.2.0 ok
Ombrel-1.2.0.msi 1.2.1 the package is version 1.2.0, not 1.2.1
Ombrel-exe.zip 1.2.0 ok
Ombrel-exe.zip 9.9.9 the package is version 1.2.0, not 9.9.9
Ombrel-msi.zip 1.2.0 ok
Ombrel-none.zip 1.2.0 holds no installer
other.bin 1.2.0 its version cannot be read
CASES
"$tool" sign --secret ombrel.key --version 1.2.0 --password-file pw Ombrel-1.2.0.exe >/dev/null

# A wrong password is refused.
echo wrong > badpw
"$tool" sign --secret ombrel.key --version 1.2.0 --password-file badpw other.exe 2>err.txt \
  && bad "a wrong password signed" || grep -q "wrong password" err.txt && ok "a wrong password is refused"

# minisign's own keys (password-protected) sign with our tool too.
minisign -G -f -p mini.pub -s mini.key <<<"$(printf 'pw2\npw2')" >/dev/null 2>&1
echo pw2 > pw2
"$tool" sign --secret mini.key --version 1.2.0 --password-file pw2 other.exe >/dev/null \
  && minisign -V -p mini.pub -m other.exe -x other.exe.sig >/dev/null 2>&1 \
  && ok "our tool signs with minisign's secret key" || bad "minisign's secret key"

"$tool" manifest --version 1.2.0 --notes "Faster start" --date 2024-05-01T10:00:00+09:00 \
  --platform windows-x86_64-nsis https://ombrel.app/releases/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig \
  --platform windows-x86_64 https://ombrel.app/releases/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig \
  --out manifest.json
node -e '
  const m = JSON.parse(require("fs").readFileSync("manifest.json", "utf8"));
  const sig = require("fs").readFileSync("Ombrel-1.2.0.exe.sig", "utf8");
  const keys = Object.keys(m.platforms);
  if (m.version !== "1.2.0" || m.notes !== "Faster start" ||
      m.pub_date !== "2024-05-01T10:00:00+09:00" ||
      keys.join() !== "windows-x86_64-nsis,windows-x86_64" ||
      Buffer.from(m.platforms["windows-x86_64"].signature, "base64").toString() !== sig) process.exit(1);
' && ok "manifest" || { bad "manifest"; cat manifest.json; }

# manifest: what it is given is checked. A signature of another release, one from minisign
# without a version, and each line: KEY URL SIGFILE EXPECTED ("ok" or a piece of the refusal).
nsis Ombrel-1.1.0.exe 1.1.0
"$tool" sign --secret ombrel.key --version 1.1.0 --password-file pw Ombrel-1.1.0.exe >/dev/null
for p in Ombrel-xz.deb Ombrel-1.2.0.msi; do
  "$tool" sign --secret ombrel.key --version 1.2.0 --password-file pw "$p" >/dev/null
done
minisign -S -s ombrel.key -m other.bin -x unversioned.sig -t "timestamp:1" <pw >/dev/null 2>&1
head -c 200 /dev/urandom | base64 >garbage.sig
u=https://ombrel.app/releases
while read -r key url sig expected; do
  rm -f m.json
  if "$tool" manifest --version 1.2.0 --platform "$key" "$url" "$sig" --out m.json 2>err.txt; then
    if [ "$expected" = ok ] && [ -s m.json ]; then ok "manifest $key $url $sig"
    else bad "manifest $key $url $sig passed (wanted: $expected)"; fi
  elif [ "$expected" != ok ] && grep -qF -- "$expected" err.txt && [ ! -e m.json ]; then
    ok "manifest $key $url $sig refused: $(cat err.txt)"
  else
    bad "manifest $key $url $sig: $(cat err.txt) (wanted: $expected)"
  fi
done <<CASES
linux-x86_64-deb $u/ombrel-desktop_1.2.0_amd64.deb Ombrel-xz.deb.sig ok
linux-x86_64 $u/ombrel-desktop_1.2.0_amd64.deb Ombrel-xz.deb.sig ok
windows-x86_64-msi $u/Ombrel_1.2.0_x64_en-US.msi Ombrel-1.2.0.msi.sig ok
windows-aarch64-nsis $u/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig ok
linux-x86_64-dbe $u/ombrel-desktop_1.2.0_amd64.deb Ombrel-xz.deb.sig no program asks for this key
windows-x86_64-deb $u/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig no program asks for this key
Windows-x86_64 $u/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig no program asks for this key
windows-x86_64-nsis http://ombrel.app/releases/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig is not https
windows-x86_64-nsis file:///srv/Ombrel-1.2.0.exe Ombrel-1.2.0.exe.sig is not https
windows-x86_64-nsis not-a-url Ombrel-1.2.0.exe.sig --platform windows-x86_64-nsis:
windows-x86_64-nsis $u/Ombrel-1.1.0.exe Ombrel-1.1.0.exe.sig was made for version 1.1.0, not 1.2.0
windows-x86_64-nsis $u/Ombrel-1.2.0.exe unversioned.sig names no version
windows-x86_64-nsis $u/Ombrel-1.2.0.exe garbage.sig is not a minisign signature
CASES
"$tool" manifest --version 1.2.0 --platform windows-x86_64 $u/a.exe Ombrel-1.2.0.exe.sig \
  --platform windows-x86_64 $u/b.exe Ombrel-1.2.0.exe.sig --out m.json 2>err.txt \
  && bad "a key given twice passed" || { grep -q "given twice" err.txt && ok "a key given twice is refused"; } \
  || bad "a key given twice: $(cat err.txt)"

[ "$fails" = 0 ] || { echo "$fails check(s) failed"; exit 1; }
