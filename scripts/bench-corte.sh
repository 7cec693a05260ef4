#!/usr/bin/env bash
# What cutting a file of many documents costs as it grows: files of 5, 10, 20 and 50 MB made of the
# sample NF-e one after the other, each cut by bench/selonota_bench_corte in a process of its own.
# Prints each size's time and peak memory, and the goals: the 20 MB file within 4.5 times the time of
# the 5 MB one, and its peak memory under 3 times its size. Not a test: nothing fails on a slow machine,
# the exit status is 1 only when a goal is missed.
#
#   scripts/bench-corte.sh [BUILD_DIR]      (default: ./build; needs bin/selonota_bench_corte built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
prog=$build/bin/selonota_bench_corte
[ -x "$prog" ] || { echo "selonota_bench_corte não encontrado em $build/bin (compile antes)" >&2; exit 1; }
work=$(mktemp -d /tmp/selonota-bench-corte.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$here" "$prog" "$work" <<'PY'
import os, subprocess, sys

here, prog, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(here, "scripts"))
import bench_apoio as apoio

amostra = open(os.path.join(here, apoio.AMOSTRA), "rb").read()
resultados = {}
for mb in (5, 10, 20, 50):
    caminho = os.path.join(work, "%d.xml" % mb)
    with open(caminho, "wb") as f:
        escrito = 0
        while escrito < mb * 1024 * 1024:
            f.write(amostra + b"\n")
            escrito += len(amostra) + 1
    # The best of three runs: the time of the cut, not of whatever else the machine was doing.
    melhor = None
    for _ in range(3):
        saida = subprocess.run([prog, caminho], check=True, capture_output=True, text=True).stdout.split()
        tamanho, docs, segundos, memoria = int(saida[0]), int(saida[1]), float(saida[2]), int(saida[3])
        if melhor is None or segundos < melhor[2]:
            melhor = (tamanho, docs, segundos, memoria)
    resultados[mb] = melhor
    tamanho, docs, segundos, memoria = melhor
    print("%3d MB: %6d documentos em %7.3f s, pico de memória %6.1f MB (%.2f vezes o arquivo)"
          % (mb, docs, segundos, memoria / 2**20, memoria / tamanho))
    os.remove(caminho)

tempo = resultados[20][2] / resultados[5][2]
memoria = resultados[20][3] / resultados[20][0]
print("20 MB / 5 MB: tempo %.2f vezes (meta: até 4,5); memória do de 20 MB %.2f vezes o tamanho (meta: menos de 3)"
      % (tempo, memoria))
sys.exit(0 if tempo <= 4.5 and memoria < 3 else 1)
PY
