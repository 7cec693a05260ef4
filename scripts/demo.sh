#!/usr/bin/env bash
# The main job on this machine, with nothing else set up (run as root):
#   1. installs the Debian packages that are missing and builds selonota;
#   2. starts a local SEFAZ (tools/sefaz-sim: loopback only, client certificate required) and a
#      PostgreSQL database laid out like TARVELO's, holding a test A1 certificate;
#   3. protocols a sample NF-e with `selonota protocolar --sistema TARVELO` and shows where the
#      processed document (nfeProc) went;
#   4. with a display (DISPLAY set), opens the window on the same set-up.
# Everything lives in $SELONOTA_DEMO_DIR (default /var/tmp/selonota-demo): the program folder
# (home/, with Schemas/NFe, DOCUMENTOS_PROTOCOLO and temp.xml) and the working folder (trabalho/,
# with the host system's Config.ini). SELONOTA_DEMO_SEM_JANELA=1 never opens the window;
# SELONOTA_DEMO_DEPOIS="command" runs that command instead, in the working folder, while the
# simulator and the database are still up.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
demo=${SELONOTA_DEMO_DIR:-/var/tmp/selonota-demo}
amostra=$here/tests/data/samples/nfe55_sp_ibscbs_testcert.xml
senha_pfx=123456  # the demo certificate's password (made below; stored in the demo database)

passo() { printf '\n== %s\n' "$*"; }

passo "Pacotes e compilação"
bash "$here/scripts/install-deps.sh"
build=${SELONOTA_BUILD_DIR:-$here/build}
# Only what the demonstration runs (the whole project with its tests: scripts/test.sh): the program
# with its program folder (the hashed CA folder, ca_confianca) and, when the window will open, the window.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
alvos=(selonota ca_confianca)
if [ -n "${DISPLAY:-}" ] && [ -z "${SELONOTA_DEMO_SEM_JANELA:-}" ] && [ -z "${SELONOTA_DEMO_DEPOIS:-}" ]; then
  alvos+=(selonota-janela)
fi
cmake --build "$build" --target "${alvos[@]}" -j"$(nproc)"
selonota=$build/bin/selonota

passo "Pastas da demonstração em $demo"
rm -rf "$demo/home/DOCUMENTOS_PROTOCOLO" "$demo/home/temp.xml" "$demo/trabalho" "$demo/pki"
mkdir -p "$demo/home" "$demo/trabalho" "$demo/pki"
chmod 700 "$demo"  # Config.ini holds the database password in the clear, as the host system keeps it
rm -rf "$demo/home/Schemas" "$demo/home/ca"
cp -r "$build/bin/Schemas" "$build/bin/ca" "$demo/home/"

passo "Certificados de teste"
# A throw-away CA, the simulator's server certificate and the company's A1 certificate (legacy
# PKCS#12, as older tools export it) for the sample's issuer CNPJ. The sample stays signed by its
# own test certificate, whose signature verifies, so it is not signed again. (That certificate's
# issuer "AC Test" cannot serve as the simulator's client CA: it marks its certificate-policies
# extension critical, which OpenSSL refuses in a TLS handshake.)
cnpj=$(grep -o '<emit><CNPJ>[0-9]*' "$amostra" | grep -o '[0-9]*$')
bash "$here/tools/sefaz-sim/make-pki.sh" "$demo/pki" --cnpj "$cnpj" --password "$senha_pfx" \
  --name "EMPRESA DEMONSTRACAO" --days 30 >/dev/null
pfx=$demo/pki/cli-legacy.p12
echo "Certificado A1: $(openssl x509 -in "$demo/pki/cli.pem" -noout -subject)"

passo "SEFAZ simulada"
chave=$(grep -o 'Id="NFe[0-9]\{44\}"' "$amostra" | head -1 | grep -o '[0-9]\{44\}')
digest=$(grep -o '<DigestValue>[^<]*</DigestValue>' "$amostra" | head -1 | sed 's/<[^>]*>//g')
cat > "$demo/cenarios.json" <<EOF
{"defaults": {"verAplic": "SP_NFE_PL009_V4"},
 "keys": {"$chave": {"type": "authorized", "digVal": "$digest", "nProt": "135260000004242"}}}
EOF
sim_log=$demo/sefaz-sim.log
python3 "$here/tools/sefaz-sim/sefaz_sim.py" --port 0 --cert "$demo/pki/srv.pem" --key "$demo/pki/srv.key" \
  --ca "$demo/pki/ca.pem" --scenarios "$demo/cenarios.json" --log "$demo/pedidos.log" \
  --lifetime 3600 >"$demo/sefaz-sim.porta" 2>"$sim_log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^PORT ' "$demo/sefaz-sim.porta" && break; sleep 0.1; done
