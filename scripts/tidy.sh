#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the fiscal library (xml/ dfe/ security/ nfe/
# webservices/ componente/), and the function-size check alone over the app/, cli/ and bench/ code.
#
#   bash scripts/tidy.sh [BUILD_DIR]      (default build/; it must hold compile_commands.json from a build,
#                                          which also generates the Qt moc files the app sources include)
# Prints each finding; exit status 1 when there is any, 2 when clang-tidy or the build folder is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "tidy: pasta de build não encontrada: ${1:-$here/build}" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: $build/compile_commands.json não existe (rode a build antes)" >&2; exit 2; }
tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
[ -n "$tidy" ] || { echo "tidy: clang-tidy não encontrado (apt-get install clang-tidy)" >&2; exit 2; }

cd "$here"
biblioteca=()
for pasta in xml dfe security nfe webservices componente; do
  [ -d "$pasta" ] && biblioteca+=("$pasta")
done
# The NF-e layout's reader and writer go field by field, one line each, in the layout's order: their
# long functions are that list, so only the size check is off for them.
campoACampo='^nfe/FiscalNFeXml(Reader|Writer)\.cpp$'

saida=$(mktemp -d "${TMPDIR:-/tmp}/selonota-tidy.XXXXXX")
trap 'rm -rf "$saida"' EXIT
{
  find "${biblioteca[@]}" -name '*.cpp' | sort | while read -r f; do
    if [[ $f =~ $campoACampo ]]; then echo "$f -checks=-readability-function-size"; else echo "$f"; fi
  done
  find app cli bench -name '*.cpp' 2>/dev/null | sort | while read -r f; do
    # Only sources the build compiled (the Qt window may be off).
    grep -q "\"file\": \"$here/$f\"" "$build/compile_commands.json" && echo "$f -checks=-*,readability-function-size"
  done
} >"$saida/lista"

# One clang-tidy per file, as many at once as there are cores; each writes its own report.
export tidy build saida
xargs -P"$(nproc)" -L1 bash -c '
  f=$1; shift
  "$tidy" -p "$build" --quiet "$@" "$f" >"$saida/$(echo "$f" | tr / _).txt" 2>&1 || true
' _ <"$saida/lista"

# Each finding once (a header's is reported by every file that includes it); a long function with its length.
cat "$saida"/*.txt | grep -E '^[^ ].*: (warning|error): |: note: [0-9]+ lines including' | awk '!visto[$0]++' \
  >"$saida/achados" || true
if [ -s "$saida/achados" ]; then
  cat "$saida/achados"
  echo "tidy: $(grep -c ': \(warning\|error\): ' "$saida/achados") achado(s)" >&2
  exit 1
fi
echo "tidy: nenhum achado em $(wc -l <"$saida/lista") arquivo(s)"
