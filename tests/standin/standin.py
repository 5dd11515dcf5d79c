#!/usr/bin/env python3
"""A stand-in of Orvel's online service and of a school's Canvas site.

It serves HTTPS on loopback addresses, one per origin:

    web      the service's web app          (default 127.0.0.2)
    api      the service's API              (default 127.0.0.3)
    canvas   a school's Canvas LMS site     (default 127.0.0.4)
    foreign  a host that belongs to no one  (default 127.0.0.5)

each on a port chosen by the system, with a certificate from a test CA that
is made at start into the state directory. A plain-HTTP control port on
127.0.0.1 lets tests script replies and read what was received. See
README.md beside this file for the control API.

Python standard library only, plus the openssl command for the certificates.
"""

import argparse
import base64
import http
import http.server
import json
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Iterable, Optional

ORIGIN_NAMES = ("web", "api", "canvas", "foreign")
DEFAULT_HOSTS = {
    "web": "127.0.0.2",
    "api": "127.0.0.3",
    "canvas": "127.0.0.4",
    "foreign": "127.0.0.5",
}
# Waits asked of the control port are bounded so a test cannot hang here.
MAX_WAIT_SECONDS = 60.0


# --------------------------------------------------------------------------
# Certificates


def make_certificates(state_dir: str, hosts: Iterable[str]) -> tuple[str, str, str]:
    """Makes a fresh test CA and a server certificate signed by it.

    Returns the paths of the CA certificate, the server certificate and the
    server key. The keys never leave the state directory.
    """
    ca_key = os.path.join(state_dir, "ca.key")
    ca_pem = os.path.join(state_dir, "ca.pem")
    ca_conf = os.path.join(state_dir, "ca.cnf")
    key = os.path.join(state_dir, "server.key")
    csr = os.path.join(state_dir, "server.csr")
    pem = os.path.join(state_dir, "server.pem")
    ext = os.path.join(state_dir, "server.ext")

    # A private configuration, so that the system's openssl.cnf adds nothing.
    with open(ca_conf, "w") as f:
        f.write(
            "[req]\nprompt = no\ndistinguished_name = dn\nx509_extensions = v3_ca\n"
            "[dn]\nCN = Orvel stand-in test CA\n"
            "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
            "keyUsage = critical,keyCertSign,cRLSign\n"
            "subjectKeyIdentifier = hash\n"
        )
    sans = ",".join([f"IP:{h}" for h in hosts] + ["DNS:localhost"])
    with open(ext, "w") as f:
        f.write(
            "basicConstraints = critical,CA:FALSE\n"
            "keyUsage = critical,digitalSignature\n"
            "extendedKeyUsage = serverAuth\n"
            f"subjectAltName = {sans}\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid,issuer\n"
        )
    # A fresh serial each run: clients that remember certificates by issuer
    # and serial never confuse two runs.
    serial = "0x" + secrets.token_hex(8)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(
        ["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
    )
    run("req", "-x509", *ec, "-config", ca_conf, "-keyout", ca_key, "-out", ca_pem,
        "-days", "7", "-set_serial", serial)
    run("req", *ec, "-config", ca_conf, "-subj", f"/CN={next(iter(hosts))}",
        "-keyout", key, "-out", csr)
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-set_serial", serial,
        "-days", "7", "-extfile", ext, "-out", pem)
    os.chmod(ca_key, 0o600)
    os.chmod(key, 0o600)
    return ca_pem, pem, key


# --------------------------------------------------------------------------
# Requests, replies and the routes table


@dataclass
class Request:
    origin: str            # "web", "api", "canvas" or "foreign"
    method: str
    target: str            # path with query, as sent
    path: str              # path without query
    query: dict            # name -> last value
    headers: list          # [name, value] pairs in the order received
    body: bytes
    standin: "Standin"

    def header(self, name: str) -> Optional[str]:
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return None

    def describe(self) -> dict:
        """The request as JSON: what GET /requests and the echo route give."""
        record = {
            "origin": self.origin,
            "url": self.standin.origins[self.origin] + self.target,
            "method": self.method,
            "path": self.target,
            "headers": self.headers,
            "bodyBase64": base64.b64encode(self.body).decode("ascii"),
        }
        try:
            record["bodyText"] = self.body.decode("utf-8")
        except UnicodeDecodeError:
            pass
        return record


