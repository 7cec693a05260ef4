#!/usr/bin/env bash
# What one document costs when the archive already holds many files: one `selonota protocolar` over
# a folder of 100 signed documents against the local SEFAZ (tools/sefaz-sim), first with an empty
# archive, then with 20,000 files already filed in it (in the documents' own month folder and in
# others). Prints the CPU per document each way and their ratio (goal: within 10 %). A run takes
# back only the files it wrote, so nothing in it depends on the archive's size.
#
#   scripts/bench-arquivo.sh [BUILD_DIR] [FILES]   (default: ./build, 20000; needs bin/selonota built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
arquivos=${2:-20000}
[ -x "$build/bin/selonota" ] || { echo "selonota não encontrado em $build/bin (compile antes)" >&2; exit 1; }
work=$(mktemp -d /tmp/selonota-bench-arquivo.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$here" "$build" "$work" "$arquivos" <<'PY'
import os, resource, shutil, subprocess, sys

here, build, work, quantos = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, os.path.join(here, "scripts"))
import bench_apoio as apoio

selonota = os.path.join(build, "bin/selonota")
N = 100
home, pki = apoio.preparar(here, build, work)
notas = os.path.join(work, "notas")
env = dict(os.environ, SELONOTA_HOME=home, SELONOTA_SENHA="123456",
           SELONOTA_CA_BUNDLE=os.path.join(pki, "ca.pem"))

cenarios = apoio.notas_assinadas(here, selonota, env, pki, notas, N, 6000, 73000000, 29)

sim, _ = apoio.iniciar_sefaz(here, work, home, pki, cenarios)
arquivo = os.path.join(home, "DOCUMENTOS_PROTOCOLO", "ARQUIVOS")

def encher(n):
    """`n` files of a few kilobytes already filed: half beside the documents' own, half in other months."""
    corpo = "<nfeProc>" + "x" * 4000 + "</nfeProc>"
    for i in range(n):
        mes = "202601" if i % 2 == 0 else "2025%02d" % (1 + i % 12)
        pasta = os.path.join(arquivo, "11222333000181", "NFe", mes, "NFe")
        os.makedirs(pasta, exist_ok=True)
        with open(os.path.join(pasta, "ja-arquivado-%06d-nfe.xml" % i), "w") as f:
            f.write(corpo)

def rodar():
    """CPU seconds (user + system) of one process over the folder, with a journal of its own."""
    for nome in ("consultas.sqlite", "consultas.sqlite-wal", "consultas.sqlite-shm"):
        try:
            os.remove(os.path.join(home, nome))
        except FileNotFoundError:
            pass
    antes = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run([selonota, "protocolar", "--pfx", os.path.join(pki, "cli-legacy.p12"), "--documento",
                        "NF-e", "--xml", notas, "--relatorio", os.path.join(work, "rel.csv")],
                       env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
    depois = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.exit("selonota protocolar terminou com %d" % r.returncode)
    return (depois.ru_utime - antes.ru_utime) + (depois.ru_stime - antes.ru_stime)

try:
    rodar()  # warms the disk cache; not counted
    vazio = []
    for _ in range(2):
        shutil.rmtree(arquivo, ignore_errors=True)
        vazio.append(rodar())
    vazio = min(vazio)
    shutil.rmtree(arquivo, ignore_errors=True)
    encher(quantos)
    cheio = []
    for _ in range(2):
        cheio.append(rodar())
        # Only the run's own documents go; the files already there stay.
        for raiz, _, nomes in os.walk(arquivo):
            for nome in nomes:
                if not nome.startswith("ja-arquivado-"):
                    os.remove(os.path.join(raiz, nome))
    cheio = min(cheio)
    print("%d documentos num processo, SEFAZ local (tools/sefaz-sim)" % N)
    print("  arquivo vazio:             %.2f ms de CPU por documento" % (1000 * vazio / N))
    print("  com %d arquivos já nele: %.2f ms de CPU por documento" % (quantos, 1000 * cheio / N))
    print("  razão %.3f (meta: até 1,10)" % (cheio / vazio))
finally:
    apoio.parar_sefaz(sim)
PY
