#!/bin/sh
# Writes a copy of a signed document as other tools rewrite it, for the tests of restoring its signed form.
#   reformatar.sh indentado|prefixado|ambos ENTRADA SAIDA
#   indentado: xmllint --format (indentation between elements)
#   prefixado: Python's ElementTree, which writes every namespace with a prefix (ns0:NFe, ns1:Signature)
#   ambos:     prefixado, then indentado
set -eu
modo=$1 entrada=$2 saida=$3
prefixar() {
  python3 -c 'import sys, xml.etree.ElementTree as ET
ET.parse(sys.argv[1]).write(sys.argv[2], encoding="utf-8", xml_declaration=True)' "$1" "$2"
}
case $modo in
  indentado) xmllint --format --output "$saida" "$entrada" ;;
  prefixado) prefixar "$entrada" "$saida" ;;
  ambos) prefixar "$entrada" "$saida.tmp" && xmllint --format --output "$saida" "$saida.tmp" && rm -f "$saida.tmp" ;;
  *) echo "reformatar.sh: modo desconhecido: $modo" >&2; exit 2 ;;
esac
