"""The bed analyses (run.dp, bed, profile, flux and the commands behind
them) against computations that share none of their code: scipy.signal.welch
for the spectra, NumPy over mfixdb's cell values and the lattice's faces for
plane means, drops and weights, the input deck read here with a regular
expression for the solids the initial conditions hold, and physical laws on
every run MFIX wrote: the weight at t = 0 is the deck's bed, the drop carries
the weight once the bed is fluidized, the solids crossing a plane are the
change of the solids above it, and the gas crossing a plane near the inlet
is the deck's inflow."""

import glob
import os
import re
import unittest
import warnings

import numpy as np

import mfixdb
import support

try:
    import scipy.signal as signal
except ImportError:  # a test dependency only
    signal = None

G_STANDARD = 9.80665


def real_runs():
    return sorted(glob.glob(os.path.join(support.REAL_RUNS, "*", "*.RES")))


class Lattice:
    """Faces, the Fluid cells' lattice positions and their cross areas along y."""

    def __init__(self, run):
        fx, fy, fz, system = run._faces()
        self.faces = [np.asarray(fx), np.asarray(fy), np.asarray(fz)]
        cells = run.cells()
        self.ijk = [np.asarray(cells.i) - 1, np.asarray(cells.j) - 1, np.asarray(cells.k) - 1]
        self.volume = np.asarray(cells.volume)
        width = [np.diff(f) for f in self.faces]
        planar = len(self.faces[2]) == 2
        self.width = [width[0][self.ijk[0]], width[1][self.ijk[1]],
                      np.ones(len(self.volume)) if planar else width[2][self.ijk[2]]]
        self.centre = [0.5 * (f[:-1] + f[1:])[ix] for f, ix in zip(self.faces, self.ijk)]
        if planar:
            self.centre[2] = np.zeros(len(self.volume))
        self.area_y = self.width[0] * self.width[2]

    def layer(self, y):
        return int(np.searchsorted(self.faces[1], y, side="right") - 1)

    def plane_mean(self, values, y):
        m = (self.ijk[1] == self.layer(y)) & np.isfinite(values)
        return np.sum(values[m] * self.area_y[m]) / np.sum(self.area_y[m])


def deck_values(path):
    """KEY(INDEX) -> first value of the input deck beside `path`."""
    deck = os.path.splitext(path)[0] + ".mfx"
    out = {}
    with open(deck) as f:
        for line in f:
            line = line.split("#")[0].split("!")[0]
            for key, value in re.findall(r"([A-Za-z_][A-Za-z0-9_]*(?:\([0-9, ]+\))?)\s*=\s*('[^']*'|[^\s,]+)", line):
                out[key.upper().replace(" ", "")] = value.strip("'")
    return out


def deck_bulk_density(values, lattice, phases):
    """The solids' bulk density the initial conditions give each Fluid cell."""
    rop = np.zeros(len(lattice.volume))
    for n in range(1, 50):
        bounds = [(values.get(f"IC_{lo}({n})"), values.get(f"IC_{hi}({n})"))
                  for lo, hi in (("X_W", "X_E"), ("Y_S", "Y_N"), ("Z_B", "Z_T"))]
        if all(b == (None, None) for b in bounds):
            continue
        inside = np.ones(len(rop), dtype=bool)
        for axis, (lo, hi) in enumerate(bounds):
            if lo is not None:
                inside &= lattice.centre[axis] >= float(lo)
            if hi is not None:
                inside &= lattice.centre[axis] <= float(hi)
        density = sum(float(values[f"IC_EP_S({n},{m})"]) * float(values[f"RO_S0({m})"]) for m in range(1, phases + 1))
        rop[inside] = density
    return rop


def phases_of(run):
    return sum(1 for v in run.variables if re.fullmatch(r"ROP_s_\d+", v.name))