@dataclass
class Reply:
    status: int = 200
    headers: list = field(default_factory=list)   # [name, value] pairs
    body: bytes = b""
    # When set, the body is produced by this generator instead of `body`;
    # `length` bytes in all (sent as Content-Length).
    stream: Optional[Callable[[], Iterable[bytes]]] = None
    length: int = 0
    delay: float = 0.0
    close: bool = False    # drop the connection without any answer

    def has_header(self, name: str) -> bool:
        return any(k.lower() == name.lower() for k, _ in self.headers)


def html_reply(title: str, body_html: str, status: int = 200) -> Reply:
    page = (
        "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
        f"<title>{title}</title></head>\n<body>\n{body_html}\n</body></html>\n"
    )
    return Reply(status, [["Content-Type", "text/html; charset=utf-8"]], page.encode())


def json_reply(value, status: int = 200) -> Reply:
    return Reply(status, [["Content-Type", "application/json"]], json.dumps(value).encode())


@dataclass
class Route:
    method: str            # "*" for any method
    path: str
    prefix: bool
    handler: Callable[[Request], Reply]

    def matches(self, request: Request) -> bool:
        method = "GET" if request.method == "HEAD" else request.method
        if self.method != "*" and self.method != method:
            return False
        if self.prefix:
            return request.path.startswith(self.path)
        return request.path == self.path


# The built-in answers of each origin, tried after the scripted replies.
# Adding a route is one decorated function:
#
#   @route("api", "GET", "/university/api/v1/user/config")
#   def user_config(request):
#       return json_reply({"onboardingData": {"educationLevel": "college"}})
ROUTES: dict[str, list[Route]] = {name: [] for name in ORIGIN_NAMES}


def route(origins, method: str, path: str, prefix: bool = False):
    names = ORIGIN_NAMES if origins == "*" else ([origins] if isinstance(origins, str) else origins)

    def add(handler):
        for name in names:
            ROUTES[name].append(Route(method, path, prefix, handler))
        return handler

    return add


@route("canvas", "GET", "/")
def canvas_login(request: Request) -> Reply:
    return html_reply(
        "Log In to Canvas",
        "<h1>Canvas (stand-in)</h1>\n"
        "<form method=\"post\" action=\"/login/canvas\">\n"
        "<label>Email <input name=\"pseudonym_session[unique_id]\" type=\"text\"></label>\n"
        "<label>Password <input name=\"pseudonym_session[password]\" type=\"password\"></label>\n"
        "<button type=\"submit\">Log In</button>\n</form>",
    )


@route("*", "*", "/echo", prefix=True)
def echo(request: Request) -> Reply:
    return json_reply(request.describe())


PATTERN = bytes(range(256)) * 256  # 64 KiB


@route("*", "GET", "/bytes/", prefix=True)
def byte_stream(request: Request) -> Reply:
    """GET /bytes/<n>[?chunk=<size>&pause=<seconds>]: n bytes made on the fly."""
    try:
        total = int(request.path[len("/bytes/"):])
        chunk = int(request.query.get("chunk", len(PATTERN)))
        pause = float(request.query.get("pause", 0))
        if total < 0 or chunk <= 0 or pause < 0:
            raise ValueError
    except ValueError:
        return json_reply({"error": "Use /bytes/<n>?chunk=<size>&pause=<seconds>."}, 400)
    chunk = min(chunk, len(PATTERN))

    def pieces():
        left = total
        while left > 0:
            n = min(left, chunk)
            yield PATTERN[:n]
            left -= n
            if pause and left > 0:
                time.sleep(pause)

    return Reply(200, [["Content-Type", "application/octet-stream"]], stream=pieces, length=total)


# The service's sign-in routes live in a module of their own.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signin_routes  # noqa: E402

signin_routes.register(route, json_reply, html_reply, Reply)
import webapp_routes  # noqa: E402

webapp_routes.register(route, json_reply, html_reply, Reply)
import context_routes  # noqa: E402

context_routes.register(route, json_reply, html_reply, Reply)

import computer_routes  # noqa: E402

computer_routes.register(route, json_reply, html_reply, Reply)

import download_routes  # noqa: E402

download_routes.register(route, json_reply, html_reply, Reply)

import updates_routes  # noqa: E402

updates_routes.register(route, json_reply, html_reply, Reply)


def fallback(request: Request) -> Reply:
    if request.origin == "api":
        return json_reply({"error": "Not found", "path": request.path}, 404)
    return html_reply("Not found", f"<h1>Not found</h1><p>{request.origin}</p>", 404)


