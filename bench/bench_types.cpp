/*
 * Measures how long DecodeDateTime takes on one fixed date, encoded before the timed loop starts.
 */
#include <benchmark/benchmark.h>

#include "xml/FiscalTypes.h"

using namespace selonota;

static void BM_DecodeDateTime(benchmark::State& state) {
    TDateTime t = EncodeDateTime(2025, 12, 15, 13, 45, 30, 250);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeDateTime(t));
}
BENCHMARK(BM_DecodeDateTime);
