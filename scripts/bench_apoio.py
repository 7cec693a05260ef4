"""What the bench scripts share: a throw-away PKI and program folder, documents of make-pki.sh's
company made from a signed sample (each with its own number and key), their SEFAZ scenarios, and the
local SEFAZ (tools/sefaz-sim) with the program folder's service table pointed at it."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys

CNPJ = "11222333000181"  # make-pki.sh's company, a valid CNPJ
AMOSTRA = "tests/data/samples/nfe55_sp_ibscbs_testcert.xml"
_CHAVE = "35260106916714000120550010000012451440396743"  # the sample's key


def preparar(here, build, work):
    """make-pki.sh's certificates in work/pki (password 123456) and a program folder work/home with
    the build's schemas and CA bundle; returns (home, pki)."""
    home, pki = os.path.join(work, "home"), os.path.join(work, "pki")
    subprocess.run(["bash", os.path.join(here, "tools/sefaz-sim/make-pki.sh"), pki, "--password", "123456"],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(home)
    shutil.copytree(os.path.join(build, "bin/Schemas"), os.path.join(home, "Schemas"))
    if os.path.isdir(os.path.join(build, "bin/ca")):
        shutil.copytree(os.path.join(build, "bin/ca"), os.path.join(home, "ca"))
    return home, pki


def dv(k43):
    """Check digit of an access key (modulo 11, weights 2 to 9 from the right)."""
    soma, peso = 0, 2
    for c in reversed(k43):
        soma += int(c) * peso
        peso = 2 if peso == 9 else peso + 1
    r = soma % 11
    return "0" if r < 2 else str(11 - r)


def documento(amostra, nnf, cnf):
    """The sample's text for the company with number `nnf` and code `cnf`, unsigned as to the new
    key; returns (key, text)."""
    k43 = _CHAVE[:6] + CNPJ + _CHAVE[20:25] + "%09d" % nnf + _CHAVE[34] + "%08d" % cnf
    chave = k43 + dv(k43)
    xml = amostra.replace('Id="NFe%s"' % _CHAVE, 'Id="NFe%s"' % chave, 1)
    xml = xml.replace("<CNPJ>99999999999999</CNPJ>", "<CNPJ>%s</CNPJ>" % CNPJ, 1)
    xml = xml.replace("<cNF>44039674</cNF>", "<cNF>%08d</cNF>" % cnf, 1)
    xml = xml.replace("<nNF>1245</nNF>", "<nNF>%d</nNF>" % nnf, 1)
    xml = xml.replace("<cDV>3</cDV>", "<cDV>%s</cDV>" % chave[-1], 1)
    return chave, xml


def autorizada(arquivo):
    """The simulator's scenario authorizing the signed document in `arquivo` (its own digest)."""
    dig = re.search(r"<DigestValue>([^<]+)</DigestValue>", open(arquivo, encoding="utf-8").read()).group(1)
    return {"type": "authorized", "digVal": dig, "nProt": "135260000000042",
            "dhRecbto": "2026-01-12T11:30:00-03:00", "tpAmb": 1}


def notas_assinadas(here, selonota, env, pki, pasta, n, nnf0, cnf0, passo, nome="nfe%03d.xml"):
    """`n` documents made from the sample (numbers nnf0 + i, codes cnf0 + i * passo), signed by
    `selonota assinar` with make-pki.sh's company certificate into `pasta` (made here); returns
    {key: the scenario authorizing it}."""
    amostra = open(os.path.join(here, AMOSTRA), encoding="utf-8").read()
    os.makedirs(pasta)
    bruto = os.path.join(pasta, "..", "bruto.xml")
    cenarios = {}
    for i in range(1, n + 1):
        chave, xml = documento(amostra, nnf0 + i, cnf0 + i * passo)
        saida = os.path.join(pasta, nome % i)
        open(bruto, "w", encoding="utf-8").write(xml)
        subprocess.run([selonota, "assinar", "--pfx", os.path.join(pki, "cli-legacy.p12"), bruto, "-o", saida],
                       env=env, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        cenarios[chave] = autorizada(saida)
    os.remove(bruto)
    return cenarios


def iniciar_sefaz(here, work, home, pki, cenarios, stats=None, env=None):
    """Starts the simulator on a free port with `cenarios` (key -> scenario) and points the program
    folder's consultation at it; returns (process, url). Stop it with parar_sefaz. `env`: the
    simulator's environment (default: this one's)."""
    arquivo = os.path.join(work, "c.json")
    json.dump({"defaults": {"verAplic": "SP_NFE_PL009_V4"}, "keys": cenarios}, open(arquivo, "w"))
    args = [sys.executable, os.path.join(here, "tools/sefaz-sim/sefaz_sim.py"), "--port", "0",
            "--cert", os.path.join(pki, "srv.pem"), "--key", os.path.join(pki, "srv.key"),
            "--ca", os.path.join(pki, "ca.pem"), "--scenarios", arquivo, "--lifetime", "900"]
    if stats:
        args += ["--stats", stats]
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        url = "https://localhost:%d/ws/NFeConsultaProtocolo4.asmx" % int(sim.stdout.readline().split()[1])
        linhas = []
        for l in open(os.path.join(here, "webservices/FiscalNFeServicos.ini"), encoding="latin-1").read().split("\n"):
            linhas.append("NfeConsultaProtocolo_4.00=" + url if l.startswith("NfeConsultaProtocolo_4.00=") else l)
        open(os.path.join(home, "FiscalNFeServicos.ini"), "w", encoding="latin-1").write("\n".join(linhas))
    except BaseException:
        parar_sefaz(sim)
        raise
    return sim, url


def parar_sefaz(sim):
    sim.send_signal(signal.SIGTERM)
    sim.wait(10)


def assinantes(pki, n):
    """n certificates of the company (each its own key, issued by make-pki.sh's CA, the CNPJ in the
    CN and in otherName 2.16.76.1.3.3), as PKCS#12 files with password 123456 in pki; returns their
    paths. A group of companies signs with several certificates in turn."""
    saidas = []
    ext = os.path.join(pki, "assinante.ext")
    open(ext, "w").write("subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:%s\n"
                         "keyUsage=critical,digitalSignature,nonRepudiation\n" % CNPJ)
    env = dict(os.environ, SELONOTA_PKI_PASS="123456")
    for i in range(n):
        base = os.path.join(pki, "assinante%d" % i)
        q = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
                        base + ".csr", "-subj", "/C=BR/O=ICP-Brasil/OU=Teste/CN=ASSINANTE %d:%s" % (i, CNPJ)], **q)
        subprocess.run(["openssl", "x509", "-req", "-in", base + ".csr", "-CA", os.path.join(pki, "ca.pem"),
                        "-CAkey", os.path.join(pki, "ca.key"), "-CAcreateserial", "-out", base + ".pem",
                        "-days", "3650", "-extfile", ext], **q)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", base + ".pem", "-inkey", base + ".key",
                        "-certfile", os.path.join(pki, "ca.pem"), "-passout", "env:SELONOTA_PKI_PASS",
                        "-out", base + ".p12"], **q)
        saidas.append(base + ".p12")
    return saidas