# --------------------------------------------------------------------------
# Scripted replies


class ScriptError(ValueError):
    pass


def _header_pairs(value, what: str) -> list:
    if value is None:
        return []
    if isinstance(value, dict):
        items = list(value.items())
    elif isinstance(value, list) and all(isinstance(p, list) and len(p) == 2 for p in value):
        items = [tuple(p) for p in value]
    else:
        raise ScriptError(f"{what} must be an object or a list of [name, value] pairs.")
    return [[str(k), v if isinstance(v, str) else json.dumps(v)] for k, v in items]


@dataclass
class Script:
    id: int
    origin: str = "*"
    method: str = "*"
    path: Optional[str] = None     # None: every path (a catch-all)
    prefix: bool = False
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    content_type: Optional[str] = None
    set_cookies: list = field(default_factory=list)
    redirect: list = field(default_factory=list)   # hops still to go
    delay: float = 0.0
    close: bool = False
    times: Optional[int] = None
    chained: bool = False          # a later hop of a redirect chain
    source: dict = field(default_factory=dict)

    @staticmethod
    def parse(sid: int, entry: dict) -> "Script":
        if not isinstance(entry, dict):
            raise ScriptError("A script must be a JSON object.")
        known = {"origin", "method", "path", "match", "status", "headers", "body", "bodyBase64",
                 "json", "setCookies", "redirect", "delay", "close", "times"}
        unknown = sorted(set(entry) - known)
        if unknown:
            raise ScriptError(f"Unknown script member {unknown[0]!r}.")
        s = Script(sid, source=entry)
        s.origin = entry.get("origin", "*")
        if s.origin != "*" and s.origin not in ORIGIN_NAMES:
            raise ScriptError(f"Unknown origin {s.origin!r}.")
        s.method = str(entry.get("method", "*")).upper()
        s.path = entry.get("path")
        if s.path is not None and (not isinstance(s.path, str) or not s.path.startswith("/")):
            raise ScriptError("path must be text beginning with /.")
        match = entry.get("match", "exact")
        if match not in ("exact", "prefix"):
            raise ScriptError("match must be \"exact\" or \"prefix\".")
        s.prefix = match == "prefix"
        s.status = int(entry.get("status", 200))
        if not 100 <= s.status <= 999:
            raise ScriptError("status must be a three-digit code.")
        s.headers = _header_pairs(entry.get("headers"), "headers")
        bodies = [k for k in ("body", "bodyBase64", "json") if k in entry]
        if len(bodies) > 1:
            raise ScriptError("Give only one of body, bodyBase64 and json.")
        if "body" in entry:
            s.body = str(entry["body"]).encode("utf-8")
            s.content_type = "text/plain; charset=utf-8"
        elif "bodyBase64" in entry:
            s.body = base64.b64decode(entry["bodyBase64"], validate=True)
            s.content_type = "application/octet-stream"
        elif "json" in entry:
            s.body = json.dumps(entry["json"]).encode("utf-8")
            s.content_type = "application/json"
        cookies = entry.get("setCookies", [])
        if not isinstance(cookies, list) or not all(isinstance(c, str) for c in cookies):
            raise ScriptError("setCookies must be a list of texts.")
        s.set_cookies = cookies
        hops = entry.get("redirect", [])
        if not isinstance(hops, list):
            raise ScriptError("redirect must be a list of hops.")
        s.redirect = [Script._hop(h) for h in hops]
        s.delay = float(entry.get("delay", 0))
        s.close = bool(entry.get("close", False))
        times = entry.get("times")
        s.times = None if times is None else int(times)
        if s.times is not None and s.times < 1:
            raise ScriptError("times must be at least 1.")
        return s

    @staticmethod
    def _hop(hop) -> dict:
        if isinstance(hop, str):
            hop = {"location": hop}
        if not isinstance(hop, dict) or not isinstance(hop.get("location"), str):
            raise ScriptError("A redirect hop is a location or an object with \"location\".")
        status = int(hop.get("status", 302))
        if not 300 <= status <= 399:
            raise ScriptError("A redirect hop's status must be 3xx.")
        cookies = hop.get("setCookies", [])
        if not isinstance(cookies, list) or not all(isinstance(c, str) for c in cookies):
            raise ScriptError("setCookies must be a list of texts.")
        return {
            "location": hop["location"],
            "status": status,
            "headers": _header_pairs(hop.get("headers"), "A hop's headers"),
            "setCookies": cookies,
        }

    def rank(self) -> tuple:
        """Lower ranks are tried first; equal ranks in the order added."""
        if self.chained:
            return (0, 0)
        if self.path is None:
            return (3, 0)
        if self.prefix:
            return (2, -len(self.path))
        return (1, 0)

    def matches(self, request: Request) -> bool:
        if self.origin != "*" and self.origin != request.origin:
            return False
        if self.method != "*" and self.method != request.method:
            return False
        if self.path is None:
            return True
        # A scripted path with a query is compared with the whole target.
        subject = request.target if "?" in self.path else request.path
        return subject.startswith(self.path) if self.prefix else subject == self.path

    def describe(self) -> dict:
        left = {"id": self.id, "times": self.times}
        if self.chained:
            left.update(origin=self.origin, path=self.path, chained=True)
        else:
            left.update(self.source)
        return left


