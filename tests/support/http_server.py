#!/usr/bin/env python3
"""A loopback HTTP(S) server for the tests, standing in for release hosts.

Serves ROOT and a few misbehaving routes; prints "PORT <n>" once it listens
on 127.0.0.1, and appends every request path to ROOT/requests.log.

  /files/<name>        the file, with its length
  /status/<code>       that status, a short body
  /redirect/<n>[/name]?to=URL  n more redirects (302), then to URL
  /drop/<name>         the file's full length declared, half of it sent
  /unsized/<name>      the file without a declared length
  /endless/<code>?to=URL that status (with Location URL when given) and a
                       body without end
  /stall/<n>           1,000,000 bytes declared, n sent, then silence
  /drip                1,000 bytes declared, one sent per second
  /header/<n>/<count>  count header fields of n bytes each, then "ok"
  /search/repositories a stand-in for the repository search API: page N is
                       ROOT/api/page-N.json (else no items), with the status
                       in page-N.status and X-RateLimit-Remaining in
                       page-N.remaining when those files exist
  /<any other path>    ROOT/site/<path>, as a raw-content host serves it
                       (without a declared length when <path>.unsized exists)
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/", 1)
        kind, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if kind == "status":
            return self.answer(int(rest), b"status page\n")
        if kind == "redirect":
            left = int(rest.split("/")[0])
            target = urllib.parse.parse_qs(url.query)["to"][0]
            if left > 1:
                target = "/redirect/%d?%s" % (left - 1, urllib.parse.urlencode({"to": target}))
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind in ("endless", "stall", "drip", "header"):
            return self.hostile(kind, rest, urllib.parse.parse_qs(url.query))
        if url.path == "/search/repositories":
            return self.search_page(urllib.parse.parse_qs(url.query)["page"][0])
        if kind not in ("files", "drop", "unsized"):
            return self.site_file(os.path.join(root, "site", url.path.lstrip("/")))
        path = os.path.join(root, rest)
        if not os.path.isfile(path):
            return self.answer(404, b"not found\n")
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        if kind != "unsized":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2] if kind == "drop" else data)

    def hostile(self, kind, rest, query):
        """Answers that never end, stall or bloat; they stop when the client goes."""
        try:
            if kind == "endless":
                self.send_response(int(rest))
                if "to" in query:
                    self.send_header("Location", query["to"][0])
                self.end_headers()
                while True:
                    self.wfile.write(b"x" * 65536)
            if kind == "header":
                size, count = (int(n) for n in rest.split("/"))
                self.send_response(200)
                for i in range(count):
                    self.send_header("X-Big-%d" % i, "a" * size)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")
                return
            self.send_response(200)
            self.send_header("Content-Length", "1000000" if kind == "stall" else "1000")
            self.end_headers()
            if kind == "stall":
                self.wfile.write(b"s" * int(rest))
                self.wfile.flush()
                time.sleep(600)
            for _ in range(1000):
                self.wfile.write(b"d")
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def search_page(self, page):
        base = os.path.join(self.server.root, "api", "page-" + page)
        status = int(read_or(base + ".status", b"200"))
        body = read_or(base + ".json", b'{"items": []}')
        self.send_response(status)
        remaining = read_or(base + ".remaining", None)
        if remaining is not None:
            self.send_header("X-RateLimit-Remaining", remaining.decode().strip())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def site_file(self, path):
        if not os.path.isfile(path):
            return self.answer(404, b"not found\n")
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        if not os.path.exists(path + ".unsized"):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def read_or(path, default):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def main():
    root = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = root
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
