"""`mfixdb export --grid structured --point-data`: every variable at the
lattice's points, read back with VTK's reader, against the same means made
here with NumPy from the cell values and FLAG of the file: at a point the
mean of the Fluid cells around it (FLAG 1) with a value, where none touches
it of the Inlet and Outlet cells (flags 10 to 99), NaN where neither does.
On the runs MFIX wrote, no point of a Fluid cell is NaN (Walls' NaN does
not spread into the fluid) and no inlet's stored value is averaged into a
point of the fluid."""

import glob
import os
import unittest

import numpy as np
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOXML import vtkXMLRectilinearGridReader, vtkXMLStructuredGridReader

import support


def read_lattice(path):
    reader = vtkXMLRectilinearGridReader() if path.endswith(".vtr") else vtkXMLStructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def arrays(data):
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def expected_points(values, flag, dims):
    """The means at the points (I fastest) of cell values (I fastest) on a
    lattice of point dimensions `dims`, as the docstring above says."""
    px, py, pz = dims
    nx, ny = px - 1, py - 1
    planar = pz == 1
    nz = 1 if planar else pz - 1
    comps = 1 if values.ndim == 1 else values.shape[1]
    v = values.reshape(nz, ny, nx, comps).astype(np.float64)
    f = flag.reshape(nz, ny, nx)
    finite = np.isfinite(v).all(axis=-1)
    means = []
    for mask in ((f == 1) & finite, (f >= 10) & (f < 100) & finite):
        padded = np.zeros((nz + 2, ny + 2, nx + 2, comps))
        padded[1:-1, 1:-1, 1:-1] = np.where(mask[..., None], v, 0.0)
        counted = np.zeros((nz + 2, ny + 2, nx + 2))
        counted[1:-1, 1:-1, 1:-1] = mask
        total, count = 0.0, 0.0
        for dk in ([1] if planar else [0, 1]):
            ks = slice(dk, dk + (1 if planar else nz + 1))
            for dj in (0, 1):
                for di in (0, 1):
                    total = total + padded[ks, dj:dj + ny + 1, di:di + nx + 1]
                    count = count + counted[ks, dj:dj + ny + 1, di:di + nx + 1]
        means.append((total, count))
    (fluid, nf), (port, np_) = means
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where(nf[..., None] > 0, fluid / nf[..., None],
                       np.where(np_[..., None] > 0, port / np_[..., None], np.nan))
    out = out.reshape(-1, comps)
    return out[:, 0] if comps == 1 else out, nf.reshape(-1)


class PointData(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def check_export(self, restart, extra=()):
        """Exports with --point-data; checks every state's points; returns the
        files read, with the point counts touching a Fluid cell."""
        self.exports = getattr(self, "exports", 0) + 1
        out = self.scratch / f"lattice-{self.exports}"
        support.export(restart, out, "--grid", "structured", "--point-data", *extra)
        files = sorted(glob.glob(os.path.join(out, "*.vt[rs]")))
        self.assertGreater(len(files), 1)
        read = []
        for path in files:
            grid = read_lattice(path)
            cells, points = arrays(grid.GetCellData()), arrays(grid.GetPointData())
            variables = [n for n in cells if cells[n].dtype == np.float32]
            self.assertGreater(len(variables), 3, path)
            self.assertEqual(sorted(points), sorted(variables), path)
            for name in variables:
                want, fluid_touching = expected_points(cells[name], cells["FLAG"], grid.GetDimensions())
                with self.subTest(file=os.path.basename(path), variable=name):
                    self.assertEqual(points[name].shape, want.shape)
                    np.testing.assert_allclose(points[name], want, rtol=2e-7, atol=1e-30, equal_nan=True)
            read.append((grid, cells, points, fluid_touching))
        return read

    def test_synthetic_beds_points_are_the_fluids_means(self):
        cases = [("bed, planar", ["--cells", "6x8"], ()), ("box", ["--cells", "5x6x4", "--solids", "2"], ()),
                 ("box, lz4", ["--cells", "4x5x3"], ("--compress", "lz4")),
                 ("cylinder", ["--cylindrical", "--cells", "4x5x6"], ())]
        for label, synth, extra in cases:
            with self.subTest(label):
                restart = support.synth(self.scratch / (label.replace(" ", "").replace(",", "") + "/RUN.RES"),
                                        "--times", "3", *synth)
                self.check_export(restart, extra)
        # A hand-computed point: the planar bed's second row of points sits
        # between the inlet row (J = 1) and the first fluid row (J = 2); its
        # value is the mean of the two fluid cells above it alone.
        grid, cells, points, _ = self.check_export(self.scratch / "bedplanar/RUN.RES")[-1]
        nx = grid.GetDimensions()[0] - 1
        ep = cells["EP_g"].reshape(-1, nx)
        self.assertTrue(np.all(cells["FLAG"].reshape(-1, nx)[0, 1:-1] == 20))
        at = 1 * (nx + 1) + 3  # point (i = 3, j = 1)
        self.assertAlmostEqual(points["EP_g"][at], (ep[1, 2] + ep[1, 3]) / 2, places=6)

    def test_blocks_and_an_update_of_other_options_are_refused(self):
        restart = support.synth(self.scratch / "bed/RUN.RES", "--times", "2", "--cells", "4x6")
        status, out, err = support.mfixdb("export", restart, self.scratch / "blocks", "--point-data")
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "mfixdb export: --point-data is for --grid structured\n")
        self.assertFalse(os.path.exists(self.scratch / "blocks"))
        support.export(restart, self.scratch / "lattice", "--grid", "structured")
        status, _, err = support.mfixdb("export", restart, self.scratch / "lattice", "--grid", "structured",
                                        "--point-data", "--update")
        self.assertEqual(status, 2)
        self.assertIn("was exported with no --point-data, not --point-data", err)

    def test_real_runs_fluid_points_have_the_fluids_values(self):
        if not support.REAL_RUNS or not os.path.isdir(support.REAL_RUNS):
            self.skipTest("no real MFIX runs here")
        for folder, name in (("fluid_bed_2d", "FB2D"), ("fluid_bed_3d_2solids", "FB3D2S")):
            with self.subTest(name):
                restart = os.path.join(support.REAL_RUNS, folder, name + ".RES")
                for grid, cells, points, fluid_touching in self.check_export(restart):
                    touching = fluid_touching > 0
                    self.assertGreater(touching.sum(), 100)
                    self.assertFalse(np.isnan(points["EP_g"][touching]).any())
                    # Within the range of the fluid's own values: nothing of
                    # an inlet's stored value comes in.
                    fluid = cells["EP_g"][cells["FLAG"] == 1]
                    self.assertGreaterEqual(points["EP_g"][touching].min(), fluid.min() * (1 - 1e-6))
                    self.assertLessEqual(points["EP_g"][touching].max(), fluid.max() * (1 + 1e-6))


if __name__ == "__main__":
    unittest.main()
