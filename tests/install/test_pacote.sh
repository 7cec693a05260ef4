#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` from the build, its Depends: (from the linked libraries, no server
# or test tool), its contents (programs, schemas, CA folder, desktop entry, icon, a man page per
# command, bash completion), the unpacked copy run from a scratch root, and the completion answering.
# As root with CI=true (or SELONOTA_TESTE_APT=1) it is also installed with apt-get, run by an
# ordinary user from another folder, and removed with apt-get remove, leaving nothing behind.
# Usage: test_pacote.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/selonota-pacote.XXXXXX")
chmod 755 "$tmp"
instalado=0
limpar() {
  if [ "$instalado" = 1 ]; then apt-get remove -y -q selonota >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap limpar EXIT
falha() { echo "FALHOU: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pacote" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; falha "cpack -G DEB"; }
deb=$(ls "$tmp"/pacote/selonota_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || falha "nenhum .deb gerado"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6core6 libqt6widgets6 libqt6webenginewidgets6 libssl3 libxml2 libcurl4 libp11-3 libpq5 qt6-qpa-plugins \
         libqt6sql6-psql libqt6sql6-ibase; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || falha "Depends sem $d: $depends"
done
if grep -qE '(^|, )(postgresql|postgresql-[0-9]+|firebird3.0-server|xvfb|googletest|libgtest-dev|softhsm2|xmlsec1|clang-tidy|cmake)( |,|$)' <<<"$depends"; then
  falha "Depends com servidor ou ferramenta de teste: $depends"
fi

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$tmp/conteudo"
for f in usr/bin/selonota usr/bin/selonota-janela usr/bin/selonota-protocolar usr/share/selonota/Schemas/NFe/consSitNFe_v4.00.xsd \
         usr/share/selonota/ca/SOURCE.md usr/share/applications/selonota.desktop \
         usr/share/icons/hicolor/scalable/apps/selonota.svg usr/share/bash-completion/completions/selonota \
         usr/share/man/man1/selonota.1.gz usr/share/doc/selonota/README.md 'usr/lib/systemd/user/selonota-vigiar@.service'; do
  grep -qx "$f" "$tmp/conteudo" || falha "$f não está no pacote"
done
n=$(grep -cE '^usr/share/selonota/ca/[0-9a-f]{8}\.[0-9]+$' "$tmp/conteudo" || true)
[ "$n" -ge 200 ] || falha "usr/share/selonota/ca tem $n certificados, esperados ao menos 200"
! grep -qE '(^|/)(test_|selonota_bench|xmlsec_verify|ca_indice|selonota_window_shot)' "$tmp/conteudo" ||
  falha "programa de teste no pacote: $(grep -E '(^|/)(test_|selonota_bench)' "$tmp/conteudo" | head -3)"

# One man page per command the program lists, each saying what --help says.
raiz=$tmp/raiz
dpkg-deb -x "$deb" "$raiz"
comandos=$(env -u DISPLAY "$raiz/usr/bin/selonota" --help | sed -n '/^Comandos:/,/^$/p' | sed -n 's/^  \([a-z]\+\)  .*/\1/p')
[ -n "$comandos" ] || falha "selonota --help não lista comandos"
for c in $comandos; do
  pagina=$raiz/usr/share/man/man1/selonota-$c.1.gz
  [ -f "$pagina" ] || falha "sem página de manual para $c"
  # Whole texts first: a reader that stops early (head, grep -q) would kill the writer with SIGPIPE,
  # which pipefail reports as a failure.
  manual=$(zcat "$pagina")
  grep -q "^\.TH SELONOTA-${c^^} 1" <<<"$manual" || falha "selonota-$c.1 sem cabeçalho"
  primeira=$("$raiz/usr/bin/selonota" "$c" --help | sed -n 1p)
  grep -qF -- "$primeira" <<<"$manual" || falha "selonota-$c.1 não traz o --help ($primeira)"
done

# The watch's user unit is one systemd accepts, and it runs the watch of the installed program.
unidade="$raiz/usr/lib/systemd/user/selonota-vigiar@.service"
grep -q '^ExecStart=selonota vigiar ' "$unidade" || falha "selonota-vigiar@.service sem ExecStart do vigiar"
if command -v systemd-analyze >/dev/null 2>&1; then
  cp "$unidade" "$tmp/selonota-vigiar@teste.service"
  aviso=$(systemd-analyze verify --man=no "$tmp/selonota-vigiar@teste.service" 2>&1 | grep -v -e 'selonota.*is not executable' -e 'No such file' -e 'Failed to prepare filename' || true)
  [ -z "$aviso" ] || falha "systemd-analyze verify: $aviso"
fi

# The unpacked program reads its schemas and CAs from its own share/selonota.
amostra=$src/tests/data/samples/nfe55_sp_ibscbs_testcert.xml
cp "$amostra" "$tmp/nota.xml" && chmod 644 "$tmp/nota.xml"
set +e
saida=$(cd "$tmp" && HOME=$tmp/casa "$raiz/usr/bin/selonota" verificar nota.xml 2>&1)
rc=$?
set -e
case $rc in 0 | 3 | 4) ;; *) falha "verificar do pacote desempacotado saiu com $rc: $saida" ;; esac
grep -q "assinatura válida" <<<"$saida" || falha "verificar do pacote: $saida"

