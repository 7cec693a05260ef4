#!/usr/bin/env python3
"""Local stand-in for the SEFAZ NfeConsultaProtocolo 4.00 web service.

An HTTPS server on the loopback interface that requires a TLS client certificate signed by a
given CA, takes SOAP 1.2 POSTs carrying a consSitNFe and answers each access key from a scenario
table (JSON). See README.md in this folder for the options and the scenario format.

Standard library only.
"""
import argparse
import base64
import datetime
import gzip
import html
import ipaddress
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NS_NFE = "http://www.portalfiscal.inf.br/nfe"
NS_WSDL = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4"
NS_WSDL_STATUS = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4"
NS_SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
CUF_RE = re.compile(rb"<(?:[\w.-]+:)?cUF\b[^>]*>\s*([0-9]{2})\s*</(?:[\w.-]+:)?cUF>")

MOTIVOS_STATUS = {
    107: "Servico em Operacao",
    108: "Servico Paralisado Momentaneamente (curto prazo)",
    109: "Servico Paralisado sem Previsao",
}
MAX_BODY = 4 * 1024 * 1024

MOTIVOS = {
    100: "Autorizado o uso da NF-e",
    101: "Cancelamento de NF-e homologado",
    110: "Uso Denegado",
    135: "Evento registrado e vinculado a NF-e",
    150: "Autorizado o uso da NF-e, autorização fora de prazo",
    151: "Cancelamento de NF-e homologado fora de prazo",
    155: "Cancelamento homologado fora de prazo",
    215: "Rejeição: Falha no schema XML",
    217: "Rejeição: NF-e não consta na base de dados da SEFAZ",
    301: "Uso Denegado: Irregularidade fiscal do emitente",
    302: "Uso Denegado: Irregularidade fiscal do destinatário",
    656: "Rejeição: Consumo Indevido",
}

# Default top-level status of each scenario type.
TYPE_CSTAT = {
    "authorized": 100,
    "cancelled": 101,
    "not_found": 217,
    "denied": 110,
    "consumo_indevido": 656,
    "old_cancelled": 101,
}

KEY_RE = re.compile(rb"<(?:[\w.-]+:)?chNFe\b[^>]*>\s*([^<]*?)\s*</(?:[\w.-]+:)?chNFe>")
TPAMB_RE = re.compile(rb"<(?:[\w.-]+:)?tpAmb\b[^>]*>\s*([12])\s*</(?:[\w.-]+:)?tpAmb>")


def esc(value):
    return html.escape(str(value), quote=True)


def el(name, value):
    return "<%s>%s</%s>" % (name, esc(value), name)


def now_text():
    tz = datetime.timezone(datetime.timedelta(hours=-3))
    return datetime.datetime.now(tz).replace(microsecond=0).isoformat()


