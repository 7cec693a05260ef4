#!/usr/bin/env bash
# The main job: installs and builds what is missing, then runs selonota.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build=${SELONOTA_BUILD_DIR:-$here/build}
"$build/bin/selonota" --version
"$build/bin/selonota" --help
