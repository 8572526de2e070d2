"""`mfixdb serve` through HTTP, started on a free port of the loopback: every
endpoint on Cartesian, planar and cylindrical runs made by `mfixdb synth`,
checked against the Python module's own reads (cells, values, volumes) and
against the gray colour map's pixels; the token (403 without it); bad
parameters (400, one line); requests that try to leave the runs; requests too
large; more connections than the server keeps; a load of 16 clients; --follow
on a run that grows."""

import http.client
import json
import math
import os
import shutil
import socket
import threading
import time
import unittest

import numpy as np

import mfixdb
import serve_support
import support

# Layouts: synth options, and the slice axes tried (None: a 2-D run's plane).
LAYOUTS = {
    "cartesian 3-D": (["--cells", "6x8x5", "--times", "4"], ["z", "x", "y"]),
    "planar 2-D": (["--cells", "8x12x1", "--times", "4"], [None]),
    "cylindrical": (["--cells", "4x6x8", "--times", "3", "--cylindrical"], ["y", "z", "x"]),
}


def sample(count, n):
    return sorted(set(np.linspace(0, n - 1, count).astype(int).tolist()))


def parse_numbers(text):
    return [float(x) for x in text.split()]


class Serve(unittest.TestCase):
    """One server for the three runs (in the order of LAYOUTS)."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.runs = {}
        for n, (layout, (options, _)) in enumerate(LAYOUTS.items()):
            restart = support.synth(cls.scratch / f"run{n}/BED.RES", *options)
            cls.runs[layout] = (n, restart, mfixdb.open(restart))
        cls.server = serve_support.Server(*[r[1] for r in cls.runs.values()])

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        for _, _, run in cls.runs.values():
            run.close()
        cls.scratch.cleanup()
        assert status == serve_support.STOPPED, f"mfixdb serve ended with {status}: {''.join(cls.server.errors)}"

    def plane_of(self, index, axis, value):
        """The slice parameter, and the picture's axes and frame for it."""
        params = {"run": index, "var": "EP_g", "time": 0}
        if axis:
            params["slice"] = f"{axis}={value!r}"
        status, headers, body = self.server.get("/api/slice", params)
        self.assertEqual(status, 200, body)
        return params.get("slice", ""), headers["X-Slice-Axes"].split(), headers

    # ---- answers ----

    def test_runs_and_facts(self):
        runs = self.server.json("/api/runs")
        self.assertEqual([r["label"] for r in runs["runs"]], [r[1] for r in self.runs.values()])
        self.assertFalse(runs["follow"])
        for layout, (index, restart, run) in self.runs.items():
            with self.subTest(layout):
                facts = self.server.json("/api/run", {"run": index})
                self.assertEqual(facts["states"], len(run))
                self.assertEqual([(v["name"], v["vector"]) for v in facts["variables"]],
                                 [(v.name, v.is_vector) for v in run.variables])
                np.testing.assert_array_equal(facts["times"], run.times)
                self.assertEqual([(b["name"], b["cells"]) for b in facts["blocks"]], [(b.name, b.cells) for b in run.blocks])
                _, info, _ = support.mfixdb("info", restart)
                self.assertEqual(facts["info"], info)
                points = run.points()
                np.testing.assert_allclose(facts["bounds"], np.stack([points.min(axis=0), points.max(axis=0)], axis=1))
                self.assertEqual(facts["planar"], layout == "planar 2-D")
                if layout != "planar 2-D":
                    self.assertIn(facts["plane"]["axis"], "xyz")

    def test_the_cell_under_a_point_is_the_cell_there(self):
        """The centre of a cell (the mean of its corners, from the Python
        module), on a plane through it, finds that cell: its indices, flag,
        block and value."""
        for layout, (index, _, run) in self.runs.items():
            axes = LAYOUTS[layout][1]
            for block in ("Fluid", "Inlet", "Walls"):
                cells = run.cells(block)
                state = len(run) - 1
                values = run.read("Gas Velocity", state, block=block)
                for c in sample(5, len(cells.i)):
                    centre = cells.centre[c]
                    for axis in axes:
                        with self.subTest(layout=layout, block=block, cell=c, axis=axis):
                            a = "xyz".index(axis) if axis else 2
                            plane, (h, v), _ = self.plane_of(index, axis, float(centre[a]) if axis else 0)
                            params = {"run": index, "h": repr(float(centre["xyz".index(h)])),
                                      "v": repr(float(centre["xyz".index(v)])), "var": "Gas Velocity",
                                      "time": state}
                            if plane:
                                params["slice"] = plane
                            cell = self.server.json("/api/cell", params)["cell"]
                            self.assertIsNotNone(cell)
                            self.assertEqual(cell["block"], block)
                            self.assertEqual((cell["I"], cell["J"], cell["K"], cell["FLAG"]),
                                             (cells.i[c], cells.j[c], cells.k[c], cells.flag[c]))
                            if block == "Walls":
                                self.assertIsNone(cell["value"])
                            else:
                                self.assertAlmostEqual(cell["value"], float(np.linalg.norm(values[c].astype(float))),
                                                       delta=1e-12 * max(1.0, abs(cell["value"])))
                            for k in range(3):
                                if "xyz"[k] in (h, v) or "xyz"[k] == axis:
                                    self.assertAlmostEqual(cell["position"][k], float(centre[k]), places=12)
            with self.subTest(layout=layout, where="outside"):
                cell = self.server.json("/api/cell", {"run": index, "h": 1e6, "v": 1e6})["cell"]
                self.assertIsNone(cell)

    def test_pictures_show_each_cell_in_its_colour(self):
        """With the gray map and a fixed range, the pixel at a cell's centre
        is that cell's value on the map (entry floor(256 (v - lo) / (hi -
        lo))), where the frame the answer gives puts it; the picture is the
        one `mfixdb render` draws."""
        lo, hi = 0.35, 1.0
        for layout, (index, restart, run) in self.runs.items():
            axis = LAYOUTS[layout][1][0]
            cells = run.cells()
            state = 1
            values = run.read("EP_g", state)
            # The plane through the middle cell along the axis.
            middle = cells.centre[len(cells.i) // 2]
            plane = "" if axis is None else f"{axis}={float(middle['xyz'.index(axis)])!r}"
            params = {"run": index, "var": "EP_g", "time": state, "colormap": "gray", "range": f"{lo}:{hi}",
                      "width": 600}
            if plane:
                params["slice"] = plane
            status, headers, png = self.server.get("/api/slice", params)
            self.assertEqual(status, 200, png)
            self.assertEqual(headers["Content-Type"], "image/png")
            self.assertEqual(parse_numbers(headers["X-Slice-Range"]), [lo, hi])
            left, top, scale, h_min, v_max = parse_numbers(headers["X-Slice-Frame"])
            h, v = headers["X-Slice-Axes"].split()
            width, height, rows = serve_support.png_pixels(png)
            self.assertEqual(width, 600)
            checked = 0
            for c in range(len(cells.i)):
                centre = cells.centre[c]
                if axis is not None:
                    a = "xyz".index(axis)
                    if abs(centre[a] - middle[a]) > 1e-9:
                        continue
                x = left + (centre["xyz".index(h)] - h_min) * scale
                y = top + (v_max - centre["xyz".index(v)]) * scale
                entry = min(255, max(0, math.floor(256 * (float(values[c]) - lo) / (hi - lo))))
                with self.subTest(layout=layout, cell=c):
                    pixel = rows[int(y)][int(x)]
                    self.assertLessEqual(max(abs(p - entry) for p in pixel), 1, (pixel, entry))
                checked += 1
            self.assertGreater(checked, 10, layout)
            # The same picture as render's, byte for byte.
            out = self.scratch / f"render{index}.png"
            args = ["render", restart, out, "--var", "EP_g", "--time", str(state), "--colormap", "gray",
                    "--range", f"{lo}:{hi}", "--width", "600", "--quiet"]
            if plane:
                args += ["--slice", plane]
            status, _, err = support.mfixdb(*args)
            self.assertEqual(status, 0, err)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), png, layout)

    def test_the_automatic_range_is_that_of_the_fluid_cells_shown(self):
        index, _, run = self.runs["planar 2-D"]
        for state in range(len(run)):
            values = run.read("P_g", state)
            status, headers, body = self.server.get("/api/slice", {"run": index, "var": "P_g", "time": state})
            self.assertEqual(status, 200, body)
            self.assertEqual(parse_numbers(headers["X-Slice-Range"]), [float(values.min()), float(values.max())])

    def test_a_plane_through_no_fluid_cell_takes_the_range_of_its_inlets_as_render(self):
        """The inlet row of the 3-D run, cut by a plane of its own: no Fluid
        cell there, so the colours span the Inlet cells' values (widened
        around a single value), in the page's picture as in render's, byte
        for byte."""
        index, restart, run = self.runs["cartesian 3-D"]
        state = len(run) - 1
        inlet = run.cells("Inlet")
        y = float(inlet.centre[0][1])
        np.testing.assert_allclose(inlet.centre[:, 1], y, rtol=0, atol=1e-12)  # one row
        for variable in ("P_g", "EP_g"):
            with self.subTest(variable=variable):
                values = run.read(variable, state, block="Inlet").astype(float)
                lo, hi = float(values.min()), float(values.max())
                if lo == hi:
                    pad = abs(lo) * 0.05 if lo != 0 else 0.5
                    lo, hi = lo - pad, hi + pad
                plane = f"y={y!r}"
                status, headers, png = self.server.get(
                    "/api/slice", {"run": index, "var": variable, "time": state, "slice": plane, "width": 600})
                self.assertEqual(status, 200, png)
                np.testing.assert_allclose(parse_numbers(headers["X-Slice-Range"]), [lo, hi], rtol=1e-12)
                out = self.scratch / f"inlet-{variable}.png"
                status, _, err = support.mfixdb("render", restart, out, "--var", variable, "--time", str(state),
                                                "--slice", plane, "--width", "600", "--quiet")
                self.assertEqual(status, 0, err)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), png)

    def test_series_of_a_cell(self):
        for layout, (index, _, run) in self.runs.items():
            cells = run.cells()
            for c in sample(3, len(cells.i)):
                ijk = f"{cells.i[c]},{cells.j[c]},{cells.k[c]}"
                with self.subTest(layout=layout, cell=ijk):
                    answer = self.server.json("/api/series", [("run", index), ("cell", ijk), ("var", "EP_g"),
                                                              ("var", "Gas Velocity")])
                    self.assertEqual(answer["names"], ["time", "EP_g", "Gas Velocity_magnitude", "Gas Velocity_X",
                                                       "Gas Velocity_Y", "Gas Velocity_Z"])
                    columns = [np.array(column, dtype=float) for column in answer["columns"]]
                    np.testing.assert_array_equal(columns[0], run.times)
                    np.testing.assert_array_equal(columns[1], run.read_all("EP_g")[:, c])
                    velocity = run.read_all("Gas Velocity")[:, c].astype(float)
                    np.testing.assert_allclose(columns[2], np.linalg.norm(velocity, axis=1), rtol=1e-12)
                    np.testing.assert_array_equal(np.stack(columns[3:], axis=1), velocity)

    def test_statistics_of_a_state(self):
        for layout, (index, _, run) in self.runs.items():
            for block in ("Fluid", "Outlet"):
                volume = run.cells(block).volume
                state = len(run) - 1
                answer = self.server.json("/api/stats", {"run": index, "time": state, "block": block})
                rows = {row["variable"]: row for row in answer["rows"]}
                self.assertEqual(answer["state"], state)
                self.assertEqual(answer["time"], run.times[state])
                for name, part in (("EP_g", None), ("P_g", None), ("Gas Velocity_magnitude", "magnitude"),
                                   ("Gas Velocity_Y", 1)):
                    with self.subTest(layout=layout, block=block, variable=name):
                        if part is None:
                            x = run.read(name, state, block=block).astype(float)
                        else:
                            v = run.read("Gas Velocity", state, block=block).astype(float)
                            x = np.linalg.norm(v, axis=1) if part == "magnitude" else v[:, part]
                        finite = np.isfinite(x)
                        row = rows[name]
                        self.assertEqual(row["nan_cells"], int((~finite).sum()))
                        self.assertEqual(row["min"], x[finite].min())
                        self.assertEqual(row["max"], x[finite].max())
                        self.assertAlmostEqual(row["mean"], x[finite].mean(), delta=1e-9 * abs(x[finite].mean()) + 1e-300)
                        wanted = np.average(x[finite], weights=volume[finite])
                        self.assertAlmostEqual(row["volume_mean"], wanted, delta=1e-9 * abs(wanted) + 1e-300)
                        self.assertAlmostEqual(row["volume"], volume[finite].sum(), delta=1e-12 * volume.sum())

    def test_the_page_and_its_files(self):
        for path, kind, needle in (("/", "text/html", b"<script src=\"/app.js\""),
                                   ("/app.js", "text/javascript", b"/api/slice"),
                                   ("/style.css", "text/css", b"#picture")):
            with self.subTest(path):
                status, headers, body = self.server.get(path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith(kind))
                self.assertIn(needle, body)
                # Nothing from another place: the page works offline.
                self.assertNotIn(b"http://", body.replace(b"http://www.w3.org", b""))
                self.assertNotIn(b"https://", body)
                self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        status, _, body = self.server.get("/favicon.ico")
        self.assertEqual((status, body), (204, b""))

    # ---- the token ----

    def test_the_token(self):
        """Every path, without the token or with a wrong one, gets 403 and no
        data; the first answer with it sets the cookie that serves after."""
        paths = ["/", "/app.js", "/style.css", "/api/runs", "/api/run?run=0", "/api/slice?run=0&var=EP_g",
                 "/api/cell?run=0&h=0&v=0", "/api/series?run=0&cell=3,3,3&var=EP_g", "/api/stats?run=0",
                 "/nothing", "/../../etc/passwd"]
        token = self.server.token
        wrong = ("0" if token[0] != "0" else "1") + token[1:]
        cookie = f"mfixdb-{self.server.port}"
        for path in paths:
            joiner = "&" if "?" in path else "?"
            for what, target, headers in (
                    ("none", path, {}),
                    ("wrong", path + joiner + "token=" + wrong, {}),
                    ("short", path + joiner + "token=" + token[:-1], {}),
                    ("long", path + joiner + "token=" + token + "0", {}),
                    ("wrong cookie", path, {"Cookie": f"{cookie}={wrong}"}),
                    ("another port's cookie", path, {"Cookie": f"mfixdb-{self.server.port + 1}={token}"}),
                    ("encoded", path + joiner + "token=%" + "%".join(f"{ord(ch):02x}" for ch in token), {})):
                with self.subTest(path=path, token=what):
                    status, body = self.server.raw(target, headers)
                    self.assertEqual(status, 403)
                    self.assertEqual(body, b"forbidden: open the URL mfixdb serve printed, with its token\n")
        status, headers, _ = self.server.get("/")
        self.assertEqual(status, 200)
        set_cookie = headers["Set-Cookie"]
        self.assertTrue(set_cookie.startswith(f"{cookie}={token};"))
        self.assertIn("HttpOnly", set_cookie)
        self.assertIn("SameSite=Strict", set_cookie)
        for path in paths[:5]:
            status, _ = self.server.raw(path, {"Cookie": f"other=1; {cookie}={token}"})
            self.assertEqual(status, 200, path)

    # ---- bad requests ----

    def test_bad_parameters_get_400_and_one_line(self):
        slice_params = {"run": 0, "var": "EP_g"}
        cases = [
            ("/api/run", {"run": 3}), ("/api/run", {"run": -1}), ("/api/run", {"run": "x"}),
            ("/api/run", {"run": "../../etc/passwd"}), ("/api/run", {"run": "/etc/passwd"}),
            ("/api/run", {"run": "1e3"}), ("/api/run", {"run": 0, "extra": 1}),
            ("/api/slice", {"run": 0}), ("/api/slice", {**slice_params, "var": "Nope"}),
            ("/api/slice", {**slice_params, "time": 4}), ("/api/slice", {**slice_params, "time": -1}),
            ("/api/slice", {**slice_params, "time": "1.5"}), ("/api/slice", {**slice_params, "slice": "q=1"}),
            ("/api/slice", {**slice_params, "slice": "x=99"}), ("/api/slice", {**slice_params, "slice": "z=nan"}),
            ("/api/slice", {"run": 1, "var": "EP_g", "slice": "x=0.1"}),
            ("/api/slice", {**slice_params, "width": 10}), ("/api/slice", {**slice_params, "width": 99999}),
            ("/api/slice", {**slice_params, "height": 20}),
            ("/api/slice", {**slice_params, "range": "5:1"}), ("/api/slice", {**slice_params, "range": "a:b"}),
            ("/api/slice", {**slice_params, "range": "1:inf"}),
            ("/api/slice", {**slice_params, "colormap": "rainbow"}),
            ("/api/slice", {**slice_params, "component": "x"}),
            ("/api/slice", {**slice_params, "var": "Gas Velocity", "component": "w"}),
            ("/api/slice", [("run", 0), ("var", "EP_g"), ("var", "P_g")]),
            ("/api/cell", {"run": 0, "h": "nan", "v": 0}), ("/api/cell", {"run": 0, "h": 0}),
            ("/api/cell", {"run": 0, "h": 0, "v": 0, "var": "Nope"}),
            ("/api/series", {"run": 0, "cell": "1,2", "var": "EP_g"}),
            ("/api/series", {"run": 0, "cell": "a,b,c", "var": "EP_g"}),
            ("/api/series", {"run": 0, "cell": "999,1,1", "var": "EP_g"}),
            ("/api/series", {"run": 0, "cell": "3,3,3"}),
            ("/api/series", {"run": 0, "cell": "3,3,3", "var": "Nope"}),
            ("/api/series", [("run", 0), ("cell", "3,3,3")] + [("var", "EP_g")] * 5),
            ("/api/stats", {"run": 0, "time": 9}), ("/api/stats", {"run": 0, "block": "Nope"}),
            ("/api/runs", {"run": 0}), ("/", {"x": 1}),
        ]
        for path, params in cases:
            with self.subTest(path=path, params=params):
                status, _, body = self.server.get(path, params)
                self.assertEqual(status, 400, body)
                text = body.decode()
                self.assertTrue(text.endswith("\n") and text.count("\n") == 1 and len(text) > 5, text)
        for target in ("/api/run?run=%zz", "/api/run?run=%0", "/api/run?run=%0a0", "/api/run?a" + "&a" * 40):
            with self.subTest(target=target):
                status, body = self.server.raw(target + "&token=" + self.server.token)
                self.assertEqual(status, 400, body)
        status, body = self.server.raw(self.server.target("/api/runs"), method="POST")
        self.assertEqual(status, 405, body)
        self.assertEqual(self.server.get("/api/runs")[0], 200, "the server still answers")

    def test_paths_never_leave_the_runs(self):
        targets = ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd",
                   "//etc/passwd", "/etc/passwd", "/api/../../../etc/passwd", "/api/run/../../../etc/passwd",
                   "/api/slice/..%2F..%2F..%2Fetc%2Fpasswd", "/%2Fetc%2Fpasswd", "/api/runs%00", "/app.js/..",
                   "/./app.js/../../etc/passwd", "http://127.0.0.1/etc/passwd", "*", "\\..\\..\\etc\\passwd",
                   "/" + self.runs["planar 2-D"][1], "/api/run/" + self.runs["planar 2-D"][1]]
        for target in targets:
            with self.subTest(target=target):
                joiner = "&" if "?" in target else "?"
                status, body = self.server.raw(target + joiner + "token=" + self.server.token)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"root:", body)
                self.assertLess(len(body), 100)

    def raw_socket(self, data, read=True):
        with socket.create_connection((self.server.host, self.server.port), timeout=60) as s:
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            if not read:
                return b""
            answer = b""
            try:
                while chunk := s.recv(65536):
                    answer += chunk
            except ConnectionResetError:
                pass
            return answer

    def test_requests_too_large(self):
        token = self.server.token
        cases = [
            ("a header field of 10 kB", f"GET /api/runs?token={token} HTTP/1.1\r\nHost: x\r\nX-Big: {'a' * 10000}\r\n\r\n", b" 431 "),
            ("a thousand header fields", f"GET /api/runs?token={token} HTTP/1.1\r\nHost: x\r\n" +
             "".join(f"X-F{n}: {n}\r\n" for n in range(1000)) + "\r\n", b" 431 "),
            ("a request line of 10 kB", f"GET /api/runs?token={token}&{'b' * 10000} HTTP/1.1\r\nHost: x\r\n\r\n", b" 431 "),
            ("a body of 1 MB", f"GET /api/runs?token={token} HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n", b" 413 "),
            ("not HTTP", "HELLO THERE\r\n\r\n", b" 400 "),
        ]
        for what, request, status in cases:
            with self.subTest(what):
                answer = self.raw_socket(request.encode())
                self.assertTrue(answer.startswith(b"HTTP/1.1" + status), answer[:200])
                self.assertNotIn(b"runs", answer)
        self.assertEqual(self.server.get("/api/runs")[0], 200, "the server still answers")

    def test_connections_past_the_limit_are_closed(self):
        """64 connections at once; the ones past them are closed unanswered,
        and once they go the server answers again."""
        idle = []
        try:
            for _ in range(100):
                idle.append(socket.create_connection((self.server.host, self.server.port), timeout=10))
            time.sleep(0.5)
            closed = 0
            for s in idle:
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        closed += 1
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    closed += 1
            self.assertGreaterEqual(closed, 100 - 64)
            self.assertLess(closed, 100)
        finally:
            for s in idle:
                s.close()
        for _ in range(50):  # the server sees the closes a little later
            if self.server.get("/api/runs")[0] == 200:
                break
            time.sleep(0.1)
        self.assertEqual(self.server.get("/api/runs")[0], 200)

    def test_sixteen_clients_at_once(self):
        """16 clients of 200 requests each, over kept-alive connections: every
        answer right, the server's memory bounded."""
        index, _, run = self.runs["cartesian 3-D"]
        cells = run.cells()
        before = self.server.status_field("VmRSS")
        failures = []

        def client(n):
            import http.client
            rng = np.random.default_rng(n)
            connection = http.client.HTTPConnection(self.server.host, self.server.port, timeout=120)
            try:
                for r in range(200):
                    kind = r % 5
                    if kind == 0:
                        params = {"run": index, "var": ["EP_g", "P_g", "Gas Velocity"][rng.integers(3)],
                                  "time": int(rng.integers(len(run))), "slice": f"z={rng.uniform(0, 0.15):.3f}"}
                        path = "/api/slice"
                    elif kind == 1:
                        c = int(rng.integers(len(cells.i)))
                        params = {"run": index, "h": cells.centre[c][0], "v": cells.centre[c][1],
                                  "slice": f"z={cells.centre[c][2]!r}", "var": "EP_g"}
                        path = "/api/cell"
                    elif kind == 2:
                        params, path = {"run": int(rng.integers(3))}, "/api/run"
                    elif kind == 3:
                        params, path = {"run": index, "time": int(rng.integers(len(run)))}, "/api/stats"
                    else:
                        c = int(rng.integers(len(cells.i)))
                        params = {"run": index, "cell": f"{cells.i[c]},{cells.j[c]},{cells.k[c]}", "var": "P_g"}
                        path = "/api/series"
                    connection.request("GET", self.server.target(path, params))
                    answer = connection.getresponse()
                    body = answer.read()
                    if answer.status != 200:
                        failures.append((path, params, answer.status, body[:200]))
                    elif kind == 1 and json.loads(body)["cell"] is None:
                        failures.append((path, params, "no cell"))
            except Exception as e:  # noqa: BLE001 - any failure of a client is the test's
                failures.append(("client", n, repr(e)))
            finally:
                connection.close()

        clients = [threading.Thread(target=client, args=(n,)) for n in range(16)]
        for t in clients:
            t.start()
        for t in clients:
            t.join(timeout=600)
        self.assertFalse(any(t.is_alive() for t in clients), "a client did not finish")
        self.assertEqual(failures, [])
        after, peak = self.server.status_field("VmRSS"), self.server.status_field("VmHWM")
        if "asan" not in os.environ.get("LD_PRELOAD", ""):  # the sanitizers keep freed memory a while
            self.assertLess(peak, 768 << 20)
            self.assertLess(after - before, 256 << 20)