class Scenarios:
    """The scenario table, read again whenever the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.mtime = None
        self.data = {"defaults": {}, "keys": {}}
        self.reload()

    def reload(self):
        if not self.path:
            return
        mtime = os.stat(self.path).st_mtime_ns
        if mtime == self.mtime:
            return
        with open(self.path, "r", encoding="utf-8") as f:
            data = json.load(f)
        if not isinstance(data, dict):
            raise ValueError("scenario file must hold a JSON object")
        data.setdefault("defaults", {})
        data.setdefault("keys", {})
        self.data, self.mtime = data, mtime

    def status(self):
        """The "status" entry of the table (the service-status answer), {} when there is none."""
        with self.lock:
            try:
                self.reload()
            except (OSError, ValueError) as e:
                log_line("scenario file not reloaded: %s" % e)
            return dict(self.data.get("status") or {})

    def lookup(self, key):
        with self.lock:
            try:
                self.reload()
            except (OSError, ValueError) as e:
                log_line("scenario file not reloaded: %s" % e)
            scenario = self.data["keys"].get(key)
            return dict(self.data["defaults"]), (dict(scenario) if scenario is not None else None)


def envelope(inner, header=""):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema">%s<soap:Body>%s</soap:Body></soap:Envelope>'
            % (NS_SOAP12, "<soap:Header>%s</soap:Header>" % header if header else "", inner))


def result_msg(inner):
    return '<nfeResultMsg xmlns="%s">%s</nfeResultMsg>' % (NS_WSDL, inner)


def swap_case_keeping_last_digit(digest):
    """Every letter of a Base64 digest in the other case, but for the last digit before the padding:
    in another case that one would leave bits set past the 20th byte, and the text would no longer be
    the Base64 of 20 bytes at all (a client could refuse it for that alone)."""
    body = digest.rstrip("=")
    return body[:-1].swapcase() + body[-1:] + digest[len(body):]


def fault(reason):
    return envelope('<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>'
                    '<soap:Reason><soap:Text xml:lang="pt-BR">%s</soap:Text></soap:Reason></soap:Fault>'
                    % esc(reason))


def prot_nfe(key, s, env, ver_aplic):
    c_stat = int(s.get("protCStat", 100 if s["type"] in ("cancelled", "old_cancelled") else s["cStat"]))
    n_prot = s.get("nProt", "1%s%s0000000001" % (key[0:2], key[2:4]))
    # protChNFe and protTpAmb make a protocol that does not belong to the question (another key,
    # the other environment), for clients that must refuse it.
    dig_val = s.get("digVal", "")
    if s.get("digValCase") == "swapped":
        dig_val = swap_case_keeping_last_digit(dig_val)
    parts = [el("tpAmb", s.get("protTpAmb", env)), el("verAplic", ver_aplic), el("chNFe", s.get("protChNFe", key)),
             el("dhRecbto", s.get("protDhRecbto", s.get("dhRecbto", now_text())))]
    if n_prot != "":
        parts.append(el("nProt", n_prot))
    if dig_val != "":
        parts.append(el("digVal", dig_val))
    parts += [el("cStat", c_stat), el("xMotivo", s.get("protXMotivo", MOTIVOS.get(c_stat, "")))]
    return ('<protNFe versao="4.00"><infProt Id="%s">%s</infProt></protNFe>'
            % (esc(s.get("protId", "ID" + n_prot)), "".join(parts)))


def old_cancellation(key, s, env, ver_aplic):
    """The retCancNFe of the older layouts, for `cancelChNFe` (default the key asked)."""
    c = dict(s.get("cancel", {}))
    return ('<retCancNFe versao="2.00"><infCanc Id="ID%s">%s</infCanc></retCancNFe>'
            % (esc(c.get("nProt", "1%s%s0000000002" % (key[0:2], key[2:4]))), "".join([
                el("tpAmb", env), el("verAplic", ver_aplic), el("cStat", c.get("cStat", 101)),
                el("xMotivo", c.get("xMotivo", MOTIVOS[101])), el("cUF", key[0:2]),
                el("chNFe", s.get("cancelChNFe", key)), el("dhRecbto", c.get("dhRecbto", now_text())),
                el("nProt", c.get("nProt", "1%s%s0000000002" % (key[0:2], key[2:4])))])))


def cancel_event(key, s, env, ver_aplic):
    c = dict(s.get("cancel", {}))
    c_orgao = key[0:2]
    cnpj = key[6:20]
    ev_cstat = int(c.get("cStat", 135 if int(s["cStat"]) != 155 else 155))
    dh_evento = c.get("dhEvento", now_text())
    n_prot = c.get("nProt", "1%s%s0000000002" % (key[0:2], key[2:4]))
    auth_prot = s.get("nProt", "1%s%s0000000001" % (key[0:2], key[2:4]))
    ev_id = c.get("id", "ID110111%s01" % key)
    evento = ('<evento versao="1.00"><infEvento Id="%s">%s%s%s%s%s%s%s%s'
              '<detEvento versao="1.00"><descEvento>Cancelamento</descEvento>%s%s</detEvento>'
              '</infEvento></evento>'
              % (esc(ev_id), el("cOrgao", c_orgao), el("tpAmb", env), el("CNPJ", cnpj), el("chNFe", key),
                 el("dhEvento", dh_evento), el("tpEvento", "110111"), el("nSeqEvento", 1),
                 el("verEvento", "1.00"), el("nProt", auth_prot),
                 el("xJust", c.get("xJust", "Cancelamento para teste do simulador"))))
    ret = ('<retEvento versao="1.00"><infEvento Id="ID%s">%s</infEvento></retEvento>'
           % (esc(n_prot), "".join([
               el("tpAmb", env), el("verAplic", ver_aplic), el("cOrgao", c_orgao), el("cStat", ev_cstat),
               el("xMotivo", c.get("xMotivo", MOTIVOS.get(ev_cstat, ""))), el("chNFe", key),
               el("tpEvento", "110111"), el("xEvento", "Cancelamento registrado"), el("nSeqEvento", 1),
               el("dhRegEvento", c.get("dhRegEvento", dh_evento)), el("nProt", n_prot)])))
    return '<procEventoNFe versao="1.00">%s%s</procEventoNFe>' % (evento, ret)


def ret_cons_sit(key, s, defaults, req_env):
    """The retConsSitNFe for one scenario (s already holds its type and cStat)."""
    c_stat = int(s["cStat"])
    env = s.get("tpAmb", defaults.get("tpAmb", req_env or 2))
    ver_aplic = s.get("verAplic", defaults.get("verAplic", "SEFAZ-SIM_4.00"))
    c_uf = s.get("cUF", defaults.get("cUF", key[0:2] if key[0:2].isdigit() else "35"))
    parts = [el("tpAmb", env), el("verAplic", ver_aplic), el("cStat", c_stat),
             el("xMotivo", s.get("xMotivo", MOTIVOS.get(c_stat, ""))), el("cUF", c_uf),
             el("dhRecbto", s.get("answerDhRecbto", now_text()))]
    if key:
        parts.append(el("chNFe", key))
    kind = s["type"]
    if kind in ("authorized", "cancelled", "old_cancelled") or (kind == "denied" and s.get("withProt", True)):
        parts.append(prot_nfe(key, s, env, ver_aplic))
    if kind == "cancelled":
        parts.append(cancel_event(key, s, env, ver_aplic))
    if kind == "old_cancelled":
        parts.append(old_cancellation(key, s, env, ver_aplic))
    return ('<retConsSitNFe versao="4.00" xmlns="%s">%s</retConsSitNFe>' % (NS_NFE, "".join(parts)))


def answer(key, defaults, scenario, req_env):
    """(status, content type, body bytes, delay seconds, delivery) for a request about `key`.

    `delivery` says how the body goes out: extra "headers", "pace" (seconds between single bytes),
    "size" (spaces appended up to that many bytes), "length" (False: no Content-Length, the end
    of the body is the end of the connection) and "cut" (only that many bytes of the body are sent,
    under the whole Content-Length, and the connection is closed)."""
    s = scenario if scenario is not None else {"type": "not_found"}
    s.setdefault("type", "not_found")
    delay = float(s.get("delay", 0))
    kind = s["type"]
    if kind in ("slow", "trickle", "huge", "cut"):
        # Answers as its "then" scenario (not found by default): after `delay` (slow), one byte
        # every `interval` seconds (trickle), or padded to `size` bytes (huge).
        inner = dict(s.get("then", {"type": "not_found"}))
        inner.setdefault("type", "not_found")
        status, ctype, body, _, delivery = answer(key, defaults, inner, req_env)
        if kind == "trickle":
            delivery["pace"] = float(s.get("interval", 1))
            if delivery["pace"] <= 0:
                raise ValueError("trickle interval must be positive")
        if kind == "huge":
            delivery["size"] = int(s.get("size", 20 * 1024 * 1024))
            delivery["length"] = bool(s.get("withLength", True))
        if kind == "cut":
            delivery["cut"] = max(0, int(s.get("keep", len(body) // 2)))
        return status, ctype, body, delay, delivery
    ctype = "application/soap+xml; charset=utf-8"
    delivery = {}
    if kind == "redirect":
        location = s.get("location", "")
        if not isinstance(location, str) or not location or "\r" in location or "\n" in location:
            raise ValueError("redirect needs a one-line 'location'")
        delivery["headers"] = [("Location", location)]
        return int(s.get("status", 307)), "text/plain; charset=utf-8", b"moved\n", delay, delivery
    if kind == "fault":
        return (int(s.get("status", 500)), ctype, fault(s.get("reason", "Server was unable to process request.")).encode(),
                delay, delivery)
    if kind == "no_answer":
        return int(s.get("status", 200)), ctype, envelope("").encode(), delay, delivery
    if kind == "raw":
        return (int(s.get("status", 200)), s.get("contentType", ctype), s.get("body", "").encode("utf-8"), delay,
                delivery)
    if kind == "header_answer":
        # The Body answers as "then" (not found by default); the Header carries a whole second
        # answer, "header" (an authorization by default), that only a careless reader would take.
        body = envelope(result_msg(inner_answer(key, defaults, s.get("then"), "not_found", req_env)),
                        header=result_msg(inner_answer(key, defaults, s.get("header"), "authorized", req_env)))
        return int(s.get("status", 200)), ctype, body.encode("utf-8"), delay, delivery
    if kind == "two_answers":
        # "answers" (default: not found, then authorized) as two retConsSitNFe in one nfeResultMsg,
        # or with "repeat": "nfeResultMsg" as two nfeResultMsg in the Body.
        answers = [inner_answer(key, defaults, a, "not_found", req_env)
                   for a in s.get("answers", [{"type": "not_found"}, {"type": "authorized"}])]
        if s.get("repeat", "retConsSitNFe") == "nfeResultMsg":
            inner = "".join(result_msg(a) for a in answers)
        else:
            inner = result_msg("".join(answers))
        return int(s.get("status", 200)), ctype, envelope(inner).encode("utf-8"), delay, delivery
    if kind == "bad_layout":
        # An authorization whose protocol breaks the layout in one field: "field" nProt (14 digits,
        # the Id kept valid) or digVal (the Base64 of the first 19 bytes of the given digest).
        s = dict(s)
        field = s.get("field", "nProt")
        n_prot = s.get("nProt", "1%s%s0000000001" % (key[0:2], key[2:4]))
        if field == "nProt":
            s.setdefault("protId", "ID" + n_prot)
            s["nProt"] = n_prot[:14]
        elif field == "digVal":
            s["digVal"] = base64.b64encode(base64.b64decode(s.get("digVal", "A" * 27 + "="))[:19]).decode("ascii")
        else:
            raise ValueError("bad_layout field must be nProt or digVal")
        s["type"] = "authorized"
        kind = "authorized"
    if kind in HOSTILE_TYPES:
        return hostile_answer(key, defaults, s, req_env, delay)
    if kind not in TYPE_CSTAT:
        raise ValueError("unknown scenario type %r" % kind)
    s.setdefault("cStat", TYPE_CSTAT[kind])
    body = envelope(result_msg(ret_cons_sit(key, s, defaults, req_env)))
    return int(s.get("status", 200)), ctype, body.encode("utf-8"), delay, delivery


def inner_answer(key, defaults, scenario, kind, req_env):
    """The retConsSitNFe of a nested scenario (of an answer type only)."""
    s = dict(scenario or {"type": kind})
    s.setdefault("type", kind)
    if s["type"] not in TYPE_CSTAT:
        raise ValueError("a nested answer must be one of %s" % ", ".join(sorted(TYPE_CSTAT)))
    s.setdefault("cStat", TYPE_CSTAT[s["type"]])
    return ret_cons_sit(key, s, defaults, req_env)
# ---- Hostile texts: answers whose words try to act on the client's terminal, log or report.
#   motive_raw:  a 217 (or `cStat`) whose xMotivo is `motive` written into the XML as it is (so it may
#                hold line breaks, &#13;, C1 and bidirectional characters).
#   error_body:  HTTP `status` (500) with `body` as its bytes (a JSON string: escape sequences allowed);
#                with "gzip": true the body is sent gzip-compressed, undeclared.
HOSTILE_TYPES = ("motive_raw", "error_body")


def hostile_answer(key, defaults, s, req_env, delay):
    if s["type"] == "motive_raw":
        inner = dict(s, type="not_found", xMotivo="@@MOTIVE@@")
        inner.setdefault("cStat", 217)
        xml = ret_cons_sit(key, inner, defaults, req_env).replace("@@MOTIVE@@", str(s.get("motive", "")))
        body = envelope('<nfeResultMsg xmlns="%s">%s</nfeResultMsg>' % (NS_WSDL, xml))
        return int(s.get("status", 200)), "application/soap+xml; charset=utf-8", body.encode("utf-8"), delay, {}
    body = str(s.get("body", "")).encode("utf-8", "surrogateescape")
    if s.get("gzip"):
        body = gzip.compress(body)
    return int(s.get("status", 500)), s.get("contentType", "text/html"), body, delay, {}


_log_lock = threading.Lock()


def ret_cons_stat_serv(s, req_env, req_uf):
    """The retConsStatServ for the table's "status" entry: cStat (107 by default), tMed, dhRetorno,
    xObs; "tpAmb"/"cUF" override the request's own (an answer for another service)."""
    cstat = s.get("cStat", 107)  # written as given: a test may send one that is not a number
    motivo = MOTIVOS_STATUS.get(cstat, "Status") if isinstance(cstat, int) else "Status"
    xml = '<retConsStatServ xmlns="%s" versao="4.00">' % NS_NFE
    xml += el("tpAmb", s.get("tpAmb", req_env or 2)) + el("verAplic", s.get("verAplic", "SEFAZ-SIM-4.00"))
    xml += el("cStat", cstat) + el("xMotivo", s.get("xMotivo", motivo))
    xml += el("cUF", s.get("cUF", req_uf or 35)) + el("dhRecbto", now_text())
    for name in ("tMed", "dhRetorno", "xObs"):
        if name in s:
            xml += el(name, s[name])
        elif name == "tMed":
            xml += el("tMed", 1)
    return xml + "</retConsStatServ>"


