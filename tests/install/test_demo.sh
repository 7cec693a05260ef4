#!/usr/bin/env bash
# The README's main command as a new user meets it: a clone of the committed state in an empty folder,
# with no build tree, runs `bash scripts/demo.sh` to its end (no window), and the sample's nfeProc is
# filed under its key. Uncommitted changes are not in the clone: commit before trusting this test.
# Usage: test_demo.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selonota-demo-clone.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
falha() { echo "FALHOU: $*" >&2; exit 1; }

git clone --quiet --no-local "$src" "$tmp/selonota"
[ ! -e "$tmp/selonota/build" ] || falha "o clone já tem build/"
log=$tmp/demo.log
SELONOTA_DEMO_DIR=$tmp/demo SELONOTA_DEMO_SEM_JANELA=1 SELONOTA_DEMO_BANCO=selonota_demo_teste \
  SELONOTA_BUILD_DIR= bash "$tmp/selonota/scripts/demo.sh" </dev/null >"$log" 2>&1 ||
  { tail -40 "$log" >&2; falha "scripts/demo.sh saiu com erro"; }
chave=$(grep -o 'Id="NFe[0-9]\{44\}"' "$src/tests/data/samples/nfe55_sp_ibscbs_testcert.xml" | head -1 | grep -o '[0-9]\{44\}')
arquivado=$(find "$tmp/demo/home/DOCUMENTOS_PROTOCOLO" -name "$chave-nfe.xml" | head -1)
[ -n "$arquivado" ] || { tail -40 "$log" >&2; falha "nenhum nfeProc arquivado para $chave"; }
grep -q '<nfeProc' "$arquivado" || falha "$arquivado não é um nfeProc"
grep -q "arquivado em: .*$chave-nfe.xml" "$log" || falha "a demonstração não disse onde arquivou"
echo "demo num clone novo: nfeProc em ${arquivado#"$tmp/"}"
