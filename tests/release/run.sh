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
head -c 300000 /dev/urandom > Ombrel-1.2.0.exe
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

# A wrong password is refused.
echo wrong > badpw
"$tool" sign --secret ombrel.key --version 1.2.0 --password-file badpw other.exe 2>err.txt \
  && bad "a wrong password signed" || grep -q "wrong password" err.txt && ok "a wrong password is refused"

# minisign's own keys (password-protected) sign with our tool too.
minisign -G -f -p mini.pub -s mini.key <<<"$(printf 'pw2\npw2')" >/dev/null 2>&1
echo pw2 > pw2
"$tool" sign --secret mini.key --version 2.0.0 --password-file pw2 other.exe >/dev/null \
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

[ "$fails" = 0 ] || { echo "$fails check(s) failed"; exit 1; }