class Spectra(unittest.TestCase):
    def setUp(self):
        if signal is None:
            self.skipTest("scipy is not installed (python3-scipy)")
        # scipy says it takes segments of n samples when n < 256, as we do.
        warnings.filterwarnings("ignore", "nperseg = 256 is greater than input length", UserWarning)

    def test_density_and_dominant_frequency_of_a_sine_with_noise(self):
        rng = np.random.default_rng(7)
        for n, fs, f0 in ((1000, 50.0, 3.1), (300, 20.0, 4.0), (90, 10.0, 1.5), (257, 8.0, 2.0)):
            t = np.arange(n) / fs
            x = 2.0 * np.sin(2 * np.pi * f0 * t) + 0.5 * rng.standard_normal(n) + 7
            freq, dens, dominant = mfixdb._core._welch_density(list(x), fs)
            f_ref, p_ref = signal.welch(x, fs)
            np.testing.assert_allclose(freq, f_ref, rtol=1e-12, atol=1e-12)
            np.testing.assert_allclose(dens, p_ref, rtol=1e-9, atol=1e-12 * p_ref.max())
            self.assertAlmostEqual(dominant, f_ref[1:][np.argmax(p_ref[1:])], delta=1e-12 * fs)
            self.assertLessEqual(abs(dominant - f0), fs / min(256, n))

    def test_a_real_runs_drop_resampled_against_scipy(self):
        support.skip_without_real_runs()
        for path in real_runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                lattice = Lattice(run)
                p = run.read_all("P_g")
                top = lattice.faces[1][lattice.ijk[1].max()]
                drop = np.array([lattice.plane_mean(s, 0.01) - lattice.plane_mean(s, 0.9 * top) for s in p])
                t = np.asarray(run.times)
                even = np.linspace(t[0], t[-1], len(t))
                f_ref, p_ref = signal.welch(np.interp(even, t, drop), (len(t) - 1) / (t[-1] - t[0]))
                ours = run.dp("y=0.01", "y=%r" % (0.9 * top), psd=True, resample=True)
                np.testing.assert_allclose(ours["frequency"], f_ref, rtol=1e-9)
                np.testing.assert_allclose(ours["density"], p_ref, rtol=1e-4, atol=1e-6 * p_ref.max())
                self.assertEqual(ours.attrs["summary"]["dominant_frequency"], ours["frequency"].to_numpy()[1:][np.argmax(p_ref[1:])])
                status, _, err = support.mfixdb("dp", path, "--from", "y=0.01", "--to", "y=0.1", "--psd", "-q")
                self.assertEqual(status, 2)
                self.assertIn("evenly spaced", err)


