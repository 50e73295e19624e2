#!/usr/bin/env bash
# Remakes the minisign vectors with the `minisign` command (Debian package): keys without a
# password, a package, and signatures of every kind the updater meets.
set -euo pipefail
cd "$(dirname "$0")"
rm -f *.pub *.key *.minisig package.bin installer.bin
minisign -G -W -f -p key.pub -s key.key >/dev/null
minisign -G -W -f -p other.pub -s other.key >/dev/null
head -c 4096 /dev/urandom > package.bin
sign() {  # OUT TRUSTED-COMMENT [KEY] [extra flags]
  local out=$1 comment=$2 key=${3:-key.key}
  shift 3 || shift $#
  minisign -S -s "$key" -m package.bin -x "$out" -t "$comment" "$@" >/dev/null
}
sign version.minisig "$(printf 'timestamp:1714550400\tfile:package.bin\tversion:1.2.0')" key.key
sign vversion.minisig "$(printf 'timestamp:1714550400\tversion:v1.2.0')" key.key
sign noversion.minisig "timestamp:1714550400	file:package.bin" key.key
sign legacy.minisig "$(printf 'timestamp:1714550400\tversion:1.2.0')" key.key -l
sign other.minisig "$(printf 'version:1.2.0')" other.key
# A trusted comment changed after signing: the global signature no longer holds.
sed '3s/version:1.2.0/version:1.2.1/' version.minisig > tampered-comment.minisig
# A package an installer is made of (an executable's first bytes), under a key of its own.
minisign -G -W -f -p install.pub -s install.key >/dev/null
{ printf 'MZ'; head -c 2046 /dev/urandom; } > installer.bin
minisign -S -s install.key -m installer.bin -x installer.minisig \
  -t "$(printf 'timestamp:1714550400\tfile:installer.bin\tversion:1.2.0')" >/dev/null
rm -f *.key
