#!/usr/bin/env bash
# Installs every Debian package the project needs (the list is packages.txt). Run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
pkgs=$(grep -v -E '^\s*(#|$)' "$here/packages.txt" | tr '\n' ' ')
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing$missing"
apt-get update
# Firebird asks for its SYSDBA password during install; answer it up front.
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey" | debconf-set-selections
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
