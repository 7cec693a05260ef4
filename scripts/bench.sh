#!/usr/bin/env bash
# Speed and memory, each figure beside its anchor measured in the same run on the same files:
#   - `verificar` over many files: CPU per document (one process over M copies minus one over a single
#     copy, over M-1) / libxmlsec's in-process verify of the same file (bin/xmlsec_verify);
#   - the in-process signature check (TDFeSSL::VerificarAssinatura, selonota_bench's
#     BM_SignatureRatios) / libxmlsec, with the floor (parse + C14N + SHA-1 + RSA, xmlsec_verify) / libxmlsec;
#   - one file checked by a whole `selonota verificar` process, and signed by a whole `selonota assinar`,
#     CPU / `xmlsec1 --verify`, each beside its floor: bin/piso_processo, linked only to libxml2 and
#     libcrypto, doing once the steps the command cannot skip (its output checked once by xmlsec1 and
#     `selonota verificar`);
#   - start-up: shared libraries loaded and CPU of `selonota --version` / `xmlsec1 --version`;
#   - `assinar` of a 990-item NF-e: peak memory (/usr/bin/time -f %M) / `xmlsec1 --sign` of the same;
#   - one consultation (`protocolar` against tools/sefaz-sim), CPU beyond start-up (minus
#     `selonota protocolar --help`) / `curl` posting a request with the same client certificate (minus
#     `curl --version`); again with the simulator on OpenSSL's built-in defaults (X25519);
#   - read+write of a 990-item NF-e / three libxml2 parses of the same text (selonota_bench);
#   - 1,000 documents signed by 8 certificates in turn: the in-process check (bin/
#     selonota_verificar_arquivos) / the floor with each signer's key decoded once (xmlsec_verify's
#     piso_chave_us), and `verificar` over them, CPU per document / libxmlsec; the same check of the
#     990-item NF-e / its floor; `assinar` of it, CPU / `xmlsec1 --sign`.
# Medians over several runs. Prints one table: measure, now, anchor, ratio, goal.
#
#   scripts/bench.sh [BUILD_DIR]     (default: ./build; needs bin/selonota, bin/selonota_bench,
#                                     bin/selonota_verificar_arquivos, bin/xmlsec_verify and
#                                     bin/piso_processo built, and xmlsec1, curl, openssl, /usr/bin/time)
#   SELONOTA_BENCH_REPETICOES=N      runs per figure (default 7)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
for f in bin/selonota bin/selonota_bench bin/selonota_verificar_arquivos bin/xmlsec_verify bin/piso_processo; do
  [ -x "$build/$f" ] || { echo "$f não encontrado em $build (compile antes)" >&2; exit 1; }
done
for p in xmlsec1 curl openssl /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "$p não encontrado" >&2; exit 1; }
done
work=$(mktemp -d /tmp/selonota-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$here" "$build" "$work" "${SELONOTA_BENCH_REPETICOES:-7}" <<'PY'
import json, os, re, resource, statistics, subprocess, sys

here, build, work, R = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, os.path.join(here, "scripts"))
import bench_apoio as apoio

selonota = os.path.join(build, "bin/selonota")
bench = os.path.join(build, "bin/selonota_bench")
ancoras = os.path.join(build, "bin/xmlsec_verify")
em_processo = os.path.join(build, "bin/selonota_verificar_arquivos")
piso_processo = os.path.join(build, "bin/piso_processo")
home, pki = apoio.preparar(here, build, work)
env = dict(os.environ, SELONOTA_HOME=home, SELONOTA_SENHA="123456",
           SELONOTA_CA_BUNDLE=os.path.join(pki, "ca.pem"))
env.pop("DISPLAY", None); env.pop("WAYLAND_DISPLAY", None)
NS = "http://www.portalfiscal.inf.br/nfe"
mediana = statistics.median

def cpu(args, ok=(0,), **kw):
    """CPU seconds (user + system) of one process."""
    antes = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(args, env=kw.pop("env", env), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, **kw)
    depois = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode not in ok:
        sys.exit("%s terminou com %d: %s" % (" ".join(args[:3]), r.returncode, r.stderr.decode(errors="replace")[-500:]))
    return (depois.ru_utime - antes.ru_utime) + (depois.ru_stime - antes.ru_stime)

