#!/usr/bin/env bash
# Makes a throw-away ICP-Brasil-like PKI for the certificate and signature tests.
#
#   make-icp-pki.sh DIR PASSWORD
#
# Files written to DIR:
#   ca.pem ca.key            root "C=BR, O=ICP-Brasil, ..., CN=AC SELONOTA RFB G5"
#   empresa.pem/.key/.p12    RSA 2048, serial 00A1B2, subject ends "CN=EMPRESA EXEMPLO LTDA:11222333000181",
#                            also the CNPJ in otherName 2.16.76.1.3.3 (OCTET STRING)
#   empresa-legacy.p12       the same, RC2-40/3DES as `openssl pkcs12 -export -legacy` writes it
#   semcnpj.pem/.key/.p12    RSA 4096, "CN=EMPRESA SEM NUMERO LTDA", CNPJ only in 2.16.76.1.3.3 (OCTET STRING)
#   pessoa.pem/.key/.p12     "CN=FULANO DE TAL", birth date + CPF in 2.16.76.1.3.1 (OCTET STRING)
#   pessoa-ps.p12            the same subject, 2.16.76.1.3.1 written as a PrintableString
#   curto.p12                like empresa.p12 but valid for 10 days only
#   ec.p12                   an EC P-256 key with a company subject
# Every PKCS#12 carries the root after the end-entity certificate and uses PASSWORD.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR PASSWORD" >&2; exit 2; }
mkdir -p "$1"
cd "$1"
export OPENSSL_CONF=/dev/null
export SELONOTA_PKI_PASS=$2
q() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -set_serial 1 \
  -subj "/C=BR/O=ICP-Brasil/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=AC SELONOTA RFB G5" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# name keyspec serial subject san [days]
emitir() {
  if [ "$2" = ec ]; then
    q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" -subj "$4"
  else
    q openssl req -newkey "$2" -nodes -keyout "$1.key" -out "$1.csr" -subj "$4"
  fi
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\nextendedKeyUsage=clientAuth,emailProtection\n%s\n' "$5" > "$1.ext"
  q openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "$3" -days "${6:-3650}" -out "$1.pem" -extfile "$1.ext"
  q openssl pkcs12 -export -in "$1.pem" -inkey "$1.key" -certfile ca.pem -passout env:SELONOTA_PKI_PASS -out "$1.p12"
  rm -f "$1.csr" "$1.ext"
}

ICP="/C=BR/O=ICP-Brasil/ST=SP/L=SAO PAULO/OU=Secretaria da Receita Federal do Brasil - RFB/OU=RFB e-CNPJ A1"
emitir empresa rsa:2048 0xA1B2 "$ICP/CN=EMPRESA EXEMPLO LTDA:11222333000181" \
  "subjectAltName=otherName:2.16.76.1.3.3;OCTETSTRING:11222333000181"
emitir semcnpj rsa:4096 0x0101 "$ICP/CN=EMPRESA SEM NUMERO LTDA" \
  "subjectAltName=otherName:2.16.76.1.3.2;OCTETSTRING:RESPONSAVEL,otherName:2.16.76.1.3.3;OCTETSTRING:11444777000161"
PF="0101198052998224725000000000000000000000000000SSPSP"
emitir pessoa rsa:2048 0x7F01 "/C=BR/O=ICP-Brasil/OU=RFB e-CPF A1/CN=FULANO DE TAL" \
  "subjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:$PF"
emitir pessoa-ps rsa:2048 0x7F02 "/C=BR/O=ICP-Brasil/OU=RFB e-CPF A1/CN=FULANO DE TAL" \
  "subjectAltName=otherName:2.16.76.1.3.1;PRINTABLESTRING:$PF"
emitir curto rsa:2048 0x0C01 "$ICP/CN=EMPRESA EXEMPLO LTDA:11222333000181" "subjectAltName=email:a@example.com" 10
emitir ec ec 0x0E01 "$ICP/CN=EMPRESA CURVA LTDA:11222333000181" "subjectAltName=email:ec@example.com"

legacy_conf=$(mktemp)
printf 'openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n[provider_sect]\ndefault = default_sect\nlegacy = legacy_sect\n[default_sect]\nactivate = 1\n[legacy_sect]\nactivate = 1\n' > "$legacy_conf"
OPENSSL_CONF=$legacy_conf q openssl pkcs12 -export -legacy -in empresa.pem -inkey empresa.key -certfile ca.pem \
  -passout env:SELONOTA_PKI_PASS -out empresa-legacy.p12
rm -f "$legacy_conf"
chmod 600 ./*.key
