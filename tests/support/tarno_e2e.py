"""Support for TARNO's end-to-end tests.

Each test runs the built executable from a throw-away program folder, feeds it answers on standard
input and compares the status lines it prints. Web endpoints are served from 127.0.0.1 over HTTPS
with certificates signed by an authority made for the test run; archives and stand-in programs are
built by the tests themselves.

When TARNO_EXE names a Windows executable (".exe"), the tests run it under Wine (WINE is true):
through a batch file written per run that points the user's folders at the test's, with the
prefix and the server that scripts/windows/test.sh started (WINEPREFIX). The program then sees
and prints a test's folders as "Z:\\..." paths: compare through native().
"""

import atexit
import dataclasses
import difflib
import http.server
import io
import json
import os
import pathlib
import re
import secrets
import shlex
import shutil
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
import zipfile

DEFAULT_EXE = pathlib.Path(__file__).resolve().parents[2] / "build" / "tarno"
WINE = os.environ.get("TARNO_EXE", "").lower().endswith(".exe")
WINE_LOADER = "/usr/lib/wine/wine64"
ENDPOINT_VARIABLES = ("TARNO_GITHUB_RELEASES_API", "TARNO_QUAYHOLD_DOWNLOAD", "TARNO_SKELDER_DOWNLOAD")
# Nothing listens on the discard port of the loopback address, so a request there fails at once.
UNREACHABLE = "https://127.0.0.1:9/unreachable"
# libcurl honours these; a proxy set on the test machine must not see (or swallow) our requests.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")

ESC = "\x1b"
RULE = "\u2500" * 60


def header(title):
    return [ESC + "[96m" + RULE, ESC + "[1m" + ESC + "[96m  " + title + ESC + "[0m",
            ESC + "[96m" + RULE + ESC + "[0m"]


def heading(title):
    return ["", ESC + "[1m" + ESC + "[93m" + title + ESC + "[0m"]


def info(message):
    return ESC + "[96m  " + message + ESC + "[0m"


def ok(message):
    return ESC + "[92m  OK    : " + message + ESC + "[0m"


def error(message):
    return ESC + "[91m  ERROR : " + message + ESC + "[0m"


def warning(message):
    return ESC + "[93m  WARN  : " + message + ESC + "[0m"


def block(pairs):
    """Lines of a key/value block; `pairs` is an ordered list of (key, value), list values allowed."""
    pairs = list(pairs.items() if isinstance(pairs, dict) else pairs)
    if not pairs:
        return ["  (none)"]
    width = max(len(key) for key, _ in pairs)
    return ["  " + key.ljust(width) + " : " + _block_value(value) for key, value in pairs]


def _block_value(value):
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join("'" + str(item) + "'" for item in value) + "]"
    return str(value)


def flatten(*parts):
    """One flat list of lines from strings and lists of lines (as header() and block() return)."""
    lines = []
    for part in parts:
        if isinstance(part, str):
            lines.append(part)
        else:
            lines.extend(flatten(*part))
    return lines


def after_prompt(prompt, lines):
    """The lines as printed after `prompt`: a prompt has no line end, so it opens the first line."""
    lines = flatten(lines)
    return [prompt + lines[0]] + lines[1:]


def strip_ansi(text):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def visible(line):
    """The line with control characters spelled out, for failure messages."""
    return line.replace("\x1b", "\\e").replace("\r", "\\r").replace("\t", "\\t")


_OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""


@dataclasses.dataclass(frozen=True)
class Authority:
    """A root certificate and a server certificate it signed for 127.0.0.1 and localhost."""
    ca_cert: pathlib.Path
    ca_key: pathlib.Path
    server_cert: pathlib.Path
    server_key: pathlib.Path

    @property
    def ca_pem(self):
        return self.ca_cert.read_bytes()


_authorities = {}
_authority_lock = threading.Lock()
_authority_root = []


def _openssl(folder, *args):
    done = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("openssl " + " ".join(args) + " failed:\n" + done.stderr)