def pico_kb(args):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        sys.exit("%s terminou com %d: %s" % (" ".join(args[:3]), r.returncode, r.stderr[-500:]))
    return int(r.stderr.strip().splitlines()[-1])

def bibliotecas(args):
    """Shared libraries the dynamic loader initialised for a process."""
    r = subprocess.run(args, env=dict(env, LD_DEBUG="libs"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True, errors="replace")
    return len(set(re.findall(r"calling init: (\S+)", r.stderr)))

def selonota_bench(filtro, reps):
    saida = os.path.join(work, "bench.json")
    subprocess.run([bench, "--benchmark_filter=" + filtro, "--benchmark_repetitions=%d" % reps,
                    "--benchmark_out=" + saida, "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [b for b in json.load(open(saida))["benchmarks"] if b.get("run_type") == "iteration"]

# Documents of make-pki's company (its CNPJ), each with its own number and key, signed by `assinar`.
amostra = open(os.path.join(here, apoio.AMOSTRA), encoding="utf-8").read()
pfx = os.path.join(pki, "cli-legacy.p12")

def documento(i):
    return apoio.documento(amostra, 7000 + i, 72000000 + i * 37)

def assinar(xml, saida, com=pfx):
    bruto = os.path.join(work, "bruto.xml")
    open(bruto, "w", encoding="utf-8").write(xml)
    return cpu([selonota, "assinar", "--pfx", com, bruto, "-o", saida])

linhas = []  # (measure, now, anchor, ratio, goal)
# verificar exits 4 on these documents: the bench PKI's certificate is made today, after the documents'
# dates, so SEFAZ would not have trusted their signer. The signer's check runs all the same.
VERIFICADO = (0, 4)

# ---- checking ------------------------------------------------------------------------------
um = os.path.join(work, "um.xml")
assinar(documento(0)[1], um)
M = 300
pasta = os.path.join(work, "muitos")
os.makedirs(pasta)
for i in range(M):
    os.link(um, os.path.join(pasta, "n%03d.xml" % i))
muitos = sorted(os.path.join(pasta, f) for f in os.listdir(pasta))

def ancoras_de(reps, arquivos):
    r = subprocess.run([ancoras, str(reps)] + arquivos, check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (l.split() for l in r.splitlines())}

def ancoras_verificar(reps):
    v = ancoras_de(reps, [um])
    return v["xmlsec_us"], v["piso_us"]

def em_processo_us(reps, arquivos):
    r = subprocess.run([em_processo, str(reps)] + arquivos, check=True, capture_output=True, text=True).stdout
    return float(r.split()[1])

porDoc, xmlsecDoc, pisoDoc = [], [], []
for _ in range(R):
    c1 = cpu([selonota, "verificar", um], ok=VERIFICADO)
    cM = cpu([selonota, "verificar"] + muitos, ok=VERIFICADO)
    porDoc.append((cM - c1) / (M - 1) * 1e6)
    x, p = ancoras_verificar(M)
    xmlsecDoc.append(x); pisoDoc.append(p)
a, x, p = mediana(porDoc), mediana(xmlsecDoc), mediana(pisoDoc)
linhas.append(("verificar, muitos arquivos: CPU por documento", "%.0f us" % a, "%.0f us libxmlsec" % x,
               "%.2fx" % (a / x), "<= 0.5x"))

sig = selonota_bench("BM_SignatureRatios", max(3, R // 2))
razaoSig = mediana(b["verify_typical_ratio"] for b in sig)
linhas.append(("conferência em processo (VerificarAssinatura)", "%.2fx libxmlsec" % razaoSig,
               "piso %.2fx (%.0f us) / libxmlsec %.0f us" % (p / x, p, x), "%.2fx" % razaoSig, "<= 0.35x"))

def xmlsec1_verify(arq):
    return ["xmlsec1", "--verify", "--insecure", "--id-attr:Id", NS + ":infNFe", arq]
ca = os.path.join(pki, "ca.pem")
cpu(xmlsec1_verify(um))
proc, proc_x, proc_p = [], [], []
for _ in range(3 * R):
    proc.append(cpu([selonota, "verificar", um], ok=VERIFICADO))
    proc_x.append(cpu(xmlsec1_verify(um)))
    proc_p.append(cpu([piso_processo, "verificar", ca, um], ok=VERIFICADO))
a, x, p = mediana(proc), mediana(proc_x), mediana(proc_p)
linhas.append(("um arquivo por processo (verificar): CPU", "%.1f ms" % (a * 1e3),
               "%.1f ms xmlsec1 --verify; piso %.1f ms" % (x * 1e3, p * 1e3), "%.2fx" % (a / x), "<= 0.25x"))
linhas.append(("piso por processo (verificar): CPU", "%.1f ms" % (p * 1e3), "%.1f ms xmlsec1 --verify" % (x * 1e3),
               "%.2fx" % (p / x), "-"))
# Both sign the same NFe without Signature: the floor takes only that, the product any.
bruto_um = os.path.join(work, "bruto-um.xml")
open(bruto_um, "w", encoding="utf-8").write(re.sub(r"<Signature[ >].*</Signature>", "", documento(0)[1], flags=re.S))
um_ass, um_piso = os.path.join(work, "um-ass.xml"), os.path.join(work, "um-piso.xml")
proc_a, proc_ap = [], []
for _ in range(3 * R):
    proc_a.append(cpu([selonota, "assinar", "--pfx", pfx, bruto_um, "-o", um_ass]))
    proc_ap.append(cpu([piso_processo, "assinar", pfx, "123456", bruto_um, um_piso]))
cpu(xmlsec1_verify(um_piso))  # the floor's signature holds, for xmlsec1 and for selonota
cpu([selonota, "verificar", um_piso], ok=VERIFICADO)
a, p = mediana(proc_a), mediana(proc_ap)
linhas.append(("um arquivo por processo (assinar): CPU", "%.1f ms" % (a * 1e3),
               "%.1f ms xmlsec1 --verify; piso %.1f ms" % (x * 1e3, p * 1e3), "%.2fx" % (a / x), "<= 0.25x"))
linhas.append(("piso por processo (assinar): CPU", "%.1f ms" % (p * 1e3), "%.1f ms xmlsec1 --verify" % (x * 1e3),
               "%.2fx" % (p / x), "-"))

ini, ini_x = [], []
for _ in range(3 * R):
    ini.append(cpu([selonota, "--version"]))
    ini_x.append(cpu(["xmlsec1", "--version"]))
libs, libs_x = bibliotecas([selonota, "verificar", um]), bibliotecas(xmlsec1_verify(um))
linhas.append(("partida (--version): CPU", "%.1f ms" % (mediana(ini) * 1e3), "%.1f ms xmlsec1" % (mediana(ini_x) * 1e3),
               "%.2fx" % (mediana(ini) / mediana(ini_x)), "-"))
linhas.append(("bibliotecas carregadas (verificar um arquivo)", "%d" % libs, "%d xmlsec1 --verify" % libs_x,
               "%.2fx" % (libs / libs_x), "-"))

# ---- signing 990 items ---------------------------------------------------------------------
assinado = open(um, encoding="utf-8").read()
semAss = re.sub(r"<Signature[ >].*</Signature>", "", assinado, flags=re.S)
ini_det = semAss.index("<det nItem=")
fim_det = semAss.rindex("</det>") + 6
det = semAss[ini_det:semAss.index("</det>", ini_det) + 6]
grande = semAss[:ini_det] + "".join(re.sub(r'nItem="\d+"', 'nItem="%d"' % i, det, count=1)
                                    for i in range(1, 991)) + semAss[fim_det:]
g_in, g_out = os.path.join(work, "g990.xml"), os.path.join(work, "g990-ass.xml")
open(g_in, "w", encoding="utf-8").write(grande)
chaveId = re.search(r'Id="(NFe\d{44})"', grande).group(1)
modelo = ('<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
          '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
          '<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/>'
          '<Reference URI="#%s"><Transforms>'
          '<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
          '<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>'
          '<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue/></Reference>'
          '</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>') % chaveId
g_tmpl = os.path.join(work, "g990-modelo.xml")
fim_nfe = grande.rindex("</NFe>")
open(g_tmpl, "w", encoding="utf-8").write(grande[:fim_nfe] + modelo + grande[fim_nfe:])
xmlsec1_sign = ["xmlsec1", "--sign", "--privkey-pem", "%s,%s" % (os.path.join(pki, "cli.key"), os.path.join(pki, "cli.pem")),
                "--id-attr:Id", NS + ":infNFe", "--output", os.path.join(work, "g990-xmlsec.xml"), g_tmpl]
pico, pico_x, cpu_g, cpu_gx = [], [], [], []
for _ in range(max(3, R // 2)):
    pico.append(pico_kb([selonota, "assinar", "--pfx", pfx, g_in, "-o", g_out]))
    pico_x.append(pico_kb(xmlsec1_sign))
    cpu_g.append(cpu([selonota, "assinar", "--pfx", pfx, g_in, "-o", g_out]))
    cpu_gx.append(cpu(xmlsec1_sign))
cpu([selonota, "verificar", g_out], ok=VERIFICADO)  # the signed result holds
a, x = mediana(cpu_g), mediana(cpu_gx)
linhas.append(("assinar 990 itens: CPU", "%.0f ms" % (a * 1e3), "%.0f ms xmlsec1 --sign" % (x * 1e3), "%.2fx" % (a / x),
               "<= 1.2x"))
a, x = mediana(pico) / 1024, mediana(pico_x) / 1024
linhas.append(("assinar 990 itens: pico de memória", "%.0f MB" % a, "%.0f MB xmlsec1 --sign" % x, "%.2fx" % (a / x), "<= 33 MB"))
g990_sel = mediana(em_processo_us(3, [g_out]) for _ in range(max(3, R // 2)))
g990_piso = mediana(ancoras_de(3, [g_out])["piso_chave_us"] for _ in range(max(3, R // 2)))
linhas.append(("conferência em processo, 990 itens", "%.0f us" % g990_sel, "%.0f us piso (chave já lida)" % g990_piso,
               "%.2fx" % (g990_sel / g990_piso), "<= 1.1x"))

# ---- 1,000 documents, 8 signers in turn ----------------------------------------------------
pfxs = apoio.assinantes(pki, 8)
vez = os.path.join(work, "vez")
os.makedirs(vez)
emVez = []
for i in range(1000):
    saida = os.path.join(vez, "v%04d.xml" % i)
    assinar(documento(100 + i)[1], saida, pfxs[i % len(pfxs)])
    emVez.append(saida)
sel_v, piso_v, xmlsec_v, porDoc_v = [], [], [], []
for _ in range(max(3, R // 2)):
    sel_v.append(em_processo_us(1, emVez))
    v = ancoras_de(1, emVez)
    piso_v.append(v["piso_chave_us"]); xmlsec_v.append(v["xmlsec_us"])
    c1 = cpu([selonota, "verificar", emVez[0]], ok=VERIFICADO)
    cM = cpu([selonota, "verificar"] + emVez, ok=VERIFICADO)
    porDoc_v.append((cM - c1) / (len(emVez) - 1) * 1e6)
a, p, x = mediana(sel_v), mediana(piso_v), mediana(xmlsec_v)
linhas.append(("conferência em processo, 8 assinantes em vez", "%.0f us" % a,
               "%.0f us piso (chave já lida); libxmlsec %.0f us" % (p, x), "%.2fx" % (a / p), "<= 1.1x"))
a = mediana(porDoc_v)
linhas.append(("verificar 1.000 arquivos, 8 assinantes: CPU por documento", "%.0f us" % a, "%.0f us libxmlsec" % x,
               "%.2fx" % (a / x), "<= 0.3x"))

# ---- one consultation ----------------------------------------------------------------------
# Twice, each time with documents of its own (the journal would not let a key be asked again so soon):
# against the simulator as this machine's OpenSSL configuration sets it up, and against the same
# simulator on OpenSSL's built-in defaults. The server picks the key-exchange group, and this machine's
# openssl.cnf puts P-384 first, whose arithmetic OpenSSL 3.0 does generically (about 2 ms of the
# handshake on each side); the built-in defaults pick X25519, as most servers offer it or P-256 first.
N = 2 * R + 1
notas = os.path.join(work, "notas")
os.makedirs(notas)
cenarios = {}
arquivos = []
for i in range(1, 2 * N + 1):
    chave, xml = documento(i)
    saida = os.path.join(notas, "nfe%03d.xml" % i)
    assinar(xml, saida)
    arquivos.append(saida)
    cenarios[chave] = apoio.autorizada(saida)

def medir_consultas(arquivos, ambiente_sefaz):
    """Median CPU beyond start-up of one `protocolar` per file, and of curl's TLS + request."""
    sim, url = apoio.iniciar_sefaz(here, work, home, pki, cenarios, env=ambiente_sefaz)
    try:
        pedido = os.path.join(work, "pedido.xml")
        open(pedido, "w").write(
            '<?xml version="1.0" encoding="UTF-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope">'
            '<soap12:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4">'
            '<consSitNFe xmlns="%s" versao="4.00"><tpAmb>1</tpAmb><xServ>CONSULTAR</xServ><chNFe>%s</chNFe></consSitNFe>'
            '</nfeDadosMsg></soap12:Body></soap12:Envelope>' % (NS, list(cenarios)[0]))
        curl = ["curl", "-s", "-o", "/dev/null", "--fail", "--cert", os.path.join(pki, "cli.pem"), "--key",
                os.path.join(pki, "cli.key"), "--cacert", os.path.join(pki, "ca.pem"),
                "-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@" + pedido, url]
        def protocolar(arq):
            c = cpu([selonota, "protocolar", "--pfx", pfx, "--documento", "NF-e", "--xml", arq], cwd=work)
            subprocess.run(["rm", "-rf", os.path.join(home, "DOCUMENTOS_PROTOCOLO")], check=True)
            return c
        protocolar(arquivos[0])  # warms the disk cache; not counted
        cpu(curl)
        cons, cons_x = [], []
        for arq in arquivos[1:]:
            cons.append(protocolar(arq) - cpu([selonota, "protocolar", "--help"]))
            cons_x.append(cpu(curl) - cpu(["curl", "--version"]))
        return mediana(cons), mediana(cons_x)
    finally:
        apoio.parar_sefaz(sim)

for nome, ambiente in (("uma consulta: CPU além da partida", None),
                       ("uma consulta, SEFAZ em X25519: CPU além da partida", dict(os.environ, OPENSSL_CONF="/dev/null"))):
    metade = arquivos[:N] if ambiente is None else arquivos[N:]
    a, x = medir_consultas(metade, ambiente)
    linhas.append((nome, "%.1f ms" % (a * 1e3), "%.1f ms curl (TLS + pedido)" % (x * 1e3),
                   "%.2fx" % (a / x if x > 0 else float("inf")), "<= 10 ms" if ambiente is None else "-"))

# ---- read + write at 990 items -------------------------------------------------------------
lg = selonota_bench("BM_RazaoLerEGravarSobreTresParses/990$|BM_LerEGravarNFe/990$|BM_LibXml2TresVezes/990$",
                    max(3, R // 2))
def tempo(nome):
    return mediana(b["cpu_time"] for b in lg if b["run_name"] == nome)
razao = mediana(b["razao"] for b in lg if b["run_name"].startswith("BM_RazaoLerEGravarSobreTresParses/990"))
linhas.append(("ler+gravar NF-e de 990 itens", "%.1f ms" % (tempo("BM_LerEGravarNFe/990") / 1e3),
               "%.1f ms três parses libxml2" % (tempo("BM_LibXml2TresVezes/990") / 1e3), "%.2fx" % razao, "< 1.0x"))

cab = ("medida", "agora", "âncora", "razão", "meta")
larg = [max(len(str(l[i])) for l in linhas + [cab]) for i in range(5)]
fmt = " | ".join("%%-%ds" % w for w in larg)
print("medianas de %d execuções; %s" % (R, build))
print(fmt % cab)
print("-+-".join("-" * w for w in larg))
for l in linhas:
    print(fmt % l)
PY