def log_line(text):
    with _log_lock:
        sys.stderr.write("sefaz-sim: %s\n" % text)
        sys.stderr.flush()


class Handler(BaseHTTPRequestHandler):
    server_version = "SefazSim/1.0"
    protocol_version = "HTTP/1.1"
    timeout = 30  # a client that stalls mid-request does not hold its thread for ever

    def log_message(self, fmt, *args):
        if self.server.verbose:
            log_line("%s %s" % (self.address_string(), fmt % args))

    def send_body(self, status, ctype, body, delivery=None):
        delivery = delivery or {}
        size = max(len(body), int(delivery.get("size", 0)))
        with_length = delivery.get("length", True)
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for name, value in delivery.get("headers", ()):
            self.send_header(name, value)
        if with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        pace = float(delivery.get("pace", 0))
        try:
            if "cut" in delivery:
                # The answer stops short of its Content-Length, as when a balancer drops it midway.
                self.wfile.write(body[:delivery["cut"]])
                self.wfile.flush()
                self.close_connection = True
                return
            if pace > 0:
                # One byte at a time; stops when the client goes away or the server is stopping.
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    if self.server.stopping.wait(pace):
                        self.close_connection = True
                        return
            else:
                self.wfile.write(body)
            padding = size - len(body)
            block = b" " * 65536
            while padding > 0 and not self.server.stopping.is_set():
                n = min(padding, len(block))
                self.wfile.write(block[:n])
                padding -= n
        except (OSError, ssl.SSLError) as e:
            self.close_connection = True
            log_line("answer not delivered whole: %s" % e)

    def do_GET(self):
        self.send_body(200, "text/plain; charset=utf-8", b"sefaz-sim NFeConsultaProtocolo4\n")

    def answer_status(self, data):
        """NfeStatusServico: the table's "status" entry; "type": "unreachable" reads the request and
        closes the connection without a word, as a service that is down behind its balancer."""
        s = self.server.scenarios.status()
        self.server.stats.request("status")
        if s.get("type") == "unreachable":
            log_line("consStatServ -> unreachable")
            self.close_connection = True
            return
        env_m = TPAMB_RE.search(data)
        uf_m = CUF_RE.search(data)
        req_env = int(env_m.group(1)) if env_m else None
        req_uf = int(uf_m.group(1)) if uf_m else None
        body = envelope('<nfeResultMsg xmlns="%s">%s</nfeResultMsg>' % (NS_WSDL_STATUS, ret_cons_stat_serv(s, req_env, req_uf)))
        log_line("consStatServ -> %s" % s.get("cStat", 107))
        self.send_body(200, "application/soap+xml; charset=utf-8", body.encode())

    def do_POST(self):
        # Once per connection, its handshake being done by now: whether it resumed a TLS session.
        if not getattr(self, "session_counted", False):
            self.session_counted = True
            if getattr(self.connection, "session_reused", False):
                self.server.stats.session_resumed()
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            self.send_body(413, "text/plain", b"request too large\n")
            return
        data = self.rfile.read(length)
        self.server.record(data)
        if b"consStatServ" in data:
            self.answer_status(data)
            return
        m = KEY_RE.search(data)
        key = m.group(1).decode("ascii", "replace") if m else ""
        self.server.stats.request(key)
        env_m = TPAMB_RE.search(data)
        req_env = int(env_m.group(1)) if env_m else None
        defaults, scenario = self.server.scenarios.lookup(key)
        if not m or b"consSitNFe" not in data:
            scenario = {"type": "not_found", "cStat": 215}
        # Requests this connection served before this one: a kept-alive connection is one with some.
        served = getattr(self, "served", 0)
        self.served = served + 1
        if (scenario or {}).get("type") == "drop_reused":
            if served > 0:
                # Read and counted, never answered: the connection just goes, as a server's idle
                # timeout or a balancer in front of it does to a kept-alive connection.
                log_line("chNFe=%s -> dropped on a reused connection" % (key or "-"))
                self.close_connection = True
                return
            scenario = scenario.get("then") or {"type": "not_found"}
        try:
            status, ctype, body, delay, delivery = answer(key, defaults, scenario, req_env)
        except (ValueError, TypeError) as e:
            log_line("bad scenario for %s: %s" % (key, e))
            status, ctype, body, delay = 500, "application/soap+xml; charset=utf-8", fault("bad scenario: %s" % e).encode(), 0
            delivery = {}
        log_line("chNFe=%s -> %s HTTP %d%s" % (key or "-", (scenario or {}).get("type", "not_found (unknown key)"),
                                               status, " after %gs" % delay if delay else ""))
        if delay > 0:
            # Wake early when the server is stopping, so SIGTERM is not held up by a slow scenario.
            if self.server.stopping.wait(delay):
                self.close_connection = True
                return
        self.send_body(status, ctype, body, delivery)