class Crowds(unittest.TestCase):
    """Connections that show nothing cannot keep the owner out: 64 clients
    that each send half a request line and reconnect when dropped, and idle
    connections past the server's limit of descriptors."""

    def setUp(self):
        self.scratch = support.Scratch()
        self.restart = support.synth(self.scratch / "a/BED.RES", "--cells", "4x6x1", "--times", "2")

    def tearDown(self):
        self.scratch.cleanup()

    def owner_requests(self, server, count):
        """Requests with the token, each on a new connection: the failures.
        A request whose connection was closed before it was read is asked
        again at once, as a browser asks again for a GET."""
        failures = []
        for n in range(count):
            for attempt in range(2):
                try:
                    status = server.raw(server.target("/api/runs"))[0]
                    if status != 200:
                        failures.append((n, status))
                    break
                except (http.client.RemoteDisconnected, ConnectionResetError) as e:
                    if attempt == 1:
                        failures.append((n, repr(e)))
                except OSError as e:
                    failures.append((n, repr(e)))
                    break
            time.sleep(0.05)
        return failures

    def test_half_requests_that_reconnect(self):
        server = serve_support.Server(self.restart)
        stop = threading.Event()
        connects = [0]

        def attacker():
            while not stop.is_set():
                try:
                    with socket.create_connection((server.host, server.port), timeout=2) as s:
                        connects[0] += 1
                        s.sendall(b"GET /api/runs?tok")
                        while not stop.is_set():  # until the server drops it
                            try:
                                if s.recv(1) == b"":
                                    break
                            except socket.timeout:
                                continue
                except OSError:
                    pass

        attackers = [threading.Thread(target=attacker, daemon=True) for _ in range(64)]
        try:
            for t in attackers:
                t.start()
            time.sleep(1.0)  # the server's places taken
            self.assertEqual(self.owner_requests(server, 30), [])
        finally:
            stop.set()
            for t in attackers:
                t.join(timeout=10)
            self.assertEqual(server.stop(), serve_support.STOPPED, "".join(server.errors))

    def test_idle_connections_at_the_descriptor_limit(self):
        if "UBSAN_OPTIONS" in os.environ:
            # Out of descriptors, the undefined-behaviour checker cannot make the
            # pipe it probes an object's memory with, takes valid objects for ones
            # with an invalid vptr and stops the server.
            self.skipTest("the undefined-behaviour checker needs descriptors this test takes away")
        server = serve_support.Server(self.restart, descriptors=40)
        idle = []
        try:
            for _ in range(60):
                idle.append(socket.create_connection((server.host, server.port), timeout=10))
            time.sleep(0.5)
            before, start = server.cpu_seconds(), time.monotonic()
            time.sleep(2.0)
            busy = (server.cpu_seconds() - before) / (time.monotonic() - start)
            self.assertLess(busy, 0.5, "the server spins while it lacks descriptors")
            self.assertEqual(self.owner_requests(server, 10), [])
        finally:
            for s in idle:
                s.close()
            self.assertEqual(server.stop(), serve_support.STOPPED, "".join(server.errors))


