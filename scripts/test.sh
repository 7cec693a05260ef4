#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, starts the servers the tests use, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
export SELONOTA_BUILD_DIR=${SELONOTA_BUILD_DIR:-$here/build}
SELONOTA_CMAKE_ARGS="-DSELONOTA_WERROR=ON ${SELONOTA_CMAKE_ARGS:-}" bash "$here/scripts/build.sh"
if [ -f "$here/scripts/start-services.sh" ]; then
  source "$here/scripts/start-services.sh"
fi
cd "$SELONOTA_BUILD_DIR"
ctest --output-on-failure -j2 --timeout 600