class PlaneMeans(unittest.TestCase):
    def runs(self):
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        yield support.synth(scratch / "BED.RES")
        yield support.synth(scratch / "BOX.RES", "--cells", "8x16x6", "--solids", "2", "--times", "5")
        if support.REAL_RUNS and os.path.isdir(support.REAL_RUNS):
            yield from real_runs()

    def test_drop_and_weight_against_numpy_over_the_same_cells(self):
        for path in self.runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                lattice = Lattice(run)
                top = lattice.faces[1][lattice.ijk[1].max() + 1]
                y1, y2 = 0.07 * top, 0.8 * top
                ours = run.dp("y=%r" % y1, "y=%r" % y2)
                p = run.read_all("P_g")
                drop = [lattice.plane_mean(s, y1) - lattice.plane_mean(s, y2) for s in p]
                np.testing.assert_allclose(ours["dp"], drop, rtol=1e-9, atol=1e-9 * np.abs(drop).max())
                self.assertEqual(list(ours["time"]), list(run.times))
                # The weight between the two layers' centres, end layers half.
                l1, l2 = lattice.layer(y1), lattice.layer(y2)
                share = np.where((lattice.ijk[1] == l1) | (lattice.ijk[1] == l2), 0.5, 1.0)
                share[(lattice.ijk[1] < l1) | (lattice.ijk[1] > l2)] = 0
                area = 0.5 * (lattice.area_y[lattice.ijk[1] == l1].sum() + lattice.area_y[lattice.ijk[1] == l2].sum())
                g = -float(deck_values(path).get("GRAVITY_Y", -G_STANDARD)) if path in real_runs() else G_STANDARD
                mass = sum(np.nansum(run.read_all("ROP_s_%d" % m) * lattice.volume * share, axis=1)
                           for m in range(1, phases_of(run) + 1))
                weight = np.mean(g * mass / area)
                summary = ours.attrs["summary"]
                self.assertAlmostEqual(summary["weight"] / weight, 1, delta=1e-9)
                self.assertAlmostEqual(summary["drop_over_weight"], np.mean(drop) / weight, delta=1e-9)
                self.assertEqual(ours.attrs["units"], {"time": "s", "dp": "Pa"})

    def test_bed_height_and_profile_against_numpy(self):
        for path in self.runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                lattice = Lattice(run)
                eps = run.read_all("EP_g")
                layers = np.unique(lattice.ijk[1])
                centres = 0.5 * (lattice.faces[1][layers] + lattice.faces[1][layers + 1])
                means = np.array([[np.sum(s[lattice.ijk[1] == l] * lattice.area_y[lattice.ijk[1] == l]) /
                                   np.sum(lattice.area_y[lattice.ijk[1] == l]) for l in layers] for s in eps])
                heights = []
                for m in means:
                    up = np.nonzero((m[:-1] < 0.8) & (m[1:] >= 0.8))[0]
                    k = up[-1]
                    heights.append(centres[k] + (0.8 - m[k]) / (m[k + 1] - m[k]) * (centres[k + 1] - centres[k]))
                np.testing.assert_allclose(run.bed()["height"], heights, rtol=1e-9)
                profile = run.profile("EP_g")
                np.testing.assert_allclose(profile["position"], centres, rtol=1e-12)
                np.testing.assert_allclose(profile["mean"], means.mean(axis=0), rtol=1e-9)
                np.testing.assert_allclose(profile["std"], means.std(axis=0), rtol=1e-6, atol=1e-9)
                self.assertEqual(list(profile["J"]), list(layers + 1))

    def test_to_xarray_places_the_cells_on_the_lattice(self):
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        for path, dims in ((support.synth(scratch / "BOX.RES", "--cells", "6x8x4", "--times", "3"), ("time", "z", "y", "x")),
                           (support.synth(scratch / "CYL.RES", "--cells", "5x8x6", "--cylindrical", "--times", "3"),
                            ("time", "theta", "y", "r"))):
            with mfixdb.open(path) as run:
                array = run.to_xarray("EP_g", states=[0, -1])
                self.assertEqual(array.dims, dims)
                self.assertEqual(array.attrs["units"], "-")
                lattice = Lattice(run)
                values = run.read("EP_g", -1)
                picked = array.isel(time=1).values[lattice.ijk[2], lattice.ijk[1], lattice.ijk[0]]
                np.testing.assert_array_equal(picked, values)
                self.assertEqual(int(np.isfinite(array.isel(time=1).values).sum()), len(values))
                np.testing.assert_allclose(array.coords["y"].values[lattice.ijk[1]], lattice.centre[1])


class RealRunLaws(unittest.TestCase):
    """Physical laws on every run MFIX wrote."""

    def setUp(self):
        support.skip_without_real_runs()

    def test_the_weight_at_the_start_is_the_decks_bed_and_the_drop_carries_it(self):
        for path in real_runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                values = deck_values(path)
                lattice = Lattice(run)
                top = lattice.faces[1][lattice.ijk[1].max() + 1]
                y1, y2 = 0.01 * top, 0.9 * top
                l1, l2 = lattice.layer(y1), lattice.layer(y2)
                share = np.where((lattice.ijk[1] == l1) | (lattice.ijk[1] == l2), 0.5, 1.0)
                share[(lattice.ijk[1] < l1) | (lattice.ijk[1] > l2)] = 0
                area = 0.5 * (lattice.area_y[lattice.ijk[1] == l1].sum() + lattice.area_y[lattice.ijk[1] == l2].sum())
                rop = deck_bulk_density(values, lattice, phases_of(run))
                deck_weight = -float(values["GRAVITY_Y"]) * np.sum(rop * lattice.volume * share) / area
                start = run.dp("y=%r" % y1, "y=%r" % y2, states=[0]).attrs["summary"]
                self.assertAlmostEqual(start["deck_weight"] / deck_weight, 1, delta=1e-9)
                self.assertAlmostEqual(start["weight"] / deck_weight, 1, delta=1e-5)
                # Once fluidized (after the first 0.02 s) the gas carries the bed.
                later = run.dp("y=%r" % y1, "y=%r" % y2, states=slice(3, None)).attrs["summary"]
                self.assertAlmostEqual(later["drop_over_weight"], 1, delta=0.2)

    def test_solids_crossing_a_plane_are_the_change_above_it(self):
        for path in real_runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                lattice = Lattice(run)
                t = np.asarray(run.times)
                layer = lattice.layer(0.1)
                above = lattice.ijk[1] > layer
                face = lattice.area_y[lattice.ijk[1] == layer].sum()
                change = crossed = 0
                for m in range(1, phases_of(run) + 1):
                    mass = np.nansum(run.read_all("ROP_s_%d" % m)[:, above] * lattice.volume[above], axis=1)
                    change += mass[-1] - mass[0]
                    flux = run.flux("y=0.1", phase="s%d" % m)
                    crossed += np.trapz(flux["net"] * face, t)
                # The states are 10 ms apart: the integral of the flux is coarse.
                self.assertAlmostEqual(crossed / change, 1, delta=0.35)

    def test_gas_crossing_a_plane_near_the_inlet_is_the_decks_inflow(self):
        for path in real_runs():
            with mfixdb.open(path) as run, self.subTest(run=os.path.basename(path)):
                values = deck_values(path)
                inflow = float(values["BC_V_G(1)"]) * float(values.get("BC_EP_G(1)", 1))
                flux = run.flux("y=0.03", phase="g")
                self.assertEqual(flux.attrs["summary"]["deck_inflow"], inflow)
                # Still rising towards it as the bed expands: within a fifth at the end.
                self.assertAlmostEqual(flux["net"].iloc[-1] / inflow, 1, delta=0.2)
                self.assertTrue((flux["downward"] == 0).all())