# The completion, as bash calls it.
completar() {  # words...; prints COMPREPLY
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _selonota; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$raiz/usr/share/bash-completion/completions/selonota" "$@"
}
[ "$(completar selonota prot)" = protocolar ] || falha "completar 'selonota prot': $(completar selonota prot)"
[ "$(completar selonota protocolar --docu)" = --documento ] || falha "completar '--docu'"
[ "$(completar selonota protocolar --documento "" | tr '\n' ' ')" = "NF-e NFC-e " ] || falha "valores de --documento"
[ "$(completar selonota servicos --mod)" = --modelo ] || falha "completar 'servicos --mod'"

if [ "$(id -u)" = 0 ] && { [ "${CI:-}" = true ] || [ "${SELONOTA_TESTE_APT:-}" = 1 ]; }; then
  if dpkg -s selonota >/dev/null 2>&1; then falha "selonota já está instalado na máquina; remova-o antes"; fi
  instalado=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
    { tail -20 "$tmp/apt.log" >&2; falha "apt-get install do pacote"; }
  id selonota-teste >/dev/null 2>&1 || useradd --create-home --shell /bin/sh selonota-teste
  outra=$(mktemp -d /tmp/selonota-usuario.XXXXXX) && chmod 755 "$outra" && cp "$tmp/nota.xml" "$outra/"
  versao=$(su selonota-teste -s /bin/sh -c "cd '$outra' && /usr/bin/selonota --version") || falha "selonota --version como usuário"
  grep -q '^selonota [0-9]' <<<"$versao" || falha "versão: $versao"
  set +e
  saida=$(su selonota-teste -s /bin/sh -c "cd '$outra' && selonota verificar nota.xml" 2>&1)
  rc=$?
  set -e
  rm -rf "$outra"
  case $rc in 0 | 3 | 4) ;; *) falha "verificar instalado saiu com $rc: $saida" ;; esac
  grep -q "assinatura válida" <<<"$saida" || falha "verificar instalado: $saida"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q selonota >"$tmp/apt.log" 2>&1 || falha "apt-get remove"
  instalado=0
  for f in /usr/bin/selonota /usr/bin/selonota-janela /usr/bin/selonota-protocolar /usr/share/selonota /usr/share/man/man1/selonota.1.gz \
           /usr/share/bash-completion/completions/selonota '/usr/lib/systemd/user/selonota-vigiar@.service'; do
    [ ! -e "$f" ] || falha "$f ficou depois de apt-get remove"
  done
  echo "pacote: instalado com apt-get, usado como selonota-teste e removido"
fi
echo "pacote: $(basename "$deb"), $(grep -c . "$tmp/conteudo") entradas"
