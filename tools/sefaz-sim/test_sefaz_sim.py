#!/usr/bin/env python3
"""Quick check of the simulator: it starts, refuses a client without certificate, answers the
scenarios and stops cleanly on SIGTERM. Exit status 0 when all holds."""
import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_OK = "35240111222333000181550010000000011000000019"
KEY_CANC = "35240111222333000181550010000000021000000024"
KEY_FAULT = "35240111222333000181550010000000031000000020"
KEY_REDIRECT = "35240111222333000181550010000000041000000025"
KEY_TRICKLE = "35240111222333000181550010000000051000000020"
KEY_HUGE = "35240111222333000181550010000000061000000026"
KEY_HEADER = "35240111222333000181550010000000071000000021"
KEY_TWO = "35240111222333000181550010000000081000000027"
KEY_TWO_MSG = "35240111222333000181550010000000091000000022"
KEY_OLD_CANC = "35240111222333000181550010000000101000000020"
KEY_SWAPPED = "35240111222333000181550010000000111000000026"
KEY_BAD_NPROT = "35240111222333000181550010000000121000000021"
KEY_BAD_DIGVAL = "35240111222333000181550010000000131000000027"
KEY_DROP = "35240111222333000181550010000000141000000022"
KEY_OTHER = "35240111222333000181550010000009991000000011"
KEY_DENIED = "35240111222333000181550010000000151000000028"
DIGEST = "iwYcsB6cCjrHE2rATM0IwbAlKqo="


def request_body(key):
    return ('<?xml version="1.0" encoding="UTF-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope">'
            '<soap12:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4">'
            '<consSitNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb>'
            '<xServ>CONSULTAR</xServ><chNFe>%s</chNFe></consSitNFe></nfeDadosMsg></soap12:Body>'
            '</soap12:Envelope>' % key).encode()


def status_body(env=2, uf=35):
    return ('<?xml version="1.0" encoding="UTF-8"?><soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope">'
            '<soap12:Body><nfeDadosMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4">'
            '<consStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>%d</tpAmb><cUF>%d</cUF>'
            '<xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>' % (env, uf)).encode()


def request(port, ctx, key, headers=None, body=None):
    body = body or request_body(key)
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
    c.request("POST", "/ws/NFeConsultaProtocolo4.asmx", body,
              {"Content-Type": "application/soap+xml; charset=utf-8"})
    r = c.getresponse()
    data = r.read().decode("utf-8")
    if headers is not None:
        headers.update(r.getheaders())
    c.close()
    return r.status, data


