#!/usr/bin/env python3
"""HTTPS server for the transport tests (loopback only, standard library only).

Prints "PORT <n>" as its first line. Routes (any method):
  /slow/<seconds>...   waits that long (bounded by the server's life), then answers as /echo
  /status/<code>...    answers with that status and a SOAP fault body
  ...?redirect=<code>&to=<loc>   answers <code> with "Location: <loc>"
  /loop/<n>            302 to the relative location "<n+1>" (endless chain)
  /trickle/<n>         200 announcing <n> bytes, then sends one byte a second
  /big/<n>             200 with <n> bytes of "x"; /big/<n>/sem-tamanho without Content-Length (the
                       end of the connection ends the body)
  /requests            the request lines ("METHOD PATH") served so far, one a line, this one left out
  anything else        200, body = "METHOD PATH\n" + each header "Name: value\n" + "\n" + request body
The client certificate's subject CN (when one was given) is sent back in the header X-Client-CN.

With --proxy-user/--proxy-pass it is instead a plain HTTP proxy that only tunnels (CONNECT), after
checking the Basic proxy credentials (407 otherwise), to 127.0.0.1 for loopback names and names
under .test; each tunnel's target is logged on stdout as "CONNECT <host:port>".
"""
import argparse
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STOP = threading.Event()
SERVED = []
SERVED_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        cn = ""
        try:
            cert = self.connection.getpeercert()
            for rdn in (cert or {}).get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        cn = v
        except (AttributeError, ValueError):
            pass
        if cn:
            self.send_header("X-Client-CN", cn)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(n) if n > 0 else b""
        parts = self.path.split("/")
        if self.path == "/requests":
            with SERVED_LOCK:
                text = "".join(line + "\n" for line in SERVED)
            self.reply(200, text.encode("utf-8"))
            return
        with SERVED_LOCK:
            SERVED.append("%s %s" % (self.command, self.path))
        if len(parts) > 2 and parts[1] == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", parts[2])
            self.end_headers()
            for _ in range(int(parts[2])):
                self.wfile.write(b"x")
                if STOP.wait(1.0):
                    break
            self.close_connection = True
            return
        if len(parts) > 2 and parts[1] == "big":
            n = int(parts[2])
            self.send_response(200)
            if len(parts) > 3 and parts[3] == "sem-tamanho":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(n))
            self.end_headers()
            block = b"x" * 65536
            while n > 0:
                self.wfile.write(block[:min(n, len(block))])
                n -= min(n, len(block))
            return
        if len(parts) > 2 and parts[1] == "slow":
            STOP.wait(float(parts[2]))
        if len(parts) > 2 and parts[1] == "status":
            fault = ('<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><soap:Fault>'
                     '<soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>'
                     '<soap:Text xml:lang="pt-BR">Falha interna</soap:Text></soap:Reason></soap:Fault>'
                     '</soap:Body></soap:Envelope>').encode()
            self.reply(int(parts[2]), fault, [("Content-Type", "application/soap+xml; charset=utf-8")])
            return
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if "redirect" in query:
            self.reply(int(query["redirect"][0]), b"moved elsewhere", [("Location", query.get("to", [""])[0])])
            return
        if len(parts) > 2 and parts[1] == "loop":
            self.reply(302, b"again", [("Location", str(int(parts[2]) + 1))])
            return
        text = "%s %s\n" % (self.command, self.path)
        for k, v in self.headers.items():
            text += "%s: %s\n" % (k, v)
        self.reply(200, text.encode("utf-8") + b"\n" + body, [("Content-Type", "text/plain; charset=utf-8")])

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, ctx):
        self.ctx = ctx
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(60)
        return self.ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def do_CONNECT(self):
        import base64
        expected = "Basic " + base64.b64encode(self.server.credentials.encode()).decode()
        if self.headers.get("Proxy-Authorization", "") != expected:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="teste"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        host, _, port = self.path.rpartition(":")
        if host not in ("127.0.0.1", "localhost") and not host.endswith(".test"):
            self.send_response(403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=60)
        print("CONNECT %s" % self.path, flush=True)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(self.connection, selectors.EVENT_READ, upstream)
        sel.register(upstream, selectors.EVENT_READ, self.connection)
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline and not STOP.is_set():
                for key, _ in sel.select(1.0):
                    data = key.fileobj.recv(65536)
                    if not data:
                        return
                    key.data.sendall(data)
        finally:
            upstream.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ca", help="CA of the client certificates; given: a client certificate is required")
    p.add_argument("--max-tls12", action="store_true", help="offer TLS 1.2 at most")
    p.add_argument("--lifetime", type=float, default=600)
    p.add_argument("--proxy-user")
    p.add_argument("--proxy-pass")
    a = p.parse_args()
    if a.proxy_user is not None:
        srv = ThreadingHTTPServer(("127.0.0.1", 0), ProxyHandler)
        srv.daemon_threads = True
        srv.credentials = "%s:%s" % (a.proxy_user, a.proxy_pass or "")
        print("PORT %d" % srv.server_address[1], flush=True)
        t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
        t.start()
        import signal
        signal.signal(signal.SIGTERM, lambda *_: STOP.set())
        STOP.wait(a.lifetime)
        STOP.set()
        srv.shutdown()
        srv.server_close()
        return
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    if a.max_tls12:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    if a.ca:
        ctx.load_verify_locations(cafile=a.ca)
        ctx.verify_mode = ssl.CERT_REQUIRED
    srv = Server(("127.0.0.1", 0), ctx)
    print("PORT %d" % srv.server_address[1], flush=True)
    t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    t.start()
    import signal
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    STOP.wait(a.lifetime)
    STOP.set()
    srv.shutdown()
    srv.server_close()


if __name__ == "__main__":
    main()