porta=$(sed -n 's/^PORT //p' "$demo/sefaz-sim.porta")
[ -n "$porta" ] || { echo "a SEFAZ simulada não iniciou (veja $sim_log)" >&2; exit 1; }
url="https://localhost:$porta/ws/NFeConsultaProtocolo4.asmx"
echo "NfeConsultaProtocolo 4.00 em $url (só loopback, exige certificado do cliente)"
# The program folder's service table replaces the built-in one: SP's consultation goes to the simulator.
awk -v url="$url" '
  { sub(/\r$/, "") }
  /^\[/ { secao = $0 }
  (secao == "[NFe_SP_P]" || secao == "[NFe_SP_H]") && /^NfeConsultaProtocolo_4\.00=/ { print "NfeConsultaProtocolo_4.00=" url; next }
  { print }' "$here/webservices/FiscalNFeServicos.ini" > "$demo/home/FiscalNFeServicos.ini"

passo "Banco do TARVELO (PostgreSQL) com o certificado"
source "$here/scripts/start-services.sh"
banco=${SELONOTA_DEMO_BANCO:-selonota_demo}  # a test runs its own demo beside a user's
export PGPASSWORD=$SELONOTA_TEST_PG_PASSWORD
psql_demo() { psql -q -v ON_ERROR_STOP=1 -h "$SELONOTA_TEST_PG_HOST" -p "$SELONOTA_TEST_PG_PORT" -U "$SELONOTA_TEST_PG_USER" "$@"; }
psql_demo -d postgres -c "DROP DATABASE IF EXISTS $banco" -c "CREATE DATABASE $banco"
psql_demo -d "$banco" -c "CREATE TABLE empresas (id integer PRIMARY KEY, certificado bytea, senha_certificado text)"
psql_demo -d "$banco" -c "INSERT INTO empresas VALUES (1, decode('$(od -An -tx1 -v "$pfx" | tr -d ' \n')', 'hex'), '$senha_pfx')"
unset PGPASSWORD
# The host system's own INI file, read from the working folder.
(umask 077; cat > "$demo/trabalho/Config.ini" <<EOF
[CONEXAO]
SERVIDOR=$SELONOTA_TEST_PG_HOST
PORTA=$SELONOTA_TEST_PG_PORT
BANCO=$banco
USUARIO=$SELONOTA_TEST_PG_USER
SENHA_SEM_CRIPTO=$SELONOTA_TEST_PG_PASSWORD
EOF
)
echo "Config.ini em $demo/trabalho (banco $banco em $SELONOTA_TEST_PG_HOST:$SELONOTA_TEST_PG_PORT)"

export SELONOTA_HOME=$demo/home
export SELONOTA_CA_BUNDLE=$demo/pki/ca.pem
cd "$demo/trabalho"

passo "selonota protocolar --sistema TARVELO --documento NF-e --xml $(basename "$amostra")"
set +e
"$selonota" protocolar --sistema TARVELO --documento NF-e --xml "$amostra"
rc=$?
set -e
echo "(saída $rc)"
[ $rc -eq 0 ] || { echo "a consulta não protocolou o documento" >&2; exit $rc; }

passo "Onde ficou o nfeProc"
find "$SELONOTA_HOME/DOCUMENTOS_PROTOCOLO" -type f | sort
echo "temp.xml: $SELONOTA_HOME/temp.xml"
head -c 300 "$SELONOTA_HOME/temp.xml"; echo " ..."
grep -o '<protNFe.*</protNFe>' "$SELONOTA_HOME/temp.xml" | sed 's/></>\n</g'

if [ -n "${SELONOTA_DEMO_DEPOIS:-}" ]; then
  # Another script's step on the same set-up (scripts/screenshot.sh --real), run while the
  # simulator and the database are up.
  passo "$SELONOTA_DEMO_DEPOIS"
  bash -c "$SELONOTA_DEMO_DEPOIS"
elif [ -n "${DISPLAY:-}" ] && [ -z "${SELONOTA_DEMO_SEM_JANELA:-}" ]; then
  passo "Janela (feche-a para terminar): escolha TARVELO e NF-e, carregue $amostra e clique em \"Protocolar XML\""
  if [ "$(id -u)" = 0 ]; then
    export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:-"--no-sandbox --disable-gpu"}
  fi
  "$selonota" || true
else
  echo
  echo "Sem tela (DISPLAY): a janela não foi aberta. Para uma imagem dela após uma consulta: bash scripts/screenshot.sh --real"
fi
