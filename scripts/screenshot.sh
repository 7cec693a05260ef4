#!/usr/bin/env bash
# Pictures of the window under a real X server (Xvfb):
#   scripts/screenshot.sh [output folder]          one PNG per tab, sample content (default: <build>/screenshots)
#   scripts/screenshot.sh --real [output folder]   after real "Protocolar XML" runs on the set-up of
#                                                  scripts/demo.sh (local SEFAZ, TARVELO database), one
#                                                  with the TARVELO database (banco/) and one with the
#                                                  demo's A1 file (arquivo-a1/): protocolo-aba0.png ..
#                                                  protocolo-aba3.png (each tab) and dialogo-arquivo.png
# Builds what is missing. As root the embedded browser needs its sandbox off.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SELONOTA_BUILD_DIR:-$here/build}
real=""
if [ "${1:-}" = "--real" ]; then real=1; shift; fi
out=${1:-$build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:-"--no-sandbox --disable-gpu"}
fi
unset QT_QPA_PLATFORM
xvfb="xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp'"

if [ -n "$real" ]; then
  if [ ! -x "$build/bin/selonota_protocolo_shot" ] || [ ! -x "$build/bin/selonota" ]; then
    cmake -S "$here" -B "$build" >/dev/null
    cmake --build "$build" --target selonota selonota_protocolo_shot -j"$(nproc)"
  fi
  amostra=$here/tests/data/samples/nfe55_sp_ibscbs_testcert.xml
  shot="'$build/bin/selonota_protocolo_shot'"
  mkdir -p "$out/banco" "$out/arquivo-a1"
  # The A1 file and its password are the demo's throw-away test certificate (scripts/demo.sh).
  SELONOTA_BUILD_DIR=$build SELONOTA_DEMO_DEPOIS="$xvfb $shot '$out/banco' '$amostra' 0 0 && \
SELONOTA_PFX=\"\$PWD/../pki/cli-legacy.p12\" SELONOTA_SENHA=123456 $xvfb $shot '$out/arquivo-a1' '$amostra' 3 0" \
    bash "$here/scripts/demo.sh"
  echo "screenshots in $out"
  exit 0
fi

if [ ! -x "$build/bin/selonota_window_shot" ]; then
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" --target selonota_window_shot -j"$(nproc)"
fi
for tab in 0 1 2 3; do
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$build/bin/selonota_window_shot" "$out/janela-aba$tab.png" "$tab"
done
echo "screenshots in $out"