def _authority(name):
    with _authority_lock:
        if name not in _authorities:
            if not _authority_root:
                _authority_root.append(pathlib.Path(tempfile.mkdtemp(prefix="tarno-e2e-ca-")))
                atexit.register(shutil.rmtree, _authority_root[0], True)
            folder = _authority_root[0] / name
            folder.mkdir()
            (folder / "openssl.cnf").write_text(_OPENSSL_CONFIG)
            key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
            if WINE:
                # Wine's crypt32 rejects an ECDSA signature whose r or s is shorter than the
                # curve's 32 bytes (about one chain in 60): RSA signatures there.
                key = ["-newkey", "rsa:2048", "-nodes"]
            _openssl(folder, "req", "-x509", "-config", "openssl.cnf", "-extensions", "ca_ext",
                     *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
                     "-subj", "/O=TARNO tests/CN=" + name + " root")
            _openssl(folder, "req", "-new", "-config", "openssl.cnf", *key,
                     "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
            _openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
                     "-CAkey", "ca.key", "-set_serial", "0x" + secrets.token_hex(8), "-days", "825",
                     "-extfile", "openssl.cnf", "-extensions", "server_ext", "-out", "server.pem")
            _authorities[name] = Authority(folder / "ca.pem", folder / "ca.key",
                                           folder / "server.pem", folder / "server.key")
        return _authorities[name]


def test_ca():
    """The authority the program folder trusts by default (made once per test process)."""
    return _authority("test")


def foreign_ca():
    """An unrelated authority: its server certificate must not verify against test_ca()."""
    return _authority("foreign")


test_ca.__test__ = foreign_ca.__test__ = False  # pytest would collect them by their names


@dataclasses.dataclass
class Request:
    method: str
    path: str  # the request target as sent, query included
    headers: object  # http.client.HTTPMessage: request.headers["user-agent"] ignores case
    body: bytes


@dataclasses.dataclass
class _Route:
    status: int = 200
    headers: list = dataclasses.field(default_factory=list)
    body: bytes = b""
    framing: str = "length"
    handler: object = None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    chunk_size = 4096

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        owner = self.server.owner
        owner._record(Request(self.command, self.path, self.headers, self.body))
        route = owner._find(self.path)
        if route.handler is not None:
            route.handler(self)
            return
        self.send_response(route.status)
        for name, value in route.headers:
            self.send_header(name, value)
        if route.framing == "length":
            self.send_header("Content-Length", str(len(route.body)))
        elif route.framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if route.framing == "chunked":
            for start in range(0, len(route.body), self.chunk_size):
                part = route.body[start:start + self.chunk_size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(route.body)

    do_GET = do_POST = do_PUT = do_DELETE = _serve


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, owner, context):
        self.owner, self.context = owner, context
        super().__init__(("127.0.0.1", 0), _Handler)

    def get_request(self):
        # A reply's headers and body leave as separate segments: without TCP_NODELAY the body
        # waits for the client's delayed acknowledgement (40 ms a request on Linux).
        connection, address = super().get_request()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return connection, address

    def finish_request(self, request, client_address):
        # The handshake runs here, in the connection's own thread, so a client that stalls or
        # rejects the certificate never holds up the others.
        request.settimeout(10)
        if self.context is None:
            return super().finish_request(request, client_address)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except OSError as e:
            self.owner._note(self.owner.handshake_errors, e)
            return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.unwrap()  # close_notify, so close-delimited bodies end cleanly
            except OSError:
                pass
            request.close()

    def handle_error(self, request, client_address):
        self.owner._note(self.owner.errors, sys.exc_info()[1])


class HttpsServer:
    """A threaded HTTPS server on 127.0.0.1; use as a context manager or call start() and stop().

    Unknown paths get 404. Every request is recorded in `requests`, TLS handshakes that failed in
    `handshake_errors`, exceptions raised while serving in `errors`."""
    scheme = "https"

    def __init__(self, authority=None):
        self.authority = authority  # None: test_ca()
        self.handshake_errors, self.errors = [], []
        self._routes, self._requests = {}, []
        self._lock = threading.Lock()
        self._server = self._thread = None

    def _context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        authority = self.authority or test_ca()
        context.load_cert_chain(authority.server_cert, authority.server_key)
        return context

    def start(self):
        self._server = _Server(self, self._context())
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def host(self):
        # Wine's TLS does not verify certificates for IP-address names: use the host name there.
        return "localhost" if WINE else "127.0.0.1"

    def url(self, path="/"):
        return self.scheme + "://" + self.host + ":" + str(self.port) + path

    def route(self, path, body=b"", status=200, headers=None, framing="length", handler=None):
        """Serve `body` at `path` (query included, or the path alone to match any query).

        framing: "length" sends Content-Length, "chunked" a chunked body, "close" neither and
        ends the connection after the body. handler(request_handler), if given, writes the whole
        response itself (status, headers, body; the request body is in request_handler.body)."""
        if framing not in ("length", "chunked", "close"):
            raise ValueError("unknown framing: " + framing)
        headers = list((headers or {}).items() if isinstance(headers, dict) else headers or [])
        if not any(name.lower() == "content-type" for name, _ in headers):
            headers.append(("Content-Type", "application/octet-stream"))
        body = body.encode() if isinstance(body, str) else bytes(body)
        with self._lock:
            self._routes[path] = _Route(status, headers, body, framing, handler)

    def route_json(self, path, obj, status=200, headers=None):
        headers = dict(headers or {}, **{"Content-Type": "application/json"})
        self.route(path, json.dumps(obj).encode(), status, headers)

    def redirect(self, path, location, status=302):
        self.route(path, b"", status, {"Location": location, "Content-Type": "text/plain"})

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def requests_to(self, path):
        return [r for r in self.requests if r.path == path or r.path.split("?")[0] == path]

    def _record(self, request):
        self._note(self._requests, request)

    def _note(self, target, item):
        with self._lock:
            target.append(item)

    def _find(self, target):
        with self._lock:
            route = self._routes.get(target) or self._routes.get(target.split("?")[0])
        return route or _Route(404, [("Content-Type", "text/plain")], b"not found")