class ConnectionStats:
    """Counts the TLS connections accepted, those whose handshake resumed an earlier TLS session, and
    the requests answered, in all and per key, rewriting a small JSON file ({"connections": n,
    "resumed": r, "keys": {key: n}, "requests": m}) whole after each, so a client can check its
    connection and session reuse and its guard against asking the same key again."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.resumed = 0
        self.keys = {}
        self.write()

    def write(self):
        if not self.path:
            return
        tmp = "%s.%d.tmp" % (self.path, os.getpid())
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"connections": self.connections, "resumed": self.resumed, "keys": self.keys,
                       "requests": self.requests}, f)
        os.replace(tmp, self.path)

    def connection(self):
        with self.lock:
            self.connections += 1
            self.write_logged()

    def session_resumed(self):
        with self.lock:
            self.resumed += 1
            self.write_logged()

    def request(self, key):
        with self.lock:
            self.requests += 1
            self.keys[key or "-"] = self.keys.get(key or "-", 0) + 1
            self.write_logged()

    def write_logged(self):
        try:
            self.write()
        except OSError as e:
            log_line("stats not written: %s" % e)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, ctx, scenarios, log_path, verbose, stats_path=None):
        self.stats = ConnectionStats(stats_path)
        self.ctx = ctx
        self.scenarios = scenarios
        self.log_path = log_path
        self.verbose = verbose
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs in the request's own thread (on its first read), so a client that
        # never finishes it cannot stall the accept loop.
        sock.settimeout(Handler.timeout)
        # Headers and body leave in separate writes: without this, on a kept-alive connection the
        # body waits for the client's delayed acknowledgement (some 40 ms per answer).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.stats.connection()
        return self.ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        err = sys.exc_info()[1]
        if isinstance(err, (ssl.SSLError, ConnectionError, socket.timeout, OSError)):
            log_line("%s: connection refused or dropped: %s" % (client_address[0], err))
        else:
            super().handle_error(request, client_address)

    def record(self, data):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "ab") as f:
            f.write(data)
            f.write(b"\n")


def main(argv=None):
    p = argparse.ArgumentParser(description="SEFAZ NfeConsultaProtocolo 4.00 simulator (HTTPS, client certificate required)")
    p.add_argument("--host", default="127.0.0.1", help="loopback address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (printed as 'PORT <n>')")
    p.add_argument("--cert", required=True, help="server certificate (PEM; may hold the chain)")
    p.add_argument("--key", required=True, help="server private key (PEM)")
    p.add_argument("--ca", required=True, help="CA certificate(s) (PEM) that must have signed the client certificate")
    p.add_argument("--scenarios", help="JSON scenario table (see README.md); without it every key is 'not found'")
    p.add_argument("--log", help="append each request body to this file")
    p.add_argument("--lifetime", type=float, default=4 * 3600,
                   help="stop by itself after this many seconds (default 4 hours; 0 = only on a signal)")
    p.add_argument("--stats", help="keep the count of TLS connections accepted and requests answered (in all "
                                    "and per key) in this JSON file, rewritten after each")
    p.add_argument("--verbose", action="store_true", help="log every HTTP request line to stderr")
    a = p.parse_args(argv)

    try:
        loopback = a.host == "localhost" or ipaddress.ip_address(a.host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        p.error("--host must be a loopback address")

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    ctx.load_verify_locations(cafile=a.ca)
    ctx.verify_mode = ssl.CERT_REQUIRED

    scenarios = Scenarios(a.scenarios)
    server = Server((a.host, a.port), ctx, scenarios, a.log, a.verbose, a.stats)
    print("PORT %d" % server.server_address[1], flush=True)

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    worker.start()
    deadline = time.monotonic() + a.lifetime if a.lifetime > 0 else None
    while not stop.is_set():
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            log_line("lifetime over, stopping")
            break
        stop.wait(1.0 if left is None else min(1.0, left))
    server.stopping.set()
    server.shutdown()
    server.server_close()
    worker.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