# --------------------------------------------------------------------------
# The shared state: scripts and received requests


class Standin:
    def __init__(self, origins: dict, hosts: dict, ca_file: str, cert_file: str):
        self.origins = origins        # name -> "https://host:port"
        self.hosts = hosts            # name -> host
        self.ca_file = ca_file
        self.cert_file = cert_file
        self.lock = threading.Condition()
        self.scripts: list[Script] = []
        self.records: list[dict] = []
        self.next_script = 1
        self.next_record = 1

    # Scripts -------------------------------------------------------------

    def add_scripts(self, specs: list) -> list[int]:
        with self.lock:
            parsed = []
            for entry in specs:
                parsed.append(Script.parse(self.next_script + len(parsed), entry))
            self.next_script += len(parsed)
            self.scripts.extend(parsed)
            return [s.id for s in parsed]

    def remove_script(self, sid: int) -> bool:
        with self.lock:
            before = len(self.scripts)
            self.scripts = [s for s in self.scripts if s.id != sid]
            return len(self.scripts) != before

    def take_script(self, request: Request) -> Optional[Script]:
        """The script that answers `request`, with one use taken from it."""
        with self.lock:
            ordered = sorted(enumerate(self.scripts), key=lambda p: (p[1].rank(), p[0]))
            for _, script in ordered:
                if script.matches(request):
                    if script.times is not None:
                        script.times -= 1
                        if script.times == 0:
                            self.scripts.remove(script)
                    return script
            return None

    def reply_for_script(self, script: Script, request: Request) -> Reply:
        if script.redirect:
            hop, rest = script.redirect[0], script.redirect[1:]
            location = hop["location"]
            if location.startswith("/"):
                location = self.origins[request.origin] + location
            self._chain(script, location, rest)
            headers = [["Location", location]] + hop["headers"]
            headers += [["Set-Cookie", c] for c in hop["setCookies"]]
            return Reply(hop["status"], headers, b"")
        headers = list(script.headers)
        if script.content_type and not any(k.lower() == "content-type" for k, _ in headers):
            headers.insert(0, ["Content-Type", script.content_type])
        headers += [["Set-Cookie", c] for c in script.set_cookies]
        return Reply(script.status, headers, script.body, delay=script.delay, close=script.close)

    def _chain(self, script: Script, location: str, rest: list):
        """Arms the next hop of a redirect chain when it lands on one of ours."""
        url = urllib.parse.urlsplit(location)
        netloc = f"{url.scheme}://{url.netloc}"
        names = [n for n, o in self.origins.items() if o == netloc]
        if not names:
            return
        target = (url.path or "/") + (f"?{url.query}" if url.query else "")
        with self.lock:
            # The hop keeps the chain's id: records name the script the test
            # added, and removing that script removes its armed hops too.
            nxt = Script(script.id, origin=names[0], path=target, status=script.status,
                         headers=script.headers, body=script.body,
                         content_type=script.content_type, set_cookies=script.set_cookies,
                         redirect=rest, delay=script.delay, close=script.close,
                         times=1, chained=True)
            self.scripts.append(nxt)

    # Records -------------------------------------------------------------

    def record(self, request: Request, script: Optional[Script]) -> dict:
        entry = request.describe()
        entry["script"] = script.id if script else None
        entry["time"] = time.time()
        with self.lock:
            entry["id"] = self.next_record
            self.next_record += 1
            self.records.append(entry)
            self.lock.notify_all()
        return entry

    def find_records(self, query: dict) -> list[dict]:
        def wanted(r):
            if "origin" in query and r["origin"] != query["origin"]:
                return False
            if "method" in query and r["method"] != query["method"].upper():
                return False
            if "path" in query:
                p = query["path"]
                subject = r["path"] if "?" in p else r["path"].split("?", 1)[0]
                if subject != p:
                    return False
            if "prefix" in query and not r["path"].startswith(query["prefix"]):
                return False
            if "since" in query and r["id"] <= int(query["since"]):
                return False
            return True

        count = int(query.get("count", 1))
        wait = min(float(query.get("wait", 0)), MAX_WAIT_SECONDS)
        deadline = time.monotonic() + wait
        with self.lock:
            while True:
                found = [r for r in self.records if wanted(r)]
                left = deadline - time.monotonic()
                if len(found) >= count or left <= 0:
                    return found
                self.lock.wait(left)

    def reset(self):
        with self.lock:
            self.scripts.clear()
            self.records.clear()


