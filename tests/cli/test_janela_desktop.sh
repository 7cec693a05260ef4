#!/bin/bash
# The window as a desktop starts it: the entry validates, the window's WM_CLASS is the entry's
# StartupWMClass (docks group it and show its icon), a file given on the command line is opened,
# and without a display the program says so in Portuguese and exits 1.
# Usage: test_janela_desktop.sh SELONOTA-JANELA DESKTOP-ENTRY
set -u
janela=$1 entrada=$2
falha() { echo "FALHA: $*" >&2; exit 1; }

desktop-file-validate "$entrada" || falha "desktop-file-validate"
grep -qx 'MimeType=application/xml;text/xml;' "$entrada" || falha "MimeType"
grep -q '^Exec=.* %F$' "$entrada" || falha "Exec sem %F"
classe=$(sed -n 's/^StartupWMClass=//p' "$entrada")
[ -n "$classe" ] || falha "sem StartupWMClass"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/programa"
printf '<NFe>linha de comando</NFe>' >"$tmp/nota.xml"

# No display: a Portuguese message naming DISPLAY, exit status 1 (not Qt's abort).
saida=$(env -u WAYLAND_DISPLAY DISPLAY=:97 QT_QPA_PLATFORM=xcb HOME="$tmp/home" "$janela" 2>&1)
rc=$?
[ "$rc" -eq 1 ] || falha "sem tela: status $rc: $saida"
grep -q 'não foi possível abrir a tela gráfica (variável DISPLAY: ":97")' <<<"$saida" || falha "mensagem: $saida"
grep -q 'selonota protocolar' <<<"$saida" || falha "não indica a linha de comando: $saida"
grep -qi 'could not connect\|aborted' <<<"$saida" && falha "mensagem do Qt em inglês: $saida"

cat >"$tmp/x.sh" <<'FIM'
set -u
"$JANELA" "$TMPD/nota.xml" >"$TMPD/janela.log" 2>&1 &
pid=$!
id=
for _ in $(seq 1 100); do
  id=$(xwininfo -root -tree 2>/dev/null | grep 'Utilitário para Protocolar XML' | awk '{print $1}' | head -1)
  [ -n "$id" ] && break
  sleep 0.2
done
[ -n "$id" ] || { echo "janela não apareceu"; cat "$TMPD/janela.log"; kill $pid; exit 1; }
sleep 1
xprop -id "$id" WM_CLASS
kill $pid
wait $pid 2>/dev/null
exit 0
FIM
wm=$(JANELA="$janela" TMPD="$tmp" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" SELONOTA_HOME="$tmp/programa" \
     QT_QPA_PLATFORM=xcb SELONOTA_VISOR_XML=texto \
     xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$tmp/x.sh") || falha "$wm"
echo "$wm"
grep -q "WM_CLASS(STRING) = \"[^\"]*\", \"$classe\"" <<<"$wm" || falha "WM_CLASS não é \"$classe\": $wm"
grep -q "nota.xml" "$tmp/config/selonota/janela.ini" 2>/dev/null || falha "o arquivo da linha de comando não foi aberto"
echo "ok"