def main():
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        pki = os.path.join(tmp, "pki")
        subprocess.run(["bash", os.path.join(HERE, "make-pki.sh"), pki, "--password", "x"], check=True,
                       stdout=subprocess.DEVNULL)
        scen = os.path.join(tmp, "s.json")
        with open(scen, "w") as f:
            json.dump({"keys": {KEY_OK: {"type": "authorized", "digVal": "ABC=", "nProt": "135240000000777"},
                                KEY_CANC: {"type": "cancelled", "digVal": "DEF="},
                                KEY_FAULT: {"type": "fault"},
                                KEY_REDIRECT: {"type": "redirect", "location": "http://127.0.0.1:9/ws"},
                                KEY_TRICKLE: {"type": "trickle", "interval": 0.001},
                                KEY_HUGE: {"type": "huge", "size": 3000000, "withLength": False,
                                           "then": {"type": "authorized"}},
                                KEY_HEADER: {"type": "header_answer", "header": {"type": "authorized", "digVal": DIGEST}},
                                KEY_TWO: {"type": "two_answers"},
                                KEY_TWO_MSG: {"type": "two_answers", "repeat": "nfeResultMsg"},
                                KEY_OLD_CANC: {"type": "old_cancelled", "digVal": DIGEST, "cancelChNFe": KEY_OTHER},
                                KEY_SWAPPED: {"type": "authorized", "digVal": DIGEST, "digValCase": "swapped"},
                                KEY_BAD_NPROT: {"type": "bad_layout", "field": "nProt", "digVal": DIGEST},
                                KEY_BAD_DIGVAL: {"type": "bad_layout", "field": "digVal", "digVal": DIGEST},
                                KEY_DROP: {"type": "drop_reused", "then": {"type": "authorized"}},
                                KEY_DENIED: {"type": "denied", "cStat": 302, "digVal": DIGEST}},
                       "status": {"cStat": 108, "tMed": 3, "dhRetorno": "2026-02-03T10:00:00-03:00",
                                  "xObs": "Manutencao"}}, f)
        log = os.path.join(tmp, "req.log")
        stats = os.path.join(tmp, "stats.json")
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "sefaz_sim.py"), "--port", "0",
                              "--cert", os.path.join(pki, "srv.pem"), "--key", os.path.join(pki, "srv.key"),
                              "--ca", os.path.join(pki, "ca.pem"), "--scenarios", scen, "--log", log,
                              "--stats", stats, "--lifetime", "60"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            first = p.stdout.readline().split()
            check(len(first) == 2 and first[0] == "PORT", "first line is PORT <n>")
            port = int(first[1])

            anon = ssl.create_default_context(cafile=os.path.join(pki, "ca.pem"))
            anon.maximum_version = ssl.TLSVersion.TLSv1_2
            try:
                request(port, anon, KEY_OK)
                failures.append("client without certificate was served")
            except (ssl.SSLError, ConnectionError, OSError):
                pass

            ctx = ssl.create_default_context(cafile=os.path.join(pki, "ca.pem"))
            ctx.load_cert_chain(os.path.join(pki, "cli.pem"), os.path.join(pki, "cli.key"))
            st, data = request(port, ctx, KEY_OK)
            check(st == 200, "authorized: HTTP 200")
            check('<nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4">'
                  '<retConsSitNFe versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe">' in data, "answer element")
            check("<cStat>100</cStat>" in data and "<digVal>ABC=</digVal>" in data
                  and "<nProt>135240000000777</nProt>" in data, "authorized protocol")

            st, data = request(port, ctx, KEY_CANC)
            check("<cStat>101</cStat>" in data and "<tpEvento>110111</tpEvento>" in data
                  and "<cStat>135</cStat>" in data and "<digVal>DEF=</digVal>" in data, "cancelled answer")

            st, data = request(port, ctx, KEY_FAULT)
            check(st == 500 and "<soap:Fault>" in data, "fault")

            st, data = request(port, ctx, "35" + "0" * 42)
            check(st == 200 and "<cStat>217</cStat>" in data, "unknown key: 217")

            hdrs = {}
            st, data = request(port, ctx, KEY_REDIRECT, hdrs)
            check(st == 307 and hdrs.get("Location") == "http://127.0.0.1:9/ws", "redirect")

            st, data = request(port, ctx, KEY_TRICKLE)
            check(st == 200 and "<cStat>217</cStat>" in data and data.endswith("</soap:Envelope>"),
                  "trickle delivers the whole answer")

            hdrs = {}
            st, data = request(port, ctx, KEY_HUGE, hdrs)
            check(st == 200 and len(data) == 3000000 and "Content-Length" not in hdrs
                  and "<cStat>100</cStat>" in data, "huge answer without length")

            # Answers a client must not believe.
            st, data = request(port, ctx, KEY_HEADER)
            header, body = data.split("<soap:Body>")
            check("<soap:Header><nfeResultMsg" in header and "<cStat>100</cStat>" in header
                  and "<cStat>217</cStat>" in body and "<cStat>100</cStat>" not in body, "authorization in the Header")
            st, data = request(port, ctx, KEY_TWO)
            check(data.count("<nfeResultMsg") == 1 and data.count("<retConsSitNFe") == 2, "two retConsSitNFe")
            st, data = request(port, ctx, KEY_TWO_MSG)
            check(data.count("<nfeResultMsg") == 2 and data.count("<retConsSitNFe") == 2, "two nfeResultMsg")
            st, data = request(port, ctx, KEY_OLD_CANC)
            check("<cStat>101</cStat>" in data and "<retCancNFe" in data and "<chNFe>%s</chNFe>" % KEY_OTHER in data
                  and "<protNFe" in data, "older cancellation of another key")
            st, data = request(port, ctx, KEY_SWAPPED)
            check("<digVal>IWyCSb6CcJRhe2Ratm0iWBaLkQo=</digVal>" in data, "digVal in swapped case")
            st, data = request(port, ctx, KEY_BAD_NPROT)
            check("<nProt>13524000000000</nProt>" in data and 'Id="ID135240000000001"' in data, "14-digit nProt")
            st, data = request(port, ctx, KEY_BAD_DIGVAL)
            check("<digVal>iwYcsB6cCjrHE2rATM0IwbAlKg==</digVal>" in data, "digVal of 19 bytes")

            st, data = request(port, ctx, KEY_DENIED)
            check("<cStat>302</cStat>" in data and "<protNFe" in data and "<digVal>%s</digVal>" % DIGEST in data,
                  "denied answer with its protocol")

            # The service status, from the table's "status" entry, for the state and environment asked.
            st, data = request(port, ctx, "", body=status_body(1, 41))
            check(st == 200 and '<nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4">'
                  '<retConsStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">' in data
                  and "<tpAmb>1</tpAmb>" in data and "<cUF>41</cUF>" in data and "<cStat>108</cStat>" in data
                  and "<tMed>3</tMed>" in data and "<dhRetorno>2026-02-03T10:00:00-03:00</dhRetorno>" in data
                  and "<xObs>Manutencao</xObs>" in data, "service status 108 with tMed, dhRetorno, xObs")

            with open(log, "rb") as f:
                check(f.read().count(b"<consSitNFe") == 15, "each request body logged")

            # Keep-alive: two requests over one connection, counted as one connection.
            with open(stats) as f:
                before = json.load(f)
            body = request_body(KEY_OK)
            c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
            for _ in range(2):
                c.request("POST", "/ws", body, {"Content-Type": "application/soap+xml; charset=utf-8"})
                r = c.getresponse()
                check(r.status == 200 and b"<cStat>100</cStat>" in r.read() and r.version == 11,
                      "HTTP/1.1 answer on a kept connection")
            c.close()
            with open(stats) as f:
                after = json.load(f)
            check(after["connections"] - before["connections"] == 1 and after["requests"] - before["requests"] == 2,
                  "two requests, one connection counted (%r -> %r)" % (before, after))

            # drop_reused: answered on a fresh connection, read, counted and dropped on a kept one.
            body = request_body(KEY_DROP)
            c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
            c.request("POST", "/ws", body, {"Content-Type": "application/soap+xml; charset=utf-8"})
            r = c.getresponse()
            check(r.status == 200 and b"<cStat>100</cStat>" in r.read(), "drop_reused answers a fresh connection")
            c.request("POST", "/ws", body, {"Content-Type": "application/soap+xml; charset=utf-8"})
            try:
                c.getresponse()
                check(False, "drop_reused answered a kept connection")
            except (http.client.RemoteDisconnected, ConnectionError, ssl.SSLError):
                pass
            c.close()
            with open(stats) as f:
                check(json.load(f)["keys"].get(KEY_DROP) == 2, "a dropped request is counted")

            # An unreachable status service: the request is read and the connection closed unanswered.
            with open(scen) as f:
                table = json.load(f)
            table["status"] = {"type": "unreachable"}
            with open(scen, "w") as f:
                json.dump(table, f)
            st_time = os.stat(scen).st_mtime_ns + 2000000000
            os.utime(scen, ns=(st_time, st_time))
            try:
                request(port, ctx, "", body=status_body())
                check(False, "unreachable status service answered")
            except (http.client.RemoteDisconnected, ConnectionError, ssl.SSLError):
                pass
        finally:
            p.send_signal(signal.SIGTERM)
            try:
                rc = p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = None
            check(rc == 0, "clean exit on SIGTERM (rc=%r)" % rc)
    for f in failures:
        print("FAILED:", f)
    print("ok" if not failures else "%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