class Follow(unittest.TestCase):
    def test_new_time_states_are_served_as_the_run_grows(self):
        scratch = support.Scratch()
        server = None
        try:
            growing = support.synth(scratch / "grow/BED.RES", "--cells", "6x10x1", "--times", "3")
            grown = support.synth(scratch / "grown/BED.RES", "--cells", "6x10x1", "--times", "6")
            server = serve_support.Server(growing, options=["--follow"])
            facts = server.json("/api/run", {"run": 0})
            self.assertEqual((facts["states"], facts["generation"]), (3, 1))
            self.assertTrue(facts["follow"])
            self.assertEqual(server.get("/api/slice", {"run": 0, "var": "EP_g", "time": 5})[0], 400)
            # The simulator's later records, each file replaced whole.
            for name in sorted(os.listdir(scratch / "grown")):
                shutil.copy(os.path.join(scratch / "grown", name), scratch / "grow/incoming")
                os.replace(scratch / "grow/incoming", os.path.join(scratch / "grow", name))
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                runs = server.json("/api/runs")["runs"]
                if runs[0].get("states") == 6:
                    break
                time.sleep(0.2)
            facts = server.json("/api/run", {"run": 0})
            self.assertEqual(facts["states"], 6)
            self.assertGreater(facts["generation"], 1)
            self.assertEqual(server.get("/api/slice", {"run": 0, "var": "EP_g", "time": 5})[0], 200)
        finally:
            if server:
                self.assertEqual(server.stop(), serve_support.STOPPED, "".join(server.errors))
            scratch.cleanup()


    def test_files_replaced_by_another_lattice_are_served_once_whole(self):
        """The run's files replaced one by one by those of another lattice with
        as many states: once the last is in place the page serves the new
        run, not an opening made halfway."""
        scratch = support.Scratch()
        server = None
        try:
            old = support.synth(scratch / "run/BED.RES", "--cells", "6x10x1", "--times", "3")
            support.synth(scratch / "other/BED.RES", "--cells", "4x6x1", "--times", "3")
            other = mfixdb.open(scratch / "other/BED.RES")
            cells = [(b.name, b.cells) for b in other.blocks]
            server = serve_support.Server(old, options=["--follow"])
            self.assertNotEqual([(b["name"], b["cells"]) for b in server.json("/api/run", {"run": 0})["blocks"]], cells)
            for name in sorted(os.listdir(scratch / "other")):
                shutil.copy2(os.path.join(scratch / "other", name), scratch / "run/incoming")
                os.replace(scratch / "run/incoming", os.path.join(scratch / "run", name))
                time.sleep(0.3)  # the server looks between the files
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                facts = server.json("/api/run", {"run": 0})
                if [(b["name"], b["cells"]) for b in facts["blocks"]] == cells:
                    break
                time.sleep(0.2)
            self.assertEqual([(b["name"], b["cells"]) for b in facts["blocks"]], cells)
            _, info, _ = support.mfixdb("info", old)
            self.assertEqual(facts["info"], info)
            rows = server.json("/api/stats", {"run": 0, "time": 2})["rows"]
            self.assertEqual([r["variable"] for r in rows if r["nan_cells"] != 0], [])
            other.close()
        finally:
            if server:
                server.stop()
            scratch.cleanup()


