#!/usr/bin/env bash
# What a folder run of `selonota protocolar` costs per document, against one single-document
# process, measured in the same run against the local SEFAZ (tools/sefaz-sim):
#   - 30 separate processes, one signed document each (their mean CPU and wall time);
#   - one process over the folder of the same 30 documents.
# Prints the folder run's total over one single run's mean (goal: at most 8), and the TLS
# connections each way.
#
#   scripts/bench-lote.sh [BUILD_DIR]      (default: ./build; needs bin/selonota built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
selonota=$build/bin/selonota
[ -x "$selonota" ] || { echo "selonota não encontrado em $build/bin (compile antes)" >&2; exit 1; }
work=$(mktemp -d /tmp/selonota-bench-lote.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The client certificate has make-pki.sh's CNPJ (a valid one), so the documents are made for it.
bash "$here/tools/sefaz-sim/make-pki.sh" "$work/pki" --password 123456 >/dev/null
mkdir -p "$work/home"
cp -r "$build/bin/Schemas" "$work/home/"
[ -d "$build/bin/ca" ] && cp -r "$build/bin/ca" "$work/home/"

exec python3 - "$here" "$selonota" "$work" <<'PY'
import json, os, re, resource, signal, subprocess, sys, time

here, selonota, work = sys.argv[1:4]
N = 30
home, notas, pki = os.path.join(work, "home"), os.path.join(work, "notas"), os.path.join(work, "pki")
os.makedirs(notas)
env = dict(os.environ, SELONOTA_HOME=home, SELONOTA_SENHA="123456",
           SELONOTA_CA_BUNDLE=os.path.join(pki, "ca.pem"))

def dv(k43):
    soma, peso = 0, 2
    for c in reversed(k43):
        soma += int(c) * peso
        peso = 2 if peso == 9 else peso + 1
    r = soma % 11
    return "0" if r < 2 else str(11 - r)

# 30 documents with their own number, code and key, signed again with the test certificate.
amostra = open(os.path.join(here, "tests/data/samples/nfe55_sp_ibscbs_testcert.xml"), encoding="utf-8").read()
chave0 = "35260106916714000120550010000012451440396743"
cenarios = {}
for i in range(1, N + 1):
    nnf, cnf = "%09d" % (5000 + i), "%08d" % (71000000 + i * 37)
    k43 = chave0[:6] + "11222333000181" + chave0[20:25] + nnf + chave0[34] + cnf
    chave = k43 + dv(k43)
    xml = amostra.replace('Id="NFe%s"' % chave0, 'Id="NFe%s"' % chave, 1)
    xml = xml.replace("<CNPJ>99999999999999</CNPJ>", "<CNPJ>11222333000181</CNPJ>", 1)
    xml = xml.replace("<cNF>44039674</cNF>", "<cNF>%s</cNF>" % cnf, 1)
    xml = xml.replace("<nNF>1245</nNF>", "<nNF>%d</nNF>" % (5000 + i), 1)
    xml = xml.replace("<cDV>3</cDV>", "<cDV>%s</cDV>" % chave[-1], 1)
    bruto, saida = os.path.join(work, "bruto.xml"), os.path.join(notas, "nfe%03d.xml" % i)
    open(bruto, "w", encoding="utf-8").write(xml)
    subprocess.run([selonota, "assinar", "--pfx", os.path.join(pki, "cli-legacy.p12"), bruto, "-o", saida],
                   env=env, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    dig = re.search(r"<DigestValue>([^<]+)</DigestValue>", open(saida, encoding="utf-8").read()).group(1)
    cenarios[chave] = {"type": "authorized", "digVal": dig, "nProt": "135260000000042",
                       "dhRecbto": "2026-01-12T11:30:00-03:00", "tpAmb": 1}
json.dump({"defaults": {"verAplic": "SP_NFE_PL009_V4"}, "keys": cenarios}, open(os.path.join(work, "c.json"), "w"))

stats = os.path.join(work, "stats.json")
sim = subprocess.Popen([sys.executable, os.path.join(here, "tools/sefaz-sim/sefaz_sim.py"), "--port", "0",
                        "--cert", os.path.join(pki, "srv.pem"), "--key", os.path.join(pki, "srv.key"),
                        "--ca", os.path.join(pki, "ca.pem"), "--scenarios", os.path.join(work, "c.json"),
                        "--stats", stats, "--lifetime", "900"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
porta = int(sim.stdout.readline().split()[1])
url = "https://localhost:%d/ws/NFeConsultaProtocolo4.asmx" % porta
linhas = []
for l in open(os.path.join(here, "webservices/FiscalNFeServicos.ini"), encoding="latin-1").read().split("\n"):
    linhas.append("NfeConsultaProtocolo_4.00=" + url if l.startswith("NfeConsultaProtocolo_4.00=") else l)
open(os.path.join(home, "FiscalNFeServicos.ini"), "w", encoding="latin-1").write("\n".join(linhas))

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
    limpar()
    c0 = conexoes()
    cpuL, paredeL = rodar(["--xml", notas, "--relatorio", os.path.join(work, "rel.csv")])
    conL = conexoes() - c0
    m_cpu, m_parede = cpu1 / N, parede1 / N
    print("%d documentos, SEFAZ local (tools/sefaz-sim)" % N)
    print("  um processo por documento: média %.3f s CPU, %.3f s parede por processo; %d conexões TLS"
          % (m_cpu, m_parede, con1))
    print("  um processo para a pasta:  %.3f s CPU, %.3f s parede no total (%.3f s CPU por documento); %d conexões TLS"
          % (cpuL, paredeL, cpuL / N, conL))
    print("  a pasta custa %.2f execuções avulsas em CPU e %.2f em parede (meta: até 8)"
          % (cpuL / m_cpu, paredeL / m_parede))
finally:
    sim.send_signal(signal.SIGTERM)
    sim.wait(10)
PY
