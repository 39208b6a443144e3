#!/usr/bin/env bash
# Seals a 131072-byte card image with openssl alone, as the engine's format says:
# three keys derived by HMAC-SHA-512 from the account key, a nonce from the image,
# AES-256-CTR over the image, HMAC-SHA-512 over everything before the MAC.
#   sellar.sh LLAVE_HEX IMAGEN SALIDA
set -euo pipefail
llave=$1
imagen=$2
salida=$3
hmac_hex() { openssl dgst -sha512 -mac HMAC -macopt "hexkey:$1" -binary | od -An -v -tx1 | tr -d ' \n'; }
derivar() { printf '%s' "$1" | hmac_hex "$llave" | cut -c1-64; }
binario() { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }
cifrado=$(derivar TessarnSelloAES1)
mac=$(derivar TessarnSelloMAC1)
clave_nonce=$(derivar TessarnNonce)
nonce=$(hmac_hex "$clave_nonce" <"$imagen" | cut -c1-24)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
  printf 'QVNS\001\000\000\000'
  binario "$nonce"
  printf '\000\000\000\000'
  openssl enc -aes-256-ctr -K "$cifrado" -iv "${nonce}00000000" -in "$imagen"
} >"$tmp"
{
  cat "$tmp"
  openssl dgst -sha512 -mac HMAC -macopt "hexkey:$mac" -binary <"$tmp"
} >"$salida"