class Start(unittest.TestCase):
    def test_what_the_command_says(self):
        scratch = support.Scratch()
        try:
            restart = support.synth(scratch / "a/BED.RES", "--cells", "4x6x1", "--times", "2")
            # A run that cannot be read ends the command with its line.
            status, out, err = support.mfixdb("serve", scratch / "missing.RES", "--port", "0")
            self.assertEqual((status, out), (1, ""))
            self.assertIn("missing.RES", err)
            status, out, err = support.mfixdb("serve", scratch.path + "/a/BED.SP1", "--port", "0")
            self.assertEqual((status, out), (1, ""))
            status, _, err = support.mfixdb("serve", restart, "--bind", "not-an-address", "--port", "0")
            self.assertEqual(status, 2, err)
            # Another address than the loopback: a warning line, and the token still guards it.
            server = serve_support.Server(restart, options=["--bind", "0.0.0.0"])
            try:
                for _ in range(100):  # standard error is read on a thread of its own
                    if len(server.errors) >= 2:
                        break
                    time.sleep(0.05)
                self.assertTrue(any("warning" in line and "0.0.0.0" in line for line in server.errors), server.errors)
                server.host = "127.0.0.1"
                server.base = f"http://127.0.0.1:{server.port}"
                self.assertEqual(server.get("/api/runs", token=False)[0], 403)
                self.assertEqual(server.get("/api/runs")[0], 200)
            finally:
                self.assertEqual(server.stop(), serve_support.STOPPED)
            # The loopback by default, without a warning; a folder of runs.
            server = serve_support.Server(scratch.path)
            try:
                self.assertEqual(server.host, "127.0.0.1")
                self.assertEqual([r["label"] for r in server.json("/api/runs")["runs"]],
                                 [os.path.join(os.path.basename(scratch.path), "a/BED.RES")])
                self.assertFalse(any("warning" in line for line in server.errors))
            finally:
                self.assertEqual(server.stop(), serve_support.STOPPED)
                self.assertTrue(any("stopped" in line for line in server.errors))
        finally:
            scratch.cleanup()


if __name__ == "__main__":
    unittest.main()
