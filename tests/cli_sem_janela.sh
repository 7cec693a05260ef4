#!/usr/bin/env bash
# The command line loads no widget library: `selonota` needs no Qt Widgets, WebEngine, Quick or QML,
# directly or through another library. Without a command and with a display it runs the window program
# from its own folder, never one found through PATH, and says so when that program is missing.
# The local commands load neither Qt nor libcurl: `protocolar`, which needs both, is the program beside
# it too, and runs with the same arguments and exit status.
# Usage: cli_sem_janela.sh SELONOTA SELONOTA_JANELA SELONOTA_PROTOCOLAR
set -euo pipefail
exe=$1 janela=$2 protocolar=$3
falha() { echo "FALHOU: $*" >&2; exit 1; }

proibidas='libQt6(Widgets|WebEngine[A-Za-z]*|Quick[A-Za-z]*|Qml[A-Za-z]*)\.so'
if readelf -d "$exe" | grep NEEDED | grep -E "$proibidas"; then falha "selonota pede bibliotecas da janela"; fi
if ldd "$exe" | grep -E "$proibidas"; then falha "selonota carrega bibliotecas da janela"; fi
readelf -d "$janela" | grep NEEDED | grep -q 'libQt6Widgets' || falha "selonota-janela sem Qt Widgets?"
if ldd "$exe" | grep -E 'libQt6|libcurl'; then falha "os comandos locais carregam Qt ou libcurl"; fi
readelf -d "$protocolar" | grep NEEDED | grep -q 'libcurl' || falha "selonota-protocolar sem libcurl?"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/selonota-janela.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/path"
cp "$exe" "$tmp/bin/selonota"
# A decoy on PATH and the real one beside the program: only the one beside may run.
printf '#!/bin/sh\necho "janela errada"\n' >"$tmp/path/selonota-janela"
printf '#!/bin/sh\necho "janela: $0 $#"\n' >"$tmp/bin/selonota-janela"
chmod +x "$tmp/path/selonota-janela" "$tmp/bin/selonota-janela"
saida=$(cd "$tmp" && PATH="$tmp/path:$PATH" QT_QPA_PLATFORM=offscreen "$tmp/bin/selonota") || falha "sem comando: $saida"
[ "$saida" = "janela: $tmp/bin/selonota-janela 0" ] || falha "sem comando, com tela: $saida"
# Through a symbolic link the program still finds its own folder.
ln -s "$tmp/bin/selonota" "$tmp/path/selonota"
saida=$(cd "$tmp" && QT_QPA_PLATFORM=offscreen "$tmp/path/selonota") || falha "pelo link: $saida"
[ "$saida" = "janela: $tmp/bin/selonota-janela 0" ] || falha "pelo link: $saida"

# protocolar: the program beside, with the arguments after the command and its exit status.
printf '#!/bin/sh\necho "protocolar errado"\n' >"$tmp/path/selonota-protocolar"
printf '#!/bin/sh\necho "protocolar: $0 $*"; exit 3\n' >"$tmp/bin/selonota-protocolar"
chmod +x "$tmp/path/selonota-protocolar" "$tmp/bin/selonota-protocolar"
rc=0; saida=$(cd "$tmp" && PATH="$tmp/path:$PATH" "$tmp/path/selonota" protocolar --xml 'a b.xml') || rc=$?
[ "$saida" = "protocolar: $tmp/bin/selonota-protocolar --xml a b.xml" ] && [ $rc = 3 ] ||
  falha "protocolar ($rc): $saida"
# The other commands that talk to SEFAZ go there too, with their name first.
rc=0; saida=$(cd "$tmp" && "$tmp/bin/selonota" status --uf SP) || rc=$?
[ "$saida" = "protocolar: $tmp/bin/selonota-protocolar status --uf SP" ] && [ $rc = 3 ] || falha "status ($rc): $saida"
rc=0; saida=$(cd "$tmp" && "$tmp/bin/selonota" verificar a.xml --online) || rc=$?
[ "$saida" = "protocolar: $tmp/bin/selonota-protocolar verificar a.xml --online" ] && [ $rc = 3 ] ||
  falha "verificar --online ($rc): $saida"
rm "$tmp/bin/selonota-protocolar"
rc=0; erro=$(cd "$tmp" && PATH="$tmp/path:$PATH" "$tmp/bin/selonota" protocolar --help 2>&1) || rc=$?
[ $rc = 1 ] && grep -q 'não foi possível executar protocolar' <<<"$erro" || falha "sem selonota-protocolar: $erro"
# The real one answers its own help.
"$exe" protocolar --help | grep -q '^Uso: selonota protocolar' || falha "selonota protocolar --help"

# Without a display: the usage text, no window.
saida=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tmp/bin/selonota") || falha "sem tela: $saida"
grep -q '^Uso: selonota' <<<"$saida" || falha "sem tela: $saida"

# The window program missing: a message and a failing exit status, nothing else run.
rm "$tmp/bin/selonota-janela"
if erro=$(cd "$tmp" && PATH="$tmp/path:$PATH" QT_QPA_PLATFORM=offscreen "$tmp/bin/selonota" 2>&1); then
  falha "sem o programa da janela terminou bem: $erro"
fi
grep -q 'não foi possível abrir a janela' <<<"$erro" || falha "sem o programa da janela: $erro"
grep -q 'janela errada' <<<"$erro" && falha "rodou a janela do PATH"
echo "selonota: sem bibliotecas da janela; a janela vem da própria pasta"
