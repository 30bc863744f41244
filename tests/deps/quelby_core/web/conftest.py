"""A small Artifactory-like file store on 127.0.0.1 for the web client and the remote.

Every request needs HTTP basic authentication as ``store.user`` /
``store.key`` (a 401 with a Basic challenge otherwise).  Paths are %-decoded, so a client that does not quote
its paths stores and fetches the wrong files.

- ``GET /artifactory/<repo>/<path>``: the stored bytes, with their length.
- ``PUT /artifactory/<repo>/<path>``: stores the body (sized or chunked); 201.
  With ``sized_only`` set the server reads ``Content-Length`` alone, as some
  stores do: a chunked body is stored empty, still with 201.
- ``GET /artifactory/api/storage/<repo>/<dir>/?list``: the storage listing of
  the files below ``<dir>`` ({"files": [{"uri": "/rel/path", ...}]}), or 404.

Test knobs on the server object: ``files`` (decoded path -> bytes),
``listings`` (decoded listing path without its trailing "/" -> list of uris, replaces the computed
one), ``short`` (path -> announced length: the body is cut there),
``unsized`` (paths sent without a length), ``slow`` (path -> seconds of delay
before answering), ``trickle`` (path -> seconds between the body's bytes, sent
one at a time), ``redirects`` (path -> the Location of a 302 answer, given
before credentials are asked for), ``gzip`` (path -> "asked": compressed when
the client accepts gzip, "always": compressed whatever it asks) and ``seen``
(one (method, raw path, headers) per request).
"""
import base64
import gzip
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import json
import threading
import time
import urllib.request
from urllib.parse import unquote, urlsplit

import pytest

USER, KEY = "alice", "s3cret-Key-42"
_EXPECTED = "Basic " + base64.b64encode(f"{USER}:{KEY}".encode()).decode()
_LIST_PREFIX = "/artifactory/api/storage"


class _StoreHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _authorised(self):
        self.server.seen.append((self.command, self.path, dict(self.headers)))
        if self.headers.get("Authorization") == _EXPECTED:
            return True
        self.close_connection = True
        self._reply(401, b"", {"WWW-Authenticate": 'Basic realm="store"'})
        return False

    def _reply(self, status, body, headers=(), length=None):
        self.send_response(status)
        for name, value in dict(headers).items():
            self.send_header(name, value)
        if length is not False:
            self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        path = unquote(parts.path)
        if path in self.server.redirects:
            self.server.seen.append((self.command, self.path, dict(self.headers)))
            self._reply(302, b"", {"Location": self.server.redirects[path]})
            return
        if not self._authorised():
            return
        time.sleep(self.server.slow.get(path, 0))
        if path.startswith(_LIST_PREFIX + "/") and parts.query == "list":
            self._listing(path)
        elif path in self.server.files:
            body = self.server.files[path]
            compress = self.server.gzip.get(path)
            if compress == "always" or (compress == "asked" and "gzip" in self.headers.get("Accept-Encoding", "")):
                self._reply(200, gzip.compress(body), {"Content-Encoding": "gzip"})
            elif path in self.server.trickle:
                self._trickle(body, self.server.trickle[path])
            elif path in self.server.short:
                self._reply(200, body, length=self.server.short[path])
                self.close_connection = True
            elif path in self.server.unsized:
                self._reply(200, body, length=False)
                self.close_connection = True
            else:
                self._reply(200, body)
        else:
            self._reply(404, b"not found")

    def _trickle(self, body, pause):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.close_connection = True
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(pause)
        except OSError:  # the client gave up
            pass

    def _listing(self, path):
        directory = "/artifactory" + path[len(_LIST_PREFIX):].rstrip("/") + "/"
        uris = self.server.listings.get(path.rstrip("/"))
        if uris is None:
            uris = ["/" + p[len(directory):] for p in sorted(self.server.files) if p.startswith(directory)]
        if not uris:
            self._reply(404, b'{"errors": [{"status": 404}]}')
            return
        files = [{"uri": uri, "size": 1, "folder": False} for uri in uris]
        self._reply(200, json.dumps({"uri": "...", "files": files}).encode(),
                    {"Content-Type": "application/json"})

    def do_PUT(self):
        if not self._authorised():
            return
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked" and not self.server.sized_only:
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                chunk = self.rfile.read(size + 2)[:size]
                if not size:
                    break
                body += chunk
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.files[unquote(urlsplit(self.path).path)] = body
        self._reply(201, b"{}", {"Content-Type": "application/json"})


@pytest.fixture
def store(monkeypatch):
    """A running store; yields the server, whose ``url`` is the service root."""
    for var in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.delenv(var, raising=False)
    # the web client installs its opener process-wide: put the old one back afterwards
    monkeypatch.setattr(urllib.request, "_opener", urllib.request._opener)
    server = ThreadingHTTPServer(("127.0.0.1", 0), _StoreHandler)
    server.files, server.listings, server.short, server.unsized, server.slow = {}, {}, {}, set(), {}
    server.trickle, server.redirects, server.gzip = {}, {}, {}
    server.seen, server.sized_only = [], False
    server.user, server.key = USER, KEY
    server.url = f"http://127.0.0.1:{server.server_port}"
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.01}, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()
    thread.join()
