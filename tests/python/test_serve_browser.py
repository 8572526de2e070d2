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
        support.synth(os.path.join(runs, "1-bed/BED.RES"), "--cells", "24x48x1", "--times", "12")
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
        self.assertEqual(b.evaluate("document.getElementById('run').options.length"), 2)
        self.wait("document.body.dataset.statsState === '11'", what="the statistics of the last state")
        self.assertGreater(b.evaluate("document.querySelectorAll('#stats tbody tr').length"), 5)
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
        self.assertIn(f"state {state} of 11", b.evaluate("document.getElementById('time-label').textContent"))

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
