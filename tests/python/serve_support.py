"""What the tests of `mfixdb serve` share: a server started on a free port of
the loopback (its URL read from its standard output), requests to it, and
PNG pixels decoded with zlib alone."""

import http.client
import os
import signal
import struct
import subprocess
import threading
import urllib.error
import urllib.parse
import urllib.request
import zlib

import support


# The status of a server stop() ends: 128 + SIGTERM, as every command a signal ends.
STOPPED = 128 + signal.SIGTERM


class Server:
    """`mfixdb serve RUNS... --port 0`, stopped with SIGTERM by stop()."""

    def __init__(self, *runs, options=(), descriptors=None):
        """descriptors: the server's limit of open files (RLIMIT_NOFILE)."""
        def limit():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.process = subprocess.Popen([support.MFIXDB, "serve", *runs, "--port", "0", *options],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, preexec_fn=limit if descriptors else None)
        self.errors = []
        line = self.process.stdout.readline().strip()
        self._stderr = threading.Thread(target=self._read_errors, daemon=True)
        self._stderr.start()
        if not line.startswith("http://"):
            self.process.wait(timeout=30)
            raise RuntimeError(f"mfixdb serve printed no URL: {line!r} {''.join(self.errors)}")
        self.url = line
        parts = urllib.parse.urlsplit(line)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.base = f"http://{self.host}:{self.port}"

    def _read_errors(self):
        for line in self.process.stderr:
            self.errors.append(line)

    def target(self, path, params=None, token=True):
        items = list(params.items()) if isinstance(params, dict) else list(params or [])
        if token:
            items.append(("token", self.token))
        return path + ("?" + urllib.parse.urlencode(items) if items else "")

    def get(self, path, params=None, token=True, headers=None):
        """(status, headers, body) of a GET through urllib."""
        request = urllib.request.Request(self.base + self.target(path, params, token), headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=120) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, path, params=None):
        import json
        status, _, body = self.get(path, params)
        if status != 200:
            raise AssertionError(f"{path} {params}: {status} {body!r}")
        return json.loads(body)

    def raw(self, target, headers=None, method="GET"):
        """(status, body) of a request sent as given, not made tidy by urllib."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=60)
        try:
            connection.putrequest(method, target, skip_accept_encoding=True)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            connection.endheaders()
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def cpu_seconds(self):
        """The server's processor time so far (user and system)."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def status_field(self, name):
        """A field of the server's /proc/PID/status in bytes ("VmRSS", "VmHWM")."""
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) * 1024
        return -1

    def stop(self):
        """Ends the server with SIGTERM; returns its exit status (STOPPED)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self._stderr.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


def png_pixels(data):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG; rows[y][x] is (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"a PNG this decoder does not read: {header}"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def chromium_environment():
    """The environment without the sanitizer runtimes a sanitizer build preloads."""
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env.pop(name, None)
    return env
