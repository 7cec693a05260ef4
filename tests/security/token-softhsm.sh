#!/bin/bash
# A SoftHSM2 token in a folder of its own, holding one certificate and its private key, for the A3
# (PKCS#11) tests. Prints the SOFTHSM2_CONF value to use.
#   token-softhsm.sh DIR LABEL PIN CERT.pem KEY.pem [ID_HEX]
# The key may be in any PEM form OpenSSL reads; it is turned into PKCS#8 for softhsm2-util.
set -euo pipefail
dir=$1 label=$2 pin=$3 cert=$4 key=$5 id=${6:-01}
mkdir -p "$dir/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir" > "$dir/softhsm2.conf"
export SOFTHSM2_CONF=$dir/softhsm2.conf
module=${SELONOTA_SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
umask 077
openssl pkcs8 -topk8 -nocrypt -in "$key" -out "$dir/key.p8" 2>/dev/null
openssl x509 -in "$cert" -outform DER -out "$dir/cert.der" 2>/dev/null
softhsm2-util --init-token --free --label "$label" --so-pin 12345678 --pin "$pin" >/dev/null
softhsm2-util --import "$dir/key.p8" --token "$label" --label "$label-chave" --id "$id" --pin "$pin" >/dev/null
pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
  --write-object "$dir/cert.der" --type cert --id "$id" --label "$label-cert" >/dev/null 2>&1
rm -f "$dir/key.p8" "$dir/cert.der"
echo "$SOFTHSM2_CONF"
