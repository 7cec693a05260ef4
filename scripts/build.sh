#!/usr/bin/env bash
# Configures and builds the project into build/ (or $SELONOTA_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SELONOTA_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} ${SELONOTA_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
