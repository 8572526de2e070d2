"""The page of `mfixdb serve` in a real browser (Debian's headless
Chromium, driven through its DevTools protocol): it loads with the token,
the time slider, the variable and the slice change the picture, the cell
under the pointer is read, a click plots its time series and a second
variable joins it, play steps through the states, and with --follow new
time states reach the page without a reload. Screenshots go to
$MFIX_SCREENSHOT_DIR when it is set. Skipped, saying so, where Chromium is
missing or cannot run."""

import json
import os
import shutil
import unittest

import devtools
import serve_support
import support

CHROMIUM = os.environ.get("MFIX_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not CHROMIUM:
            raise unittest.SkipTest("no chromium: the page is not tried in a browser")
        cls.scratch = support.Scratch()
        cls.shots = os.environ.get("MFIX_SCREENSHOT_DIR") or cls.scratch / "shots"
        os.makedirs(cls.shots, exist_ok=True)
        runs = cls.scratch / "runs"
        support.synth(os.path.join(runs, "1-bed/BED.RES"), "--cells", "24x48x1", "--times", "12", "--species", "2")
        # The deck of the project, found by RUN_NAME, names a gas species.
        with open(os.path.join(runs, "1-bed/silane.mfx"), "w") as f:
            f.write("RUN_NAME = 'BED'\nSPECIES_ALIAS_g(1) = 'SiH4'\n")
        support.synth(os.path.join(runs, "2-box/BOX.RES"), "--cells", "12x20x8", "--times", "6")
        cls.server = serve_support.Server(runs)
        try:
            cls.browser = devtools.Browser(CHROMIUM, env=serve_support.chromium_environment())
            cls.browser.open_page()
        except (devtools.BrowserError, OSError) as e:
            cls.server.stop()
            cls.scratch.cleanup()
            raise unittest.SkipTest(f"chromium cannot run here: {e}")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()
        cls.scratch.cleanup()

    def rect(self, selector):
        return self.browser.evaluate(f"JSON.stringify(document.querySelector({json.dumps(selector)}).getBoundingClientRect())")

    def box(self, selector):
        r = json.loads(self.rect(selector))
        return r["left"], r["top"], r["width"], r["height"]

    def pictures(self):
        return int(self.browser.evaluate("Number(document.body.dataset.pictures || 0)"))

    def choose(self, select, value):
        """A choice in a <select>, as a person's pick sends it."""
        self.browser.evaluate(f"(() => {{ const s = document.getElementById({json.dumps(select)}); "
                              f"s.value = {json.dumps(value)}; s.dispatchEvent(new Event('change')); }})()")

    def point_of(self, h, v):
        """The place in the window of the point (h, v) of the picture's plane."""
        f = json.loads(self.browser.evaluate("JSON.stringify(page.frame)"))
        left, top, width, _ = self.box("#picture")
        ratio = width / f["width"]
        return left + (f["left"] + (h - f["hMin"]) * f["scale"]) * ratio, top + (f["top"] + (f["vMax"] - v) * f["scale"]) * ratio

    def wait(self, expression, what):
        """browser.wait_for, failing with what the page said."""
        try:
            return self.browser.wait_for(expression, what=what)
        except devtools.BrowserError as e:
            try:
                said = self.browser.evaluate("JSON.stringify([document.getElementById('status').textContent, problems])")
            except devtools.BrowserError:
                said = "(the page says nothing)"
            raise AssertionError(f"{e}; the page: {said}; the browser: {self.browser.problems()}") from e

    def shot(self, name):
        return self.browser.screenshot(os.path.join(self.shots, name))

    def test_the_page(self):
        b = self.browser
        b.navigate(self.server.url)
        since = b.mark()
        self.wait("Number(document.body.dataset.pictures || 0) >= 1", what="the first picture")
        self.assertEqual(b.evaluate("document.getElementById('picture').dataset.state"), "11")
        self.assertTrue(b.evaluate("document.getElementById('picture').naturalWidth > 200"))
        # Twelve states, the last shown: counted as a person counts them.
        self.assertIn("state 12 of 12 (index 11)", b.evaluate("document.getElementById('time-label').textContent"))
        # The tall bed in a window of 1400 x 1000: the picture fits the
        # window's height, its type that of the window (11-point labels at
        # least 11 pixels), not shrunk with the narrowed picture.
        self.assertLessEqual(b.evaluate("document.getElementById('picture').naturalHeight"), 1000)
        self.assertGreaterEqual(float(b.evaluate("document.getElementById('picture').dataset.unit")), 1.0)
        self.assertEqual(b.evaluate("document.getElementById('run').options.length"), 2)
        # A mass fraction with its species beside it, chosen by its name.
        self.assertEqual(b.evaluate("[...document.getElementById('var').options].find((o) => o.value === 'X_g_1').text"),
                         "X_g_1 (SiH4)")
        self.wait("document.body.dataset.statsState === '11'", what="the statistics of the last state")
        self.assertGreater(b.evaluate("document.querySelectorAll('#stats tbody tr').length"), 5)
        # Each row with its variable's unit, as the run gives it.
        units = json.loads(b.evaluate("JSON.stringify(Object.fromEntries([...document.querySelectorAll('#stats tbody tr')]"
                                      ".map((r) => [r.cells[0].textContent, r.cells[1].textContent])))"))
        self.assertEqual(b.evaluate("document.querySelector('#stats thead th:nth-child(2)').textContent"), "unit")
        self.assertEqual(units["P_g"], "Pa")
        self.assertEqual(units["X_g_1 (SiH4)"], "-")
        self.assertEqual(units["U_g"], "m/s")
        self.assertIn("state 12 of 12", b.evaluate("document.getElementById('stats-title').textContent"))
        self.shot("serve-loaded.png")

        # The time slider, moved with the mouse to a third of its length.
        shown = self.pictures()
        left, top, width, height = self.box("#time")
        b.click(left + width * 0.3, top + height / 2)
        state = self.wait("document.getElementById('time').value !== '11' && document.getElementById('time').value",
                           what="the slider to move")
        self.wait(f"document.getElementById('picture').dataset.state === '{state}' && "
                   f"Number(document.body.dataset.pictures) > {shown}", what="the picture of the state chosen")
        self.assertIn(int(state), range(1, 10))
        self.assertIn(f"state {int(state) + 1} of 12 (index {state})", b.evaluate("document.getElementById('time-label').textContent"))

        # Another variable.
        self.choose("var", "P_g")
        self.wait("document.getElementById('picture').dataset.variable === 'P_g'", what="the picture of P_g")

        # The cell under the pointer, then a click: its time series.
        x, y = self.point_of(0.125, 0.1)
        b.mouse("mouseMoved", x, y)
        probe = self.wait("document.getElementById('probe').textContent.startsWith('I ') && "
                           "document.getElementById('probe').textContent", what="the cell under the pointer")
        self.assertIn("J 11", probe)  # y = 0.1 in rows of 0.5 / 48 above the first interior face: J = 2 + 9
        self.assertIn("(Fluid)", probe)
        b.click(x, y)
        self.wait("document.body.dataset.plotLines === '1'", what="the plot of the cell")
        self.assertFalse(b.evaluate("document.getElementById('plot-panel').hidden"))
        self.assertIn("I, J, K = ", b.evaluate("document.getElementById('plot-title').textContent"))
        self.choose("plot-add", "EP_g")
        self.wait("document.body.dataset.plotLines === '2'", what="the second variable in the plot")
        # The plot's labels carry their units, in brackets as every label.
        b.evaluate("(() => { window.drawn = []; const fill = CanvasRenderingContext2D.prototype.fillText;"
                   " CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {"
                   " window.drawn.push(text); return fill.call(this, text, ...rest); }; drawPlot(); })()")
        drawn = json.loads(b.evaluate("JSON.stringify(window.drawn)"))
        self.assertIn("time [s]", drawn)
        self.assertIn("P_g [Pa] (left axis)", drawn)
        # The pointer stays on the cell while the slider moves: the line under
        # the picture reads the cell again at the new state, the value the
        # cell's time series has there.
        series = json.loads(b.evaluate("JSON.stringify(page.plot.data)"))
        for moved in ("7", "2"):
            b.evaluate(f"(() => {{ const t = document.getElementById('time'); t.value = '{moved}';"
                       " t.dispatchEvent(new Event('input')); })()")
            probe = self.wait(f"document.getElementById('probe').dataset.state === '{moved}' && "
                              "document.getElementById('probe').textContent", what=f"the cell read at state {moved}")
            self.assertIn(f"state {int(moved) + 1} of 12", probe)
            value = float(probe.split("P_g ")[1].split()[0])
            want = series["columns"][series["names"].index("P_g")][int(moved)]
            self.assertAlmostEqual(value, want, delta=1e-4 * abs(want))
        self.shot("serve-series.png")

        # Play: the states follow one another, then pause.
        shown = self.pictures()
        left, top, width, height = self.box("#play")
        b.click(left + width / 2, top + height / 2)
        self.wait(f"Number(document.body.dataset.pictures) >= {shown + 3}", what="three pictures played")
        b.click(left + width / 2, top + height / 2)
        self.assertEqual(b.evaluate("document.getElementById('play').textContent"), "Play")

        # The other run, then a slice across x, moved with the mouse.
        self.choose("run", "1")
        self.wait("document.getElementById('picture').dataset.slice.startsWith('z=')", what="the 3-D run's picture")
        self.assertTrue(b.evaluate("document.getElementById('plot-panel').hidden"), "the plot was of the other run")
        self.choose("axis", "x")
        self.wait("document.getElementById('picture').dataset.slice.startsWith('x=')", what="a slice across x")
        first = b.evaluate("document.getElementById('picture').dataset.slice")
        left, top, width, height = self.box("#position")
        b.click(left + width * 0.8, top + height / 2)
        self.wait(f"document.getElementById('picture').dataset.slice !== {json.dumps(first)}", what="the slice to move")
        x, y = self.point_of(0.1, 0.2)
        b.click(x, y)
        self.wait("document.body.dataset.plotLines === '1'", what="the plot of a cell of the 3-D run")
        self.wait("document.body.dataset.statsState === '5'", what="the statistics of the 3-D run's state")
        self.shot("serve-slice-x.png")
        self.assertEqual(b.evaluate("problems"), [])
        self.assertEqual(b.problems(since), [])

    def test_series_axis_labels_are_distinct_and_in_order(self):
        """The page's series axis over ranges from 1e-9 to 1e9, as the colour
        bar's labels are held in test_pictures.cpp: each tick reads as its
        value, so neighbouring ticks differ and rise."""
        b = self.browser
        b.navigate(self.server.url)
        self.wait("typeof tickLabel === 'function' && typeof niceTicks === 'function'", what="the page's script")
        shapes = [(0.413826, 1), (1.0130, 1.0241), (-0.7, 0.3), (1, 1.00002), (-2.5, -2.4913), (0.12, 3.4), (0, 3)]
        ranges = [(lo * 10.0 ** p, hi * 10.0 ** p) for p in range(-9, 10) for lo, hi in shapes]
        got = json.loads(b.evaluate(
            f"JSON.stringify({json.dumps(ranges)}.map(([lo, hi]) => [6, 8].map((count) => {{"
            " const t = niceTicks(lo, hi, count); return [t.step, t.values, t.values.map((v) => tickLabel(v, t.step))]; })))"))
        for (lo, hi), axes in zip(ranges, got):
            for step, values, labels in axes:
                with self.subTest(lo=lo, hi=hi, labels=labels):
                    self.assertGreaterEqual(len(values), 2)
                    read = [float(text) for text in labels]
                    for value, text, number in zip(values, labels, read):
                        self.assertLessEqual(abs(number - value), 1e-6 * step, text)
                    self.assertEqual(read, sorted(set(read)))
        self.assertEqual(b.evaluate("tickLabel(1.5e-5, 5e-6)"), "1.5e-5")

    def test_following_a_run_that_grows(self):
        b = self.browser
        growing = support.synth(self.scratch / "grow/BED.RES", "--cells", "16x30x1", "--times", "3")
        grown = support.synth(self.scratch / "grown/BED.RES", "--cells", "16x30x1", "--times", "6")
        server = serve_support.Server(growing, options=["--follow"])
        try:
            b.navigate(server.url)
            since = b.mark()
            self.wait("Number(document.body.dataset.pictures || 0) >= 1 && "
                       "document.getElementById('picture').dataset.state === '2'", what="the first picture")
            self.assertFalse(b.evaluate("document.getElementById('follow-note').hidden"))
            b.evaluate("window.notReloaded = true")
            for name in sorted(os.listdir(os.path.dirname(grown))):
                shutil.copy(os.path.join(os.path.dirname(grown), name), self.scratch / "grow/incoming")
                os.replace(self.scratch / "grow/incoming", os.path.join(os.path.dirname(growing), name))
            self.wait("document.getElementById('time').max === '5' && "
                       "document.getElementById('picture').dataset.state === '5'", what="the new time states")
            self.assertTrue(b.evaluate("window.notReloaded === true"))
            self.wait("document.body.dataset.statsState === '5'", what="the statistics of the newest state")
            self.shot("serve-follow.png")
            self.assertEqual(b.evaluate("problems"), [])
            self.assertEqual(b.problems(since), [])
        finally:
            b.navigate("about:blank")  # the page asks the server every two seconds: not once it has gone
            self.assertEqual(server.stop(), serve_support.STOPPED)


if __name__ == "__main__":
    unittest.main()
