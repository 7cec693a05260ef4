#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors (a Release build, -O3, unless CMAKE_BUILD_TYPE says
# otherwise: the optimiser's extra warnings are checked too), starts the servers the tests use, runs every test;
# then the formatting check (scripts/formato.sh) and clang-tidy over the sources (scripts/tidy.sh), the fiscal
# library's suites again in a second build with AddressSanitizer and UndefinedBehaviorSanitizer (build-san/, or
# $SELONOTA_SANITIZE_DIR), and the suites of the batch's and the window's worker threads in a third one with
# ThreadSanitizer (build-tsan/, or $SELONOTA_TSAN_DIR). SELONOTA_SANITIZE_LEG=0 skips the sanitizer build,
# SELONOTA_TSAN_LEG=0 the ThreadSanitizer one, SELONOTA_TIDY=0 the clang-tidy run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
export SELONOTA_BUILD_DIR=${SELONOTA_BUILD_DIR:-$here/build}
CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-Release} SELONOTA_CMAKE_ARGS="-DSELONOTA_WERROR=ON ${SELONOTA_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh"
if [ -f "$here/scripts/start-services.sh" ]; then
  source "$here/scripts/start-services.sh"
fi
cd "$SELONOTA_BUILD_DIR"
ctest --output-on-failure -j2 --timeout 600

tidy_falhou=0
# The tree stays as .clang-format says; drift fails the run, after the other legs have run.
bash "$here/scripts/formato.sh" || tidy_falhou=1
if [ "${SELONOTA_TIDY:-1}" != 0 ]; then
  inicio=$SECONDS
  # A finding fails the run, after the sanitizer leg has run too.
  bash "$here/scripts/tidy.sh" "$SELONOTA_BUILD_DIR" || tidy_falhou=1
  echo "test: clang-tidy em $((SECONDS - inicio)) s"
fi

if [ "${SELONOTA_SANITIZE_LEG:-1}" != 0 ]; then
  inicio=$SECONDS
  san=${SELONOTA_SANITIZE_DIR:-$here/build-san}
  # Only the library and its suites: the Qt window, the command line and the benchmarks stay out.
  cmake -S "$here" -B "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELONOTA_WERROR=ON -DSELONOTA_SANITIZE=ON \
    -DSELONOTA_BUILD_APP=OFF -DSELONOTA_BUILD_BENCH=OFF ${SELONOTA_CMAKE_ARGS:-} >/dev/null
  cmake --build "$san" -j"$(nproc)" --target testes_biblioteca
  # Any report (a leak included) ends the test program with a failure.
  cd "$san"
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest -L biblioteca --output-on-failure -j2 --timeout 900
  echo "test: sanitizadores em $((SECONDS - inicio)) s"
fi

if [ "${SELONOTA_TSAN_LEG:-1}" != 0 ]; then
  inicio=$SECONDS
  tsan=${SELONOTA_TSAN_DIR:-$here/build-tsan}
  # The window's worker (its batch tab, the real road on a thread) and the batch run of the command line,
  # whose program the suites start: only what they need is built.
  cmake -S "$here" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELONOTA_WERROR=ON -DSELONOTA_TSAN=ON \
    -DSELONOTA_BUILD_BENCH=OFF ${SELONOTA_CMAKE_ARGS:-} >/dev/null
  cmake --build "$tsan" -j"$(nproc)" --target test_app test_protocolar selonota
  # A report fails the program when it ends (exit 66), in the suites and in the programs they start; it
  # still ends as it would, so the simulators a suite started are stopped. tests/tsan.supp: what is Qt's.
  cd "$tsan"
  TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp" \
    ctest -R '^(JanelaLote|JanelaReal|ProtocolarLote|Lote)\.' --output-on-failure -j2 --timeout 900
  echo "test: ThreadSanitizer em $((SECONDS - inicio)) s"
fi
[ "$tidy_falhou" = 0 ] || { echo "test: clang-format ou clang-tidy encontrou problemas (acima)" >&2; exit 1; }