class HttpServer(HttpsServer):
    """The same server over plain HTTP, for what must be refused before anything is sent."""
    scheme = "http"

    def _context(self):
        return None


ZIP_TIME = (2024, 5, 17, 12, 30, 0)


def symlink(name, target):
    """A make_zip() entry for a symbolic link `name` pointing at `target`."""
    entry = zipfile.ZipInfo(name, ZIP_TIME)
    entry.create_system = 3
    entry.external_attr = (stat.S_IFLNK | 0o777) << 16
    return entry, target


def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """ZIP bytes holding `entries` in order: (name, bytes or str) pairs; a name ending in "/" is a
    folder (give b""). Names are stored as given ("../x", "C:\\x", "/abs"); a ZipInfo in place
    of the name, as symlink() makes, gives full control. Duplicate names are kept."""
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns about duplicate names
        with zipfile.ZipFile(buffer, "w") as archive:
            for name, data in entries:
                entry = name
                if not isinstance(entry, zipfile.ZipInfo):
                    entry = zipfile.ZipInfo(name, ZIP_TIME)
                    entry.create_system = 3
                    folder = name.endswith("/")
                    entry.external_attr = ((stat.S_IFDIR | 0o755) << 16 | 0x10 if folder
                                           else (stat.S_IFREG | 0o644) << 16)
                    entry.compress_type = zipfile.ZIP_STORED if folder else compression
                archive.writestr(entry, data.encode() if isinstance(data, str) else data)
    return buffer.getvalue()


def write_file(path, data):
    """Write bytes, or str as UTF-8 exactly as given (no line-end translation); parents created."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


def declare_sizes(data, size, indexes=None):
    """ZIP bytes whose entries (those at `indexes`, all when None) declare the uncompressed size
    `size` in their local and central headers; the data stays as it is."""
    data = bytearray(data)
    central = data.find(b"PK\x01\x02")
    index = 0
    while central >= 0:
        if indexes is None or index in indexes:
            struct.pack_into("<I", data, central + 24, size)
            local = struct.unpack_from("<I", data, central + 42)[0]
            struct.pack_into("<I", data, local + 22, size)
        central = data.find(b"PK\x01\x02", central + 1)
        index += 1
    return bytes(data)


def damage(data, marker):
    """ZIP bytes with the byte after the first `marker` in them changed (a CRC error in a stored
    entry that holds the marker)."""
    data = bytearray(data)
    at = data.index(marker) + len(marker)
    data[at] ^= 0x5A
    return bytes(data)


def snapshot(folder, record=False):
    """Every entry below `folder`: relative "/"-joined path to its bytes, None for folders and
    the target for links. The install record's folder ".tarno" is left out unless `record`."""
    top = pathlib.Path(folder)
    found = {}
    for base, folders, files in os.walk(top):
        if not record:
            folders[:] = [name for name in folders if name != ".tarno"]
        for name in folders + files:
            path = pathlib.Path(base) / name
            rel = path.relative_to(top).as_posix()
            if path.is_symlink():
                found[rel] = "-> " + os.readlink(path)
            elif path.is_dir():
                found[rel] = None
            else:
                found[rel] = path.read_bytes()
    return found


def write_zip(path, entries, **options):
    return write_file(path, make_zip(entries, **options))



