#!/usr/bin/env bash
# Makes a throw-away PKI for local HTTPS tests: a CA, a server certificate for 127.0.0.1 and
# localhost, and an ICP-Brasil-like client certificate with its PKCS#12.
#
#   make-pki.sh DIR [--cnpj DIGITS] [--password TEXT] [--name TEXT] [--days N] [--server-name DNS]
#
# Files written to DIR (created when missing):
#   ca.pem ca.key          the test CA (signs server and client certificates)
#   srv.pem srv.key        server certificate (subjectAltName DNS:localhost, IP:127.0.0.1 and each
#                          --server-name given)
#   cli.pem cli.key        client certificate, subject ".../CN=<name>:<cnpj>", CNPJ also in
#                          the otherName 2.16.76.1.3.3 of subjectAltName (PrintableString)
#   cli.p12                client PKCS#12 (AES-256/PBKDF2), client certificate + key + CA
#   cli-legacy.p12         the same with RC2-40/3DES, as older tools export it
#   other-ca.pem other-ca.key, other-srv.pem other-srv.key
#                          a second, unrelated CA and a server certificate it signed (for
#                          "untrusted server" tests)
set -euo pipefail

usage() { echo "usage: $0 DIR [--cnpj DIGITS] [--password TEXT] [--name TEXT] [--days N] [--server-name DNS]" >&2; exit 2; }
[ $# -ge 1 ] || usage
dir=$1; shift
cnpj=11222333000181
password=1234
name="EMPRESA TESTE"
days=30
san="DNS:localhost,IP:127.0.0.1"
while [ $# -gt 0 ]; do
  case "$1" in
    --cnpj) cnpj=${2:?}; shift 2 ;;
    --password) password=${2:?}; shift 2 ;;
    --name) name=${2:?}; shift 2 ;;
    --days) days=${2:?}; shift 2 ;;
    --server-name)
      case "${2:?}" in *[!A-Za-z0-9.-]*) echo "--server-name takes a DNS name" >&2; exit 2 ;; esac
      san="$san,DNS:$2"; shift 2 ;;
    *) usage ;;
  esac
done
case "$cnpj" in *[!0-9]*|"") echo "--cnpj takes digits only" >&2; exit 2 ;; esac

mkdir -p "$dir"
cd "$dir"
# Keep the machine's OpenSSL configuration out of the way (only the legacy export below needs a provider).
export OPENSSL_CONF=/dev/null
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

mkca() {  # name cn
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days "$days" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
mkserver() {  # out ca
  q openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature,keyEncipherment\n' "$san" > "$1.ext"
  q openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days "$days" -extfile "$1.ext"
  rm -f "$1.csr" "$1.ext"
}

mkca ca "Selonota Test CA"
mkserver srv ca

q openssl req -newkey rsa:2048 -nodes -keyout cli.key -out cli.csr \
  -subj "/C=BR/O=ICP-Brasil/OU=Teste/CN=$name:$cnpj"
printf 'subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:%s\nextendedKeyUsage=clientAuth,emailProtection\nkeyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n' "$cnpj" > cli.ext
q openssl x509 -req -in cli.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cli.pem -days "$days" -extfile cli.ext
rm -f cli.csr cli.ext

# The password reaches openssl through the environment, not the command line.
export SELONOTA_PKI_PASS=$password
q openssl pkcs12 -export -in cli.pem -inkey cli.key -certfile ca.pem -passout env:SELONOTA_PKI_PASS -out cli.p12
legacy_conf=$(mktemp)
printf 'openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n[provider_sect]\ndefault = default_sect\nlegacy = legacy_sect\n[default_sect]\nactivate = 1\n[legacy_sect]\nactivate = 1\n' > "$legacy_conf"
OPENSSL_CONF=$legacy_conf q openssl pkcs12 -export -legacy -in cli.pem -inkey cli.key -certfile ca.pem \
  -passout env:SELONOTA_PKI_PASS -out cli-legacy.p12
rm -f "$legacy_conf"

mkca other-ca "Unrelated Test CA"
mkserver other-srv other-ca
rm -f ./*.srl
chmod 600 ./*.key
echo "PKI written to $(pwd)"