# --------------------------------------------------------------------------
# HTTPS origins


class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvelStandin/1"
    # Idle keep-alive connections are dropped after this many seconds.
    timeout = 60
    # Small answers go out at once instead of waiting for the client's ACK.
    disable_nagle_algorithm = True

    def __getattr__(self, name):
        # Every method, including unusual ones, goes to one dispatcher.
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    def log_message(self, fmt, *args):
        sys.stderr.write(f"[standin {self.server.origin_name}] {fmt % args}\n")

    def read_body(self) -> bytes:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def dispatch(self):
        standin: Standin = self.server.standin
        split = urllib.parse.urlsplit(self.path)
        request = Request(
            origin=self.server.origin_name,
            method=self.command,
            target=self.path,
            path=split.path or "/",
            query=dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True)),
            headers=[[k, v] for k, v in self.headers.items()],
            body=self.read_body(),
            standin=standin,
        )
        script = standin.take_script(request)
        standin.record(request, script)
        if script:
            reply = standin.reply_for_script(script, request)
        else:
            handler = next((r.handler for r in ROUTES[request.origin] if r.matches(request)),
                           fallback)
            reply = handler(request)
        self.send(reply)

    def send(self, reply: Reply):
        if reply.delay > 0:
            time.sleep(reply.delay)
        if reply.close:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        try:
            phrase = http.HTTPStatus(reply.status).phrase
        except ValueError:
            phrase = "Status"
        length = reply.length if reply.stream else len(reply.body)
        lines = [f"HTTP/1.1 {reply.status} {phrase}",
                 f"Date: {self.date_time_string()}",
                 f"Server: {self.server_version}"]
        # Values go out as UTF-8 bytes, so that tests can send what a client
        # must reject or leave out (non-ASCII header values).
        lines += [f"{k}: {v}" for k, v in reply.headers]
        no_body = self.command == "HEAD" or reply.status in (204, 304) or reply.status < 200
        if (not no_body or self.command == "HEAD") and not reply.has_header("Content-Length"):
            lines.append(f"Content-Length: {length}")
        if self.close_connection:
            lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")
        self.log_request(reply.status, length)
        try:
            if no_body:
                self.wfile.write(head)
            elif reply.stream:
                self.wfile.write(head)
                for piece in reply.stream():
                    self.wfile.write(piece)
            else:
                self.wfile.write(head + reply.body)
            self.wfile.flush()
        except OSError:
            # The client went away mid-answer; nothing more to say to it.
            self.close_connection = True


class OriginServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, name: str, host: str, port: int, context: ssl.SSLContext):
        self.origin_name = name
        self.context = context
        self.standin: Optional[Standin] = None
        super().__init__((host, port), OriginHandler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens on the connection's own thread, so a slow
        # or failing client never holds up the others.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        tls.settimeout(None)
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # Clients that reject the certificate or hang up are expected in tests.
        kind = sys.exc_info()[0]
        if kind and issubclass(kind, OSError):
            return
        super().handle_error(request, client_address)


# --------------------------------------------------------------------------
# Control port (plain HTTP on loopback)


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        sys.stderr.write(f"[standin control] {fmt % args}\n")

    def answer(self, status: int, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        if value is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        text = self.rfile.read(length) if length else b""
        return json.loads(text or b"null")

    def do_GET(self):
        standin: Standin = self.server.standin
        split = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(split.query))
        if split.path == "/":
            return self.answer(200, self.server.info)
        if split.path == "/requests":
            try:
                return self.answer(200, standin.find_records(query))
            except ValueError as error:
                return self.answer(400, {"error": str(error)})
        if split.path == "/scripts":
            with standin.lock:
                return self.answer(200, [s.describe() for s in standin.scripts])
        self.answer(404, {"error": "Not found"})

    def do_POST(self):
        standin: Standin = self.server.standin
        try:
            value = self.body_json()
        except ValueError:
            return self.answer(400, {"error": "The body is not JSON."})
        if self.path == "/scripts":
            specs = value if isinstance(value, list) else [value]
            try:
                return self.answer(200, {"ids": standin.add_scripts(specs)})
            except (ScriptError, ValueError, TypeError) as error:
                return self.answer(400, {"error": str(error)})
        if self.path == "/reset":
            standin.reset()
            return self.answer(204)
        self.answer(404, {"error": "Not found"})

    def do_DELETE(self):
        standin: Standin = self.server.standin
        if self.path.startswith("/scripts/"):
            try:
                sid = int(self.path[len("/scripts/"):])
            except ValueError:
                return self.answer(400, {"error": "Not a script id."})
            return self.answer(204 if standin.remove_script(sid) else 404)
        self.answer(404, {"error": "Not found"})


class ControlServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


# --------------------------------------------------------------------------
# Start-up


def write_atomically(path: str, text: str):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".ready-")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(temp, path)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Stand-in service over HTTPS on loopback.")
    parser.add_argument("--state-dir", required=True, help="folder for the CA, keys and logs")
    parser.add_argument("--ready-file", help="where to write the ready document (JSON)")
    for name in ORIGIN_NAMES:
        parser.add_argument(f"--{name}-host", default=DEFAULT_HOSTS[name])
        parser.add_argument(f"--{name}-port", type=int, default=0)
    parser.add_argument("--control-host", default="127.0.0.1")
    parser.add_argument("--control-port", type=int, default=0)
    args = parser.parse_args(argv)

    # Signals are taken by the main thread alone (sigwait below); the server
    # threads inherit the mask.
    stop_signals = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    state_dir = os.path.abspath(args.state_dir)
    os.makedirs(state_dir, exist_ok=True)
    hosts = {name: getattr(args, f"{name}_host") for name in ORIGIN_NAMES}
    try:
        ca_file, cert_file, key_file = make_certificates(state_dir, list(dict.fromkeys(hosts.values())))
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", b"") or b""
        sys.stderr.write(f"standin: could not make certificates: {error} {detail.decode(errors='replace')}\n")
        return 1

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    context.set_alpn_protocols(["http/1.1"])
    # No session tickets: a client's TLS library may resume a session for the
    # same address without checking the certificate again, which would let a
    # client that does not trust the test CA through on a later connection.
    context.num_tickets = 0
    context.options |= ssl.OP_NO_TICKET

    servers = {}
    for name in ORIGIN_NAMES:
        servers[name] = OriginServer(name, hosts[name], getattr(args, f"{name}_port"), context)
    origins = {name: f"https://{hosts[name]}:{s.server_address[1]}" for name, s in servers.items()}
    standin = Standin(origins, hosts, ca_file, cert_file)
    for server in servers.values():
        server.standin = standin
    control = ControlServer((args.control_host, args.control_port), ControlHandler)
    control.standin = standin

    info = {
        "pid": os.getpid(),
        "origins": origins,
        "hosts": hosts,
        "control": f"http://{args.control_host}:{control.server_address[1]}",
        "caFile": ca_file,
        "certFile": cert_file,
        "stateDir": state_dir,
        "env": {
            "ORVEL_WEB_ORIGIN": origins["web"],
            "ORVEL_API_ORIGIN": origins["api"],
            "ORVEL_WEB_HOSTS": hosts["web"],
            "ORVEL_CANVAS_HOST": hosts["canvas"],
            "ORVEL_TRUSTED_CA": ca_file,
        },
    }
    control.info = info

    threads = [threading.Thread(target=s.serve_forever, daemon=True)
               for s in [*servers.values(), control]]
    for thread in threads:
        thread.start()

    line = json.dumps(info)
    if args.ready_file:
        write_atomically(args.ready_file, line + "\n")
    print(line, flush=True)

    signal.sigwait(stop_signals)
    # Nothing is kept, so there is nothing to wind down: leave at once rather
    # than wait for each server loop and open connection to notice.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