WINESERVER = os.path.join(os.path.dirname(WINE_LOADER), "wineserver")
_QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def own_wine_prefix():
    """Under Wine, gives the calling test module a Wine prefix of its own until the module's
    tests are done, so that what its tests write to the registry no other test ever sees. Call
    it from setUpModule; on Linux it does nothing."""
    if not WINE:
        return
    prefix = tempfile.mkdtemp(prefix="tarno-e2e-wine-prefix-")
    unittest.addModuleCleanup(_remove_prefix, prefix, os.environ["WINEPREFIX"])
    os.environ["WINEPREFIX"] = prefix
    # Started without any stream of ours, as the common prefix is: a server holding the
    # test's pipes would keep ctest waiting.
    subprocess.run([WINESERVER, "-p"], check=True, **_QUIET)
    subprocess.run([WINE_LOADER, "wineboot", "-i"], check=True, timeout=300, **_QUIET)


def _remove_prefix(prefix, common):
    subprocess.run([WINESERVER, "-k"], **_QUIET)
    os.environ["WINEPREFIX"] = common
    shutil.rmtree(prefix, ignore_errors=True)


def reg(*args):
    """Runs Wine's "reg" with the arguments in the current prefix; gives its exit status."""
    done = subprocess.run([WINE_LOADER, "reg", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)
    return done.returncode


def short_name(path):
    """The 8.3 alias that Wine gives an existing file or folder (GetShortPathNameW), through the
    test program that TARNO_SHORT_NAME names."""
    done = subprocess.run([WINE_LOADER, os.environ["TARNO_SHORT_NAME"], native(path)],
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0:
        raise AssertionError("no short name for " + str(path) + ": " + repr(done))
    return done.stdout.decode().strip()


def native(path):
    """A test's path as the program sees and prints it: the path itself on Linux; under Wine the
    same file on drive Z:, with backslashes ("/tmp/x/y" is "Z:\\tmp\\x\\y")."""
    text = str(path)
    if not WINE:
        return text
    return ("Z:" if text.startswith("/") else "") + text.replace("/", "\\")


def listing_order(folder):
    """The names in `folder` in the order the program meets them when it lists the folder: the
    file system's own order on Linux; Wine hands them out sorted without regard to case."""
    names = os.listdir(folder)
    return sorted(names, key=str.lower) if WINE else names


def stand_in_command(path, *args):
    """The command line that starts the stand-in program at `path` from a test (through Wine
    for a Windows program)."""
    command = [str(path), *map(str, args)]
    return [WINE_LOADER, *command] if WINE else command


def paths_config(manifest, game):
    """The text of a config.toml that stores these manifest and game paths."""
    return ("[paths]\nManifestPath = " + json.dumps(native(manifest))
            + "\nGamePath = " + json.dumps(native(game)) + "\n")


def hold_open(test, folder, path):
    """Has the holder program (a stand-in for a game that keeps its file open) open `path` of
    the ProgramFolder `folder` and waits until it has; skips the test when the build names no
    holder. Returns the function that lets go of the file and waits for the holder to end; the
    test's clean-up lets go in any case."""
    holder = os.environ.get("TARNO_HOLDER")
    if not holder:
        test.skipTest("needs TARNO_HOLDER, the tarno_test_holder program of the build")
    release = folder.path("release")
    held = path.with_name(path.name + ".held")
    game = subprocess.Popen(stand_in_command(holder, native(path), native(release)),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    test.addCleanup(game.wait, 60)
    test.addCleanup(folder.write, release, "")
    deadline = time.monotonic() + 30
    while not held.exists() and game.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    test.assertTrue(held.exists(), "the holder did not open the file")
    held.unlink()

    def let_go():
        folder.write(release, "")
        game.wait(60)
    return let_go


@dataclasses.dataclass
class Invocation:
    cwd: str  # as the program saw it: compare with native()
    args: list


def write_recorder_script(path, record=None, exit_code=0):
    """Put a stand-in program at `path` that appends its working folder and its arguments to a
    record and exits with `exit_code`. Returns the record's path; read it with read_record() or
    wait_for_record().

    The stand-in is a copy of TARNO_RECORDER's program when that is set (always under Wine), which
    writes "<path>.record"; otherwise an executable /bin/sh script that writes `record` (default:
    the same "<path>.record")."""
    path = pathlib.Path(path)
    own_record = path.with_name(path.name + ".record")
    record = pathlib.Path(record) if record else own_record
    recorder = os.environ.get("TARNO_RECORDER")
    if WINE and not recorder:
        raise RuntimeError("a Windows stand-in needs TARNO_RECORDER (the tarno_test_recorder "
                           "program of the same build)")
    if recorder:
        if record != own_record:
            raise ValueError("the recorder program writes " + str(own_record) + " only")
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(recorder, path)
        path.chmod(0o755)
        exit_file = path.with_name(path.name + ".exitcode")
        if exit_code:
            write_file(exit_file, str(int(exit_code)))
        else:
            exit_file.unlink(missing_ok=True)
        return record
    write_file(path, "#!/bin/sh\n"
                     "{\n"
                     "  printf 'cwd %s\\n' \"$(pwd -P)\"\n"
                     "  for arg in \"$@\"; do printf 'arg %s\\n' \"$arg\"; done\n"
                     "  printf 'end %s\\n' \"$#\"\n"
                     "} >> " + shlex.quote(str(record)) + "\n"
                     "exit " + str(int(exit_code)) + "\n")
    path.chmod(0o755)
    return record


RENAMES = ("rename", "renameat", "renameat2")


def strace_command(command, when, calls=RENAMES, signal="KILL", detached=False):
    """`command` (a list) run under strace, which sends `signal` to the program at its `when`-th
    call of one of `calls` (counted in each process and thread; Linux only). detached: the
    program keeps the process and parent it would have without strace (strace -D), but its
    children are not followed."""
    calls = ",".join(calls)
    return (["strace", "-D" if detached else "-f", "-qq", "-o", "/dev/null", "-e",
             "trace=" + calls, "-e", "inject=" + calls + ":signal=" + signal + ":when="
             + str(int(when))] + [str(part) for part in command])


def killing_wrapper(path, program, when, calls=RENAMES):
    """Put an executable script at `path` that runs `program` with the script's arguments under
    strace, which kills it (SIGKILL) at its `when`-th call of one of `calls` (Linux only). The
    program keeps the script's process and parent, as if it were started itself."""
    write_file(path, "#!/bin/sh\nexec " + shlex.join(strace_command([program], when, calls,
                                                                     detached=True))
               + ' "$@"\n')
    pathlib.Path(path).chmod(0o755)
    return path


def read_record(record):
    """The complete invocations in a record file, oldest first (one argument per line)."""
    try:
        text = pathlib.Path(record).read_text(encoding="utf-8", errors="surrogateescape")
    except FileNotFoundError:
        return []
    invocations, current = [], None
    for line in text.split("\n"):
        kind, _, value = line.partition(" ")
        if kind == "cwd":
            current = Invocation(value, [])
        elif kind == "arg" and current is not None:
            current.args.append(value)
        elif kind == "end" and current is not None:
            invocations.append(current)
            current = None
    return invocations


def wait_for_record(record, count=1, timeout=5.0):
    """Wait until `record` holds `count` invocations (started programs run detached)."""
    deadline = time.monotonic() + timeout
    while True:
        invocations = read_record(record)
        if len(invocations) >= count or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    if len(invocations) < count:
        raise AssertionError(str(record) + " holds " + str(len(invocations)) + " of " + str(count)
                             + " expected invocations after " + str(timeout) + " s")
    return invocations



class Result:
    def __init__(self, returncode, stdout_bytes, stderr_bytes):
        self.returncode = returncode
        self.stdout_bytes = stdout_bytes
        self.stdout = stdout_bytes.decode("utf-8", errors="replace")
        self.stderr = stderr_bytes.decode("utf-8", errors="replace")
        self.lines = self.stdout.split("\n")

    @property
    def plain_lines(self):
        return [strip_ansi(line) for line in self.lines]

    def describe(self):
        """The whole run, numbered and with escapes spelled out, for failure messages."""
        text = ["--- stdout (exit code " + str(self.returncode) + ")"]
        text += ["%4d | %s" % (n, visible(line)) for n, line in enumerate(self.lines, 1)]
        if self.stderr:
            text += ["--- stderr", self.stderr.rstrip("\n")]
        return "\n".join(text)


def _stdin_bytes(answers, final_newline):
    if isinstance(answers, (bytes, bytearray)):
        return bytes(answers)
    if isinstance(answers, str):
        raise TypeError("pass a list of answers, or bytes for raw input")
    answers = list(answers)
    if not answers:
        return b""
    return ("\n".join(answers) + ("\n" if final_newline else "")).encode()


class ProgramFolder:
    """A fresh temporary folder: program/ (a copy of the executable and cacert.pem) beside home/,
    tmp/, ProgramFiles/, ProgramFiles(x86)/ and work/ (the default working folder).

    cacert: an Authority (default test_ca()), PEM bytes or str, a path to copy, or None for none.
    As a context manager it is removed on leaving, unless an exception is on its way out."""
    _DEFAULT = object()

    def __init__(self, exe=None, cacert=_DEFAULT):
        exe = pathlib.Path(exe or os.environ.get("TARNO_EXE") or DEFAULT_EXE)
        if not exe.is_file():
            raise FileNotFoundError("no tarno executable at " + str(exe) + " (set TARNO_EXE)")
        self.root = pathlib.Path(os.path.realpath(tempfile.mkdtemp(prefix="tarno-e2e-")))
        self.program = self.root / "program"
        self.home = self.root / "home"
        self.temp = self.root / "tmp"
        self.program_files = self.root / "ProgramFiles"
        self.program_files_x86 = self.root / "ProgramFiles(x86)"
        self.work = self.root / "work"
        for folder in (self.program, self.home, self.temp, self.program_files,
                       self.program_files_x86, self.work):
            folder.mkdir()
        self.exe = self.program / exe.name
        self.wine = exe.suffix.lower() == ".exe"  # a Windows program: run it under Wine
        self._wine_dir = None
        shutil.copy2(exe, self.exe)
        self.config = self.program / "config.toml"
        self.cacert = self.program / "cacert.pem"
        if cacert is self._DEFAULT:
            cacert = test_ca()
        if isinstance(cacert, Authority):
            cacert = cacert.ca_pem
        if isinstance(cacert, (bytes, str)):
            write_file(self.cacert, cacert)
        elif cacert is not None:
            shutil.copyfile(cacert, self.cacert)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *rest):
        if exc_type is None:
            self.remove()
        else:
            print("\nkept test folder: " + str(self.root), file=sys.stderr)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if self._wine_dir is not None:
            shutil.rmtree(self._wine_dir, ignore_errors=True)

    def path(self, path):
        """`path` itself if absolute, else relative to the root ("home/x", "program/ModSetup")."""
        return self.root / path

    def write(self, path, data):
        return write_file(self.path(path), data)

    def read_bytes(self, path):
        return self.path(path).read_bytes()

    def read_text(self, path):
        return self.path(path).read_bytes().decode("utf-8")

    def exists(self, path):
        return os.path.lexists(self.path(path))

    def listdir(self, path, record=False):
        """The names in `path`, sorted; the install record's folder ".tarno" only if `record`."""
        return sorted(name for name in os.listdir(self.path(path)) if record or name != ".tarno")

    def tree(self, path, record=False):
        """Every entry below `path`, relative, sorted, with "/" after folders; the install
        record's folder ".tarno" only if `record`."""
        top = self.path(path)
        found = []
        for folder, folders, files in os.walk(top):
            if not record:
                folders[:] = [name for name in folders if name != ".tarno"]
            base = pathlib.Path(folder).relative_to(top)
            found += [(base / name).as_posix() + "/" for name in folders]
            found += [(base / name).as_posix() for name in files]
        return sorted(found)

    def environment(self, overrides=None):
        """The program's environment: ours without TARNO_* and proxies, the folders pointed at
        this test's, endpoints unreachable unless `overrides` say otherwise (None removes).

        Under Wine the folders are Windows variables (USERPROFILE, TEMP and TMP, ProgramFiles,
        ProgramFiles(x86)) with native() values; an override of HOME or TMPDIR stands for them."""
        env = {name: value for name, value in os.environ.items()
               if not name.startswith("TARNO_") and name.lower() not in PROXY_VARIABLES}
        if self.wine:
            env.update({"USERPROFILE": native(self.home), "TEMP": native(self.temp),
                        "TMP": native(self.temp), "ProgramFiles": native(self.program_files),
                        "ProgramFiles(x86)": native(self.program_files_x86)})
        else:
            env.update({"HOME": str(self.home), "TMPDIR": str(self.temp),
                        "ProgramFiles": str(self.program_files),
                        "ProgramFiles(x86)": str(self.program_files_x86)})
        env.update(dict.fromkeys(ENDPOINT_VARIABLES, UNREACHABLE))
        for name in self._STORE_FOLDERS:
            env.pop(name, None)
        for name, value in (overrides or {}).items():
            names = self._WINDOWS_NAMES.get(name, (name,)) if self.wine else (name,)
            if value is not None:
                value = str(value)
                if self.wine and value.startswith("/"):
                    value = native(value)
            for each in names:
                if value is None:
                    env.pop(each, None)
                else:
                    env[each] = value
        return env

    _WINDOWS_NAMES = {"HOME": ("USERPROFILE",), "TMPDIR": ("TEMP", "TMP")}
    # What the batch file sets: Wine replaces these with its own values, whatever the caller's.
    _WINDOWS_FOLDERS = ("USERPROFILE", "TEMP", "TMP", "ProgramFiles", "ProgramFiles(x86)")
    # Where the game stores keep their data on Windows: only a test that names them sets them
    # (under Wine the batch file does, else Wine's own values stay).
    _STORE_FOLDERS = ("APPDATA", "ProgramData")

    def run(self, answers=(), env=None, cwd=None, timeout=60, final_newline=True, args=(),
            exe=None):
        """Run the program (or the copy of it at `exe`) with `answers` (a list of lines, or raw
        bytes) on standard input."""
        exe = pathlib.Path(exe or self.exe)
        cwd = pathlib.Path(cwd or self.work)
        stdin = _stdin_bytes(answers, final_newline)
        if self.wine:
            return self._run_wine(exe, stdin, self.environment(env), cwd, timeout, args)
        try:
            done = subprocess.run([str(exe), *map(str, args)], input=stdin, capture_output=True,
                                  env=self.environment(env), cwd=str(cwd), timeout=timeout)
        except subprocess.TimeoutExpired as e:
            partial = Result(None, e.stdout or b"", e.stderr or b"")
            raise AssertionError("still running after " + str(timeout) + " s in " + str(self.root)
                                 + "\n" + partial.describe()) from None
        return Result(done.returncode, done.stdout, done.stderr)

    def _run_wine(self, exe, stdin, env, cwd, timeout, args):
        # Standard streams are files, not pipes: programs that TARNO starts inherit them and may
        # outlive it, and a pipe would keep this run waiting for them.
        if not os.environ.get("WINEPREFIX"):
            raise RuntimeError("no WINEPREFIX: run the Windows tests through "
                               "scripts/windows/test.sh, which prepares the prefix and its server")
        if self._wine_dir is None:
            self._wine_dir = pathlib.Path(tempfile.mkdtemp(prefix="tarno-e2e-wine-"))
        run = self._wine_dir
        lines = ["@echo off"]
        outer = dict(env)
        for name, value in env.items():
            if (name.startswith("TARNO_") or name in self._WINDOWS_FOLDERS
                    or name in self._STORE_FOLDERS):
                outer.pop(name)
                lines.append('set "' + name + "=" + value.replace("%", "%%") + '"')
        for name in self._WINDOWS_FOLDERS:
            if name not in env:
                lines.append('set "' + name + '="')
        # Wine gives a 64-bit program ProgramW6432 as its ProgramFiles: both must say the same.
        lines.append('set "ProgramW6432=' + env.get("ProgramFiles", "").replace("%", "%%") + '"')
        lines.append('cd /d "' + native(cwd) + '"')
        lines.append(" ".join(_batch_quote(part) for part in [native(exe), *map(str, args)]))
        lines.append("exit /b %ERRORLEVEL%")
        # cmd reads a batch file in the OEM code page (437 under an English Wine), whatever
        # chcp says.
        try:
            text = ("\r\n".join(lines) + "\r\n").encode("cp437")
        except UnicodeEncodeError as e:
            raise ValueError("a batch file cannot pass " + repr(e.object[e.start:e.end])) from None
        wrapper = write_file(run / "run.bat", text)
        write_file(run / "stdin", stdin)
        # Under load, cmd now and then fails to start the program at all; the program itself
        # always prints something before it ends.
        for _ in range(3):
            with open(run / "stdin", "rb") as i, open(run / "stdout", "wb") as o, \
                    open(run / "stderr", "wb") as e:
                process = subprocess.Popen([WINE_LOADER, "cmd", "/c", native(wrapper)], stdin=i,
                                           stdout=o, stderr=e, env=outer, cwd=str(cwd),
                                           start_new_session=True)
                try:
                    returncode = process.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    returncode = None
            result = Result(returncode, (run / "stdout").read_bytes(),
                            (run / "stderr").read_bytes())
            if returncode is None:
                raise AssertionError("still running after " + str(timeout) + " s in "
                                     + str(self.root) + "\n" + result.describe())
            if not _not_started(result):
                break
        return result


# cmd's status for a command it did not find (9009), as a Linux exit status keeps it.
_COMMAND_NOT_FOUND = 9009 & 0xFF


def _not_started(result):
    """Whether cmd failed to start the program of a batch file: status 1 and nothing printed by
    the program, or (seen under load, with the program in place) cmd's own word that it found no
    such command or program file."""
    printed = result.stdout.strip()
    if not printed and ("Can't recognize" in result.stderr
                        or (result.returncode == _COMMAND_NOT_FOUND
                            and "as an internal or external command" in result.stderr)):
        return True
    return result.returncode == 1 and (
        not printed or printed.startswith("Application could not be started"))


def _batch_quote(argument):
    """One argument of a batch file's command line, quoted by the rules that the C runtime's
    command-line parser undoes."""
    if argument and not any(c in argument for c in ' \t"&|<>^%()'):
        return argument
    quoted, backslashes = '"', 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            quoted += "\\" * (2 * backslashes + 1) + '"'
        else:
            quoted += "\\" * backslashes + ("%%" if c == "%" else c)
        backslashes = 0
    return quoted + "\\" * (2 * backslashes) + '"'


def _find_in_order(lines, expected, contiguous):
    """None when `expected` occurs in `lines` in order (as one run if `contiguous`), else
    (expected lines matched, output lines consumed) of the best attempt."""
    if contiguous:
        best = (0, 0)
        for start in range(len(lines) + 1):
            n = 0
            while n < len(expected) and start + n < len(lines) and lines[start + n] == expected[n]:
                n += 1
            if n == len(expected):
                return None
            best = max(best, (n, start + n))
        return best
    position = 0
    for n, line in enumerate(expected):
        try:
            position = lines.index(line, position) + 1
        except ValueError:
            return n, position
    return None


class TarnoTestCase(unittest.TestCase):
    """A test case with its own ProgramFolder in self.folder, made on first use and removed after
    the test only if it passed; otherwise its path is printed and named in failure messages."""
    exe = None  # None: $TARNO_EXE, else the build folder's tarno
    maxDiff = None
    _tarno_folder = None

    @property
    def folder(self):
        if self._tarno_folder is None:
            self._tarno_folder = ProgramFolder(self.exe)
            self.addCleanup(self._release_folder)
        return self._tarno_folder

    def _release_folder(self):
        # Cleanups run after tearDown, when every failure of the test (and of its subtests) is
        # already in the result. A result that keeps no lists counts as failed: keep the folder.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        reported = getattr(result, "failures", None), getattr(result, "errors", None)
        if None not in reported and not any(test is self or getattr(test, "test_case", None) is self
                                            for test, _ in reported[0] + reported[1]):
            self._tarno_folder.remove()
        else:
            print("\nkept test folder of " + self.id() + ": " + str(self._tarno_folder.root),
                  file=sys.stderr)

    def _formatMessage(self, msg, standardMsg):
        text = super()._formatMessage(msg, standardMsg)
        if self._tarno_folder is None:
            return text
        return text + "\n(test folder kept: " + str(self._tarno_folder.root) + ")"

    def run_tarno(self, answers=(), **options):
        return self.folder.run(answers, **options)

    def assertLinesInOrder(self, result, expected, contiguous=False, msg=None):
        """Every expected line (strings or lists of them) is a whole output line, in this order;
        other lines may come between them unless `contiguous`."""
        expected = flatten(expected)
        miss = _find_in_order(result.lines, expected, contiguous)
        if miss is None:
            return
        matched, consumed = miss
        report = ["expected line %d of %d not found %s output line %d:" % (
                      matched + 1, len(expected), "right after" if contiguous else "after", consumed),
                  "       " + visible(expected[matched])]
        close = difflib.get_close_matches(expected[matched], result.lines[consumed:], 1, 0.6)
        if close:
            report.append("closest " + visible(close[0]))
        report.append("--- expected")
        report += ["%4d %s %s" % (n, "+" if n <= matched else "-", visible(line))
                   for n, line in enumerate(expected, 1)]
        self.fail(self._formatMessage(msg, "\n".join(report) + "\n" + result.describe()))

    def assertLine(self, result, line, msg=None):
        self.assertLinesInOrder(result, [line], msg=msg)

    def assertNoLine(self, result, line, msg=None):
        if line in result.lines:
            self.fail(self._formatMessage(msg, "unexpected output line " + visible(line) + "\n"
                                          + result.describe()))

    def assertTranscript(self, result, expected, final_newline=True, msg=None):
        """Standard output is exactly these lines, each ended by a line end (the last one only if
        `final_newline`)."""
        text = "\n".join(flatten(expected)) + ("\n" if final_newline else "")
        if result.stdout_bytes != text.encode():
            diff = difflib.unified_diff([visible(line) for line in text.split("\n")],
                                        [visible(line) for line in result.lines],
                                        "expected", "stdout", lineterm="")
            self.fail(self._formatMessage(msg, "transcript differs:\n" + "\n".join(diff)
                                          + "\n" + result.describe()))
