#!/usr/bin/env bash
# A throw-away CA and a code-signing certificate it issued, for the signing test only:
#   make_signing_cert.sh DIR -> DIR/ca.pem, DIR/signer.p12 and DIR/password (its password)
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Ombrel throw-away test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Ombrel test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null
head -c 24 /dev/urandom | base64 >password
openssl pkcs12 -export -out signer.p12 -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout file:password
rm -f ca.key signer.key signer.csr signer.ext ca.srl