class ServedPage(unittest.TestCase):
    """The page of `mfixdb serve`: /api/bed gives what run.dp and run.bed
    give, bad heights are one line, and the page draws both in a browser."""

    def test_the_api_and_the_page(self):
        import shutil
        import serve_support
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        path = support.synth(scratch / "runs/BED.RES", "--times", "12")
        server = serve_support.Server(scratch / "runs")
        self.addCleanup(server.stop)
        answer = server.json("/api/bed", {"run": 0, "from": 0.02, "to": 0.4})
        with mfixdb.open(path) as run:
            dp = run.dp("y=0.02", "y=0.4")
            height = run.bed()
        np.testing.assert_array_equal(answer["dp"]["columns"]["dp"], dp["dp"])
        np.testing.assert_array_equal(answer["bed"]["columns"]["height"], height["height"])
        self.assertEqual(answer["dp"]["summary"]["weight"], dp.attrs["summary"]["weight"])
        self.assertEqual(answer["dp"]["units"]["dp"], "Pa")
        status, _, body = server.get("/api/bed", {"run": 0, "from": -3, "to": 0.4})
        self.assertEqual(status, 400)
        self.assertIn(b"y=-3 is outside the Fluid", body)

        chromium = os.environ.get("MFIX_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
        if not chromium:
            self.skipTest("no chromium: the page is not tried in a browser")
        import devtools
        try:
            browser = devtools.Browser(chromium, env=serve_support.chromium_environment())
            browser.open_page()
        except (devtools.BrowserError, OSError) as e:
            self.skipTest(f"chromium cannot run here: {e}")
        self.addCleanup(browser.close)
        browser.navigate(server.url)
        browser.wait_for("document.body.dataset.bedStates === '12'", what="the pressure drop and bed height")
        self.assertIn("drop / weight", browser.evaluate("document.getElementById('bed-summary').textContent"))
        browser.evaluate("document.getElementById('bed-to').value = '0.2'")
        browser.evaluate("document.getElementById('bed-show').click()")
        browser.wait_for("document.getElementById('bed-summary').textContent.includes('J=21')", what="the new heights")
        shots = os.environ.get("MFIX_SCREENSHOT_DIR")
        if shots:
            os.makedirs(shots, exist_ok=True)
            browser.evaluate("document.getElementById('bed-panel').scrollIntoView()")
            browser.screenshot(os.path.join(shots, "serve-bed.png"))


class Packages(unittest.TestCase):
    def test_the_module_works_without_pandas_with_one_clear_error(self):
        import subprocess
        import sys
        code = ("import sys; sys.modules['pandas'] = None; import mfixdb\n"
                "run = mfixdb.open(sys.argv[1])\n"
                "print(len(run.read('EP_g', 0)))\n"
                "try:\n    run.bed()\nexcept ImportError as e:\n    print(e)\n")
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        path = support.synth(scratch / "BED.RES", "--times", "2")
        done = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("needs the Python package pandas", done.stdout)


if __name__ == "__main__":
    unittest.main()
