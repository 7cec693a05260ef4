#!/usr/bin/env bash
# The fiscal library must not depend on Qt: no Qt header in its sources, no Qt library in a program
# that links only the library.
set -euo pipefail
src=$1 probe=$2
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"]Q[A-Za-z]' "$src"/xml "$src"/dfe "$src"/nfe "$src"/security "$src"/webservices "$src"/componente; then
  echo "Qt header included by the fiscal library" >&2
  exit 1
fi
"$probe"
if ldd "$probe" | grep -i 'libQt'; then
  echo "the fiscal library pulls in Qt" >&2
  exit 1
fi
echo "fiscal library: no Qt"
