#!/usr/bin/env bash
# A throw-away self-signed certificate for the local web app: localhost and 127.0.0.1.
# Usage: demo/make-cert.sh DIR  -> DIR/cert.pem, DIR/key.pem (made fresh, never committed)
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
chmod 600 "$dir/key.pem"
