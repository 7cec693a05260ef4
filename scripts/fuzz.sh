#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# for a bounded time, seeded with the sample documents and answers in tests/data/samples and each
# target's own folder in fuzz/seeds/ (the normal build replays the same seeds as tests, fuzz_replay_*).
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 120 s; targets: fuzz_leitor_nfe fuzz_ini
#                                                              fuzz_assinatura fuzz_resposta fuzz_envelope
#                                                              fuzz_redirecionamento fuzz_restaurar fuzz_confianca
#                                                              fuzz_proc_nfe fuzz_limites fuzz_diario_ini
#                                                              fuzz_exame)
# Build folder: build-fuzz/ (SELONOTA_FUZZ_DIR picks another); the corpus grows in build-fuzz/corpus/<target>
# and any crash is written to build-fuzz/findings/. Exit status 1 when a target found something.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${SELONOTA_FUZZ_DIR:-$here/build-fuzz}
segundos=${1:-120}
shift || true
alvos=("$@")
[ ${#alvos[@]} -gt 0 ] || alvos=(fuzz_leitor_nfe fuzz_assinatura fuzz_resposta fuzz_envelope fuzz_redirecionamento
  fuzz_restaurar fuzz_ini fuzz_confianca fuzz_proc_nfe fuzz_limites fuzz_diario_ini fuzz_exame)

command -v clang++ >/dev/null || { echo "fuzz: clang++ não encontrado (apt-get install clang)" >&2; exit 2; }
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSELONOTA_FUZZ=ON -DSELONOTA_BUILD_APP=OFF -DSELONOTA_BUILD_TESTS=OFF -DSELONOTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${alvos[@]}"

mkdir -p "$dir/findings"
falhou=0
for alvo in "${alvos[@]}"; do
  corpus=$dir/corpus/$alvo
  mkdir -p "$corpus"
  cp -n "$here"/tests/data/samples/*.xml "$corpus"/ 2>/dev/null || true
  # The INI reader starts from the shipped service table.
  [ "$alvo" != fuzz_ini ] || cp -n "$here"/webservices/FiscalNFeServicos.ini "$corpus"/ 2>/dev/null || true
  [ ! -d "$here/fuzz/seeds/$alvo" ] || cp -n "$here/fuzz/seeds/$alvo"/* "$corpus"/ 2>/dev/null || true
  echo "== $alvo: $segundos s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 "$dir/bin/$alvo" "$corpus" \
      -max_total_time="$segundos" -max_len=262144 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$dir/findings/$alvo-" -print_final_stats=1 2>"$dir/$alvo.log"; then
    falhou=1
    echo "$alvo: achado — veja $dir/$alvo.log e $dir/findings/" >&2
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$dir/$alvo.log" | tail -2 || true
done
exit $falhou
