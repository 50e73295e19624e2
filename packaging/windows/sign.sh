#!/usr/bin/env bash
# Authenticode-signs one Windows binary (exe or msi) with osslsigncode: sign.sh IN [OUT]
# (without OUT, in place). The certificate comes from the environment, so that makensis's
# finalize steps can call this too:
#   OMBREL_SIGN_PKCS12         the PKCS#12 file (certificate, its chain and key); unset: no
#                              signature (a copy, or nothing in place)
#   OMBREL_SIGN_PASSWORD_FILE  a file whose first line is its password; osslsigncode reads it
#                              itself (-readpass), so the password is on no command line
#   OMBREL_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional)
set -euo pipefail
in=$1 out=${2:-$1}
p12=${OMBREL_SIGN_PKCS12:-}
if [ -z "$p12" ]; then
  [ "$in" = "$out" ] || cp -f "$in" "$out"
  exit 0
fi
die() { echo "sign.sh: $*" >&2; exit 1; }
[ -r "$p12" ] || die "cannot read the certificate $p12 (OMBREL_SIGN_PKCS12)"
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (scripts/install-deps.sh)"
args=(sign -pkcs12 "$p12" -h sha256 -n Ombrel -i https://ombrel.app)
if [ -n "${OMBREL_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$OMBREL_SIGN_PASSWORD_FILE" ] ||
    die "cannot read the password file $OMBREL_SIGN_PASSWORD_FILE (OMBREL_SIGN_PASSWORD_FILE)"
  args+=(-readpass "$OMBREL_SIGN_PASSWORD_FILE")
fi
[ -n "${OMBREL_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$OMBREL_SIGN_TIMESTAMP_URL")
# osslsigncode writes a new file: beside the target, then moved over it.
tmp="$out.signing-$$"
log="$out.signing-$$.log"
trap 'rm -f "$tmp" "$log"' EXIT
if ! osslsigncode "${args[@]}" -in "$in" -out "$tmp" >"$log" 2>&1; then
  cat "$log" >&2
  die "signing $in failed"
fi
mv -f "$tmp" "$out"
