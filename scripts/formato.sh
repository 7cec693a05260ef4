#!/usr/bin/env bash
# Checks that every C/C++ file git tracks is formatted as .clang-format says (clang-format 14, Debian 12);
# prints the files that drift and exits 1 when any does. `bash scripts/formato.sh --corrigir` formats them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fmt=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$fmt" ] || { echo "formato: clang-format não encontrado (apt-get install clang-format)" >&2; exit 2; }
cd "$here"
mapfile -t arquivos < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --corrigir ]; then
  "$fmt" -i "${arquivos[@]}"
  exit 0
fi
fora=()
for f in "${arquivos[@]}"; do
  "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || fora+=("$f")
done
if [ ${#fora[@]} -gt 0 ]; then
  echo "formato: ${#fora[@]} arquivo(s) fora do .clang-format (bash scripts/formato.sh --corrigir):" >&2
  printf '  %s\n' "${fora[@]}" >&2
  exit 1
fi
echo "formato: ${#arquivos[@]} arquivos conferem com o .clang-format"
