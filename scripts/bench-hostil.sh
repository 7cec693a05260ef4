#!/usr/bin/env bash
# Time and peak memory of `selonota verificar` on hostile inputs built here: each case is refused by a
# named limit (or, when within every limit, read to its end) and should answer within 2 s and 256 MB.
# Prints one line per case: name, size, exit status, seconds, peak memory, the start of the message.
# The figures are read, never asserted: the tests check the refusals, not the times.
#
#   scripts/bench-hostil.sh [BUILD_DIR]     (default: ./build; needs bin/selonota and /usr/bin/time)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${SELONOTA_BUILD_DIR:-$here/build}}
[ -x "$build/bin/selonota" ] || { echo "bin/selonota não encontrado em $build (compile antes)" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time não encontrado" >&2; exit 1; }
work=$(mktemp -d /tmp/selonota-hostil.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$here" "$build" "$work" <<'PY'
import os, re, subprocess, sys

here, build, work = sys.argv[1:4]
selonota = os.path.join(build, "bin/selonota")
NS = "http://www.portalfiscal.inf.br/nfe"
CHAVE = "NFe35200100000000000000550010000000011000000010"
ASSINATURA = ('<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
              '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
              '<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/>'
              '<Reference URI="#%s"><Transforms>'
              '<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
              '<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>'
              '<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/>'
              '<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo>'
              '<SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data><X509Certificate>AAAA</X509Certificate>'
              '</X509Data></KeyInfo></Signature>') % CHAVE

def nfe(atributos="", dentro="", codificacao="UTF-8"):
    """An NF-e shell with a signature over its infNFe, so the check reads and canonicalizes it all."""
    return ('<?xml version="1.0" encoding="%s"?><NFe xmlns="%s"><infNFe Id="%s" versao="4.00"%s>'
            '<ide><cUF>35</cUF></ide>%s</infNFe>%s</NFe>' % (codificacao, NS, CHAVE, atributos, dentro, ASSINATURA))

def atributos(n, nome="a"):
    return "".join(' %s%d=""' % (nome, i) for i in range(n))

def nfe990():
    amostra = os.path.join(here, "tests/data/samples/nfeproc55_sp_41items_tampered.xml")
    s = open(amostra, encoding="utf-8").read()
    i = s.index("<det nItem="); j = s.rindex("</det>") + 6
    det = s[i:s.index("</det>", i) + 6]
    return s[:i] + "".join(re.sub(r'nItem="\d+"', 'nItem="%d"' % k, det, count=1) for k in range(1, 991)) + s[j:]

casos = [
    ("200 mil atributos num elemento", nfe(atributos(200000))),
    ("50 mil declarações xmlns num elemento", nfe("".join(' xmlns:p%d="urn:%d"' % (k, k) for k in range(50000)))),
    ("64 atributos em cada um de 30 mil elementos", nfe(dentro=("<x%s/>" % atributos(64)) * 30000)),
    ("atributos escondidos após comentário inválido",
     nfe(dentro="<!-- \x01 --><!-- \x01 <x%s/> -->" % atributos(200000))),
    ("200 mil atributos em UTF-16", nfe(atributos(200000), codificacao="UTF-16").encode("utf-16")),
    ("200 mil atributos em ISO-8859-1", nfe(atributos(200000), codificacao="ISO-8859-1").encode("latin-1")),
    ("15 MB ilegíveis na codificação declarada (Shift_JIS)",
     nfe(codificacao="Shift_JIS").encode("ascii").replace(b"<ide>", b"<ide><!--" + b"\xff" * 15000000 + b"-->")),
    ("100 mil níveis aninhados", nfe(dentro="<x>" * 100000 + "</x>" * 100000)),
    ("60 níveis aninhados, 1 namespace cada, 200 mil elementos dentro",
     nfe(dentro="".join('<p%d:x xmlns:p%d="urn:%d">' % (k, k, k) for k in range(60)) + "<y/>" * 200000 + "".join("</p%d:x>" % k for k in reversed(range(60))))),
    ("texto de 15 MB", nfe(dentro="<obs>" + "A" * 15000000 + "</obs>")),
    ("texto de 3 milhões de &amp;", nfe(dentro="<obs>" + "&amp;" * 3000000 + "</obs>")),
    ("1 milhão de elementos", nfe(dentro="<x/>" * 1000000)),
    ("490 mil elementos (dentro do limite)", nfe(dentro="<x/>" * 490000)),
    ("1 milhão de comentários", nfe(dentro="<!---->" * 1000000)),
    ("documento de 20 MB", nfe(dentro="<obs>" + "A" * 20000000 + "</obs>")),
    ("NF-e real de 990 itens (referência)", nfe990()),
]

print("%-62s %9s %4s %7s %8s  %s" % ("caso", "bytes", "saída", "s", "MB", "mensagem"))
for nome, texto in casos:
    arquivo = os.path.join(work, "caso.xml")
    with open(arquivo, "wb") as f:
        f.write(texto if isinstance(texto, bytes) else texto.encode("utf-8"))
    medida = os.path.join(work, "tempo.txt")
    r = subprocess.run(["/usr/bin/time", "-o", medida, "-f", "%e %M", selonota, "verificar", arquivo],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
    seg, kb = open(medida).read().split()[-2:]
    msg = (r.stderr or r.stdout).decode("utf-8", "replace").strip().splitlines()
    msg = msg[0].replace(arquivo, "caso.xml") if msg else ""
    print("%-62s %9d %4d %7.2f %8.1f  %s" % (nome, os.path.getsize(arquivo), r.returncode, float(seg),
                                              int(kb) / 1024.0, msg[:110]))
PY
