#!/usr/bin/env python3
"""Loopback update server for the tool tests: serves a folder (with byte ranges), and on request
answers chosen paths with a status (and Retry-After), cuts a file short, sends one without end, one that
trickles a byte a second, one behind an oversized header, or answers late; like a cache, it can hand an
old copy of a file once, or to every request that does not ask for revalidation; it can send chosen
files gzip-encoded (or a range, asked for or not, as no honest server does) and a small gzip body that
inflates far past the file. Binds a free port on 127.0.0.1, writes it to --port-file, and logs one line
per request ("GET <path> <status>", followed by " cache-control=<value>" and " pragma=<value>" when the
request has them, and with --log-encoding " accept-encoding=<value>" and " range=<value>") to --log."""
import argparse
import gzip
import http.server
import os
import sys
import time
import zlib


def parse_rules(items):
    rules = {}
    for item in items or []:
        path, _, value = item.partition("=")
        rules["/" + path.lstrip("/")] = value
    return rules


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self, status):
        extra = ""
        names = ("Cache-Control", "Pragma") + (("Accept-Encoding", "Range") if self.server.opts.log_encoding else ())
        for name in names:
            if self.headers.get(name) is not None:
                extra += " %s=%s" % (name.lower(), self.headers.get(name))
        with open(self.server.opts.log, "a") as log:
            log.write("GET %s %d%s\n" % (self.path, status, extra))

    def cached_copy(self):
        """The old copy a cache would hand for this request, or None."""
        opts = self.server.opts
        if self.path in opts.first and self.path not in opts.served_first:
            opts.served_first.add(self.path)
            return opts.first[self.path]
        if self.path in opts.stale and "no-cache" not in (self.headers.get("Cache-Control") or ""):
            return opts.stale[self.path]
        return None

    def send_status(self, code, retry_after):
        self.record(code)
        self.send_response(code)
        if retry_after:
            self.send_header("Retry-After", retry_after)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_endless(self):
        """200 with no length, then bytes until the client hangs up."""
        self.record(200)
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = b"x" * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_trickle(self):
        """200 announcing a megabyte, then one byte a second until the client hangs up."""
        self.record(200)
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        self.close_connection = True
        try:
            for _ in range(1 << 20):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_big_header(self, form):
        """200 whose header is a megabyte: in 1 KiB lines ("lines") or one line ("line")."""
        self.record(200)
        self.send_response(200)
        self.close_connection = True
        try:
            if form == "line":
                self.send_header("X-Filler", "y" * (1 << 20))
            else:
                for i in range(1024):
                    self.send_header("X-Filler-%d" % i, "y" * 1024)
            self.end_headers()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_bomb(self, size):
        """200 with a gzip body of a few KiB that inflates to size zero bytes."""
        self.record(200)
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        body = packer.compress(b"\0" * size) + packer.flush()
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def encoded(self, body, ranged):
        """The body and its Content-Encoding: gzip for a --gzip path whose request accepts it and has no
        range, or for a range of a --gzip-ranges path, asked for or not; else as it is."""
        opts = self.server.opts
        accepts = "gzip" in (self.headers.get("Accept-Encoding") or "")
        if (ranged and self.path in opts.gzip_ranges) or (not ranged and accepts and self.path in opts.gzip):
            return gzip.compress(body), "gzip"
        return body, None

    def do_GET(self):
        opts = self.server.opts
        if self.path in opts.delay:
            time.sleep(float(opts.delay[self.path]))
        rule = opts.status.get(self.path)
        if rule:
            code, _, retry_after = rule.partition(":")
            return self.send_status(int(code), retry_after)
        if self.path in opts.endless:
            return self.send_endless()
        if self.path in opts.trickle:
            return self.send_trickle()
        if self.path in opts.big_header:
            return self.send_big_header(opts.big_header[self.path])
        if self.path in opts.gzip_bomb:
            return self.send_bomb(int(opts.gzip_bomb[self.path]))
        local = self.cached_copy()
        if local is None:
            local = os.path.realpath(os.path.join(opts.root, self.path.lstrip("/")))
            if not local.startswith(os.path.realpath(opts.root) + os.sep) or not os.path.isfile(local):
                return self.send_status(404, "")
        with open(local, "rb") as f:
            body = f.read()
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and not opts.no_ranges:
            start = int(rng[6:].split("-")[0])
        cut = opts.cut.get(self.path) if start == 0 else None
        status = 206 if start else 200
        total = len(body)
        body, encoding = self.encoded(body[start:], start > 0)
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, total - 1, total))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Accept-Ranges", "none" if opts.no_ranges else "bytes")
        self.end_headers()
        if cut is not None:
            self.wfile.write(body[:int(cut)])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--status", action="append", help="PATH=CODE[:RETRY_AFTER]")
    ap.add_argument("--cut", action="append", help="PATH=BYTES: announce the whole file, send BYTES")
    ap.add_argument("--endless", action="append", default=[], help="PATH: a body without end")
    ap.add_argument("--trickle", action="append", default=[], help="PATH: one byte a second")
    ap.add_argument("--big-header", action="append", help="PATH=lines|line: an oversized header")
    ap.add_argument("--no-ranges", action="store_true")
    ap.add_argument("--gzip", action="append", default=[], help="PATH: gzip-encoded when the request accepts it")
    ap.add_argument("--gzip-ranges", action="append", default=[], help="PATH: a range answered gzip-encoded")
    ap.add_argument("--gzip-bomb", action="append", help="PATH=BYTES: a gzip body inflating to BYTES bytes")
    ap.add_argument("--log-encoding", action="store_true", help="log Accept-Encoding and Range")
    ap.add_argument("--delay", action="append", help="PATH=SECONDS: wait that long before answering")
    ap.add_argument("--first", action="append", help="PATH=FILE: the first request of PATH gets FILE's bytes")
    ap.add_argument("--stale", action="append", help="PATH=FILE: a request without no-cache gets FILE's bytes")
    opts = ap.parse_args()
    opts.first = parse_rules(opts.first)
    opts.stale = parse_rules(opts.stale)
    opts.served_first = set()
    opts.status = parse_rules(opts.status)
    opts.cut = parse_rules(opts.cut)
    opts.delay = parse_rules(opts.delay)
    opts.endless = ["/" + p.lstrip("/") for p in opts.endless]
    opts.trickle = ["/" + p.lstrip("/") for p in opts.trickle]
    opts.big_header = parse_rules(opts.big_header)
    opts.gzip = ["/" + p.lstrip("/") for p in opts.gzip]
    opts.gzip_ranges = ["/" + p.lstrip("/") for p in opts.gzip_ranges]
    opts.gzip_bomb = parse_rules(opts.gzip_bomb)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.opts = opts
    tmp = opts.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, opts.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
