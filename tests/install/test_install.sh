#!/usr/bin/env bash
# An installed copy: `cmake --install` into a temporary prefix, then the installed `selonota verificar`
# and `selonota protocolar --pfx` (against the SEFAZ simulator) run from another folder for a user
# whose HOME is elsewhere. The installed copy reads its schemas and CA bundle from
# <prefix>/share/selonota and writes only into the user's data folder.
# Usage: test_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selonota-install.XXXXXX")
sim_pid=""
limpar() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap limpar EXIT
falha() { echo "FALHOU: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/selonota bin/selonota-janela share/selonota/Schemas/NFe/consSitNFe_v4.00.xsd share/selonota/ca/SOURCE.md \
         share/applications/selonota.desktop share/icons/hicolor/scalable/apps/selonota.svg; do
  [ -f "$prefix/$f" ] || falha "$f não instalado"
done
n=$(find "$prefix/share/selonota/ca" -regextype posix-extended -regex '.*/[0-9a-f]{8}\.[0-9]+' | wc -l)
[ "$n" -eq 200 ] || falha "share/selonota/ca tem $n certificados com nome de hash, esperados 200"
n=$(find "$prefix/share/selonota/ca-historico" -regextype posix-extended -regex '.*/[0-9a-f]{8}\.[0-9]+' | wc -l)
[ "$n" -eq 254 ] || falha "share/selonota/ca-historico tem $n certificados com nome de hash, esperados 254"
[ -x "$prefix/bin/selonota" ] || falha "bin/selonota não é executável"
[ -x "$prefix/bin/selonota-janela" ] || falha "bin/selonota-janela não é executável"
command -v desktop-file-validate >/dev/null || falha "desktop-file-validate ausente (pacote desktop-file-utils)"
desktop-file-validate "$prefix/share/applications/selonota.desktop" || falha "entrada de menu inválida"
xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/selonota.svg" || falha "ícone não é SVG bem formado"
# The prefix is the installer's, not the user's: nothing may be written there from now on.
chmod -R a-w "$prefix"
antes=$(cd "$prefix" && find . | sort)

amostra=$src/tests/data/samples/nfe55_sp_ibscbs_testcert.xml
exe=$prefix/bin/selonota
trabalho=$tmp/trabalho
mkdir -p "$trabalho" "$tmp/user"
cp "$amostra" "$trabalho/nota.xml"
# A user who never set the program up: no SELONOTA_HOME, no XDG_DATA_HOME, HOME elsewhere.
usuario() { (cd "$trabalho" && env -u SELONOTA_HOME -u XDG_DATA_HOME -u SELONOTA_CA_BUNDLE HOME="$tmp/user" "$@"); }

# verificar: reads only. A document signed in 2017 is trusted through the installed historical chains;
# the sample signed by a public test certificate is not (exit 4).
cp "$src/tests/data/samples/nfeproc55_pr_unimake.xml" "$trabalho/antiga.xml"
saida=$(usuario "$exe" verificar antiga.xml) || falha "verificar: $saida"
grep -q '^antiga.xml: .*: assinatura válida; protocolo confere (cStat 100)' <<<"$saida" || falha "verificar: $saida"
rc=0; saida=$(usuario "$exe" verificar nota.xml) || rc=$?
[ "$rc" -eq 4 ] || falha "verificar da amostra de teste saiu com $rc: $saida"
grep -q "^nota.xml: .*: assinatura válida, mas assinante não confiável: .* copie-o para $prefix/share/selonota/ca/" \
  <<<"$saida" || falha "verificar: $saida"

# The simulator, its PKI and a company certificate for the sample issuer's CNPJ.
cnpj=$(grep -o '<emit><CNPJ>[0-9]*' "$amostra" | grep -o '[0-9]*$')
chave=$(grep -o 'Id="NFe[0-9]\{44\}"' "$amostra" | head -1 | grep -o '[0-9]\{44\}')
digest=$(grep -o '<DigestValue>[^<]*</DigestValue>' "$amostra" | head -1 | sed 's/<[^>]*>//g')
bash "$src/tools/sefaz-sim/make-pki.sh" "$tmp/pki" --cnpj "$cnpj" --password 123456 --days 2 >/dev/null 2>&1 \
  || falha "PKI de teste não criada"
cp "$tmp/pki/cli-legacy.p12" "$trabalho/empresa.pfx"
cat > "$tmp/cenarios.json" <<JSON
{"keys": {"$chave": {"type": "authorized", "digVal": "$digest", "nProt": "135260000004242"}}}
JSON
python3 "$src/tools/sefaz-sim/sefaz_sim.py" --port 0 --cert "$tmp/pki/srv.pem" --key "$tmp/pki/srv.key" \
  --ca "$tmp/pki/ca.pem" --scenarios "$tmp/cenarios.json" --lifetime 300 >"$tmp/porta" 2>"$tmp/sim.log" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$tmp/porta" && break; sleep 0.1; done
porta=$(sed -n 's/^PORT //p' "$tmp/porta")
[ -n "$porta" ] || falha "a SEFAZ simulada não iniciou: $(cat "$tmp/sim.log")"

# The service table override in the user's data folder sends SP's consultation to the simulator.
tabela() {
  mkdir -p "$1"
  awk -v url="https://localhost:$porta/ws/NFeConsultaProtocolo4.asmx" '
    { sub(/\r$/, "") }
    /^\[/ { secao = $0 }
    (secao == "[NFe_SP_P]" || secao == "[NFe_SP_H]") && /^NfeConsultaProtocolo_4\.00=/ { print "NfeConsultaProtocolo_4.00=" url; next }
    { print }' "$src/webservices/FiscalNFeServicos.ini" > "$1/FiscalNFeServicos.ini"
}

# Runs protocolar and checks that the data folder $1 (and only it) got the results.
protocolar_em() {
  local dados=$1; shift
  local saida
  saida=$(usuario SELONOTA_SENHA=123456 "$@" "$exe" protocolar --pfx empresa.pfx --documento NF-e --xml nota.xml </dev/null 2>&1) \
    || falha "protocolar ($dados): $saida"
  grep -q '<protNFe' "$dados/temp.xml" || falha "temp.xml sem protocolo em $dados: $saida"
  local proc
  proc=$(find "$dados/DOCUMENTOS_PROTOCOLO" -name "$chave-nfe.xml" | head -1)
  [ -n "$proc" ] && grep -q '<nfeProc' "$proc" || falha "nfeProc não arquivado em $dados: $(find "$dados")"
  [ ! -d "$dados/Schemas" ] || falha "Schemas copiado para $dados"
}

# 1. $XDG_DATA_HOME names the data folder; the CA comes from SELONOTA_CA_BUNDLE.
tabela "$tmp/xdg/selonota"
protocolar_em "$tmp/xdg/selonota" XDG_DATA_HOME="$tmp/xdg" SELONOTA_CA_BUNDLE="$tmp/pki/ca.pem"
[ ! -e "$tmp/user/.local" ] || falha "gravou em ~/.local com XDG_DATA_HOME definido"

# 2. The default ~/.local/share/selonota; the simulator's CA is trusted through the installed ca/ folder.
tabela "$tmp/user/.local/share/selonota"
chmod u+w "$prefix/share/selonota/ca"
cp "$tmp/pki/ca.pem" "$prefix/share/selonota/ca/sefaz-sim.pem"
chmod a-w "$prefix/share/selonota/ca"
antes=$(printf '%s\n./share/selonota/ca/sefaz-sim.pem\n' "$antes" | sort)
protocolar_em "$tmp/user/.local/share/selonota"

# 3. SELONOTA_HOME still names another program folder.
tabela "$tmp/casa"
protocolar_em "$tmp/casa" SELONOTA_HOME="$tmp/casa"

# Nothing else was written: not in the prefix, not in the working folder.
depois=$(cd "$prefix" && find . | sort)
[ "$antes" = "$depois" ] || falha "o prefixo mudou: $(diff <(echo "$antes") <(echo "$depois"))"
[ "$(cd "$trabalho" && ls | sort | tr '\n' ' ')" = "antiga.xml empresa.pfx nota.xml " ] || falha "a pasta de trabalho mudou: $(ls "$trabalho")"
echo "cópia instalada: verificar e protocolar gravam só na pasta de dados do usuário"
