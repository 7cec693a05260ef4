#!/usr/bin/env bash
# What a folder run of `selonota protocolar` costs per document, against one single-document
# process, measured in the same run against the local SEFAZ (tools/sefaz-sim):
#   - 30 separate processes, one signed document each (their mean CPU and wall time);
#   - one process over the folder of the same 30 documents (median of three runs).
# Prints the folder run's total over one single run's mean (goal: at most 3), and the TLS
# connections each way; then the same folder with one consultation at a time (--paralelas 1), and what
# each document costs beyond the start-up. Then, against a simulator that waits 150 ms before each answer, a folder of
# 300 documents ($SELONOTA_BENCH_EM_VOO) with one consultation in flight and with 4: the wall time
# of the second over the first (goal: at most 1/3.5).
#
#   scripts/bench-lote.sh [BUILD_DIR]      (default: ./build; needs bin/selonota built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
[ -x "$build/bin/selonota" ] || { echo "selonota não encontrado em $build/bin (compile antes)" >&2; exit 1; }
work=$(mktemp -d /tmp/selonota-bench-lote.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$here" "$build" "$work" <<'PY'
import json, os, resource, statistics, subprocess, sys, time

here, build, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(here, "scripts"))
import bench_apoio as apoio

selonota = os.path.join(build, "bin/selonota")
N = 30
# The client certificate has make-pki.sh's CNPJ, so the documents are made for it.
home, pki = apoio.preparar(here, build, work)
notas = os.path.join(work, "notas")
env = dict(os.environ, SELONOTA_HOME=home, SELONOTA_SENHA="123456",
           SELONOTA_CA_BUNDLE=os.path.join(pki, "ca.pem"))

# 30 documents with their own number, code and key, signed again with the test certificate.
cenarios = apoio.notas_assinadas(here, selonota, env, pki, notas, N, 5000, 71000000, 37)

stats = os.path.join(work, "stats.json")
sim, _ = apoio.iniciar_sefaz(here, work, home, pki, cenarios, stats)

def conexoes():
    return json.load(open(stats))["connections"]

def rodar(args):
    """CPU (user + system) and wall seconds of one selonota process."""
    antes = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    r = subprocess.run([selonota, "protocolar", "--pfx", os.path.join(pki, "cli-legacy.p12"),
                        "--documento", "NF-e"] + args, env=env, cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    parede = time.monotonic() - t0
    depois = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (depois.ru_utime - antes.ru_utime) + (depois.ru_stime - antes.ru_stime)
    if r.returncode != 0:
        sys.exit("selonota protocolar %s terminou com %d" % (" ".join(args), r.returncode))
    return cpu, parede

def limpar():
    subprocess.run(["rm", "-rf", os.path.join(home, "DOCUMENTOS_PROTOCOLO")], check=True)

try:
    arquivos = sorted(os.path.join(notas, f) for f in os.listdir(notas))
    rodar(["--xml", arquivos[0]])  # warms the disk cache; not counted
    limpar()
    c0 = conexoes()
    cpu1 = parede1 = 0.0
    for a in arquivos:
        cpu, parede = rodar(["--xml", a])
        cpu1 += cpu
        parede1 += parede
    con1 = conexoes() - c0

    def pasta(*extra):
        """Median CPU and wall time of three runs over the folder (one run varies by a tenth), each
        from an empty archive and journal (the guard would refuse keys asked too often); and the TLS
        connections of one."""
        cpus, paredes, cons = [], [], []
        for _ in range(3):
            limpar()
            for sufixo in ("", "-wal", "-shm"):
                caminho = os.path.join(home, "consultas.sqlite" + sufixo)
                if os.path.exists(caminho):
                    os.remove(caminho)
            c0 = conexoes()
            cpu, parede = rodar(["--xml", notas, "--relatorio", os.path.join(work, "rel.csv")] + list(extra))
            cpus.append(cpu)
            paredes.append(parede)
            cons.append(conexoes() - c0)
        return statistics.median(cpus), statistics.median(paredes), max(cons)

    cpuL, paredeL, conL = pasta()
    # The same folder with one consultation at a time: what a document costs beyond the start-up, without
    # the workers' own set-up.
    cpuU, _, _ = pasta("--paralelas", "1")
    m_cpu, m_parede = cpu1 / N, parede1 / N
    print("%d documentos, SEFAZ local (tools/sefaz-sim)" % N)
    print("  um processo por documento: média %.3f s CPU, %.3f s parede por processo; %d conexões TLS"
          % (m_cpu, m_parede, con1))
    print("  um processo para a pasta:  %.3f s CPU, %.3f s parede no total (%.3f s CPU por documento); %d conexões TLS"
          % (cpuL, paredeL, cpuL / N, conL))
    print("  a pasta custa %.2f execuções avulsas em CPU e %.2f em parede (meta: até 3 em CPU)"
          % (cpuL / m_cpu, paredeL / m_parede))
    print("  a pasta com --paralelas 1: %.3f s CPU, %.2f execuções avulsas; %.1f ms CPU por documento além da partida"
          % (cpuU, cpuU / m_cpu, (cpuU - m_cpu) / (N - 1) * 1e3))
finally:
    apoio.parar_sefaz(sim)

# Several in flight: the same folder run with one consultation at a time and with four, against a
# SEFAZ that takes 150 ms to answer each.
M = int(os.environ.get("SELONOTA_BENCH_EM_VOO", "300"))
lenta = os.path.join(work, "lenta")
cenarios = {chave: dict(c, delay=0.15) for chave, c in
            apoio.notas_assinadas(here, selonota, env, pki, lenta, M, 20000, 72000000, 41, "nfe%04d.xml").items()}
sim, _ = apoio.iniciar_sefaz(here, work, home, pki, cenarios, stats)
try:
    tempos = {}
    for n in ("1", "4"):
        limpar()
        for sufixo in ("", "-wal", "-shm"):
            caminho = os.path.join(home, "consultas.sqlite" + sufixo)
            if os.path.exists(caminho):
                os.remove(caminho)
        tempos[n] = rodar(["--xml", lenta, "--paralelas", n, "--relatorio", os.path.join(work, "rel%s.csv" % n)])
    (c1, p1), (c4, p4) = tempos["1"], tempos["4"]
    print("%d documentos, 150 ms por resposta" % M)
    print("  uma consulta por vez:  %.2f s parede, %.2f s CPU" % (p1, c1))
    print("  quatro em voo:         %.2f s parede, %.2f s CPU" % (p4, c4))
    print("  quatro em voo levam %.3f do tempo de uma por vez (meta: até %.3f, 1/3.5)" % (p4 / p1, 1 / 3.5))
finally:
    apoio.parar_sefaz(sim)
PY
