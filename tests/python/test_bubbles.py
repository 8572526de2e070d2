"""run.bubbles, run.bubble_labels and run.mixing against computations that
share none of our code: the components of the lattice's bubble cells by
scipy.ndimage.label (face connectivity; a closed ring's seam joined here by
hand), their sizes and centroids by NumPy over the plug-in's cells, and
Lacey's index and the solids' masses from the simulator's own VTK output."""

import glob
import os
import unittest

import numpy as np
from scipy import ndimage

import mfixdb
import support


def lattice_mask(run, state, threshold, shape):
    """Fluid cells with EP_g above the threshold, on the lattice (K, J, I)."""
    cells = run.cells("Fluid")
    ep = run.read("EP_g", state)
    mask = np.zeros(shape, dtype=bool)
    above = np.where(np.isfinite(ep), ep, -1.0) > threshold
    mask[cells.k - 1, cells.j - 1, cells.i - 1] = above
    return mask


def scipy_components(mask, ring):
    """Face-connected components, numbered 1.. in the order of their first
    cell (I fastest, then J, then K); with `ring`, K = 1 and K = nz - 2 meet."""
    planar = mask.shape[0] == 1
    labels, count = ndimage.label(mask[0] if planar else mask,
                                  structure=ndimage.generate_binary_structure(2 if planar else 3, 1))
    labels = labels.reshape(mask.shape)
    if ring:
        parent = list(range(count + 1))

        def root(a):
            while parent[a] != a:
                a = parent[a]
            return a
        first, last = labels[1], labels[mask.shape[0] - 2]
        for a, b in zip(first[(first > 0) & (last > 0)], last[(first > 0) & (last > 0)]):
            ra, rb = root(int(a)), root(int(b))
            if ra != rb:
                parent[max(ra, rb)] = min(ra, rb)
        labels = np.vectorize(lambda v: root(int(v)) if v else 0, otypes=[np.int32])(labels)
    # Renumber in order of first appearance.
    flat = labels.ravel()
    order = {}
    for v in flat[flat > 0]:
        if v not in order:
            order[v] = len(order) + 1
    lookup = np.zeros(flat.max() + 1 if flat.size else 1, dtype=np.int32)
    for v, n in order.items():
        lookup[v] = n
    return lookup[labels], len(order)


def put_obstacle(restart, shape, box):
    """Makes the cells of `box` (lattice positions, from 0: (i0, i1, j0, j1),
    both ends included) Walls in a 2-D run's restart file: its flags, found
    by their first row (a wall, inlets, a wall; 128 big-endian int32 to a
    512-byte record, so the whole array lies in one stretch of bytes)."""
    nx, ny = shape
    first_row = np.array([100] + [20] * (nx - 2) + [100], dtype=">i4").tobytes()
    with open(restart, "rb") as f:
        data = bytearray(f.read())
    at = data.find(first_row)
    assert at >= 0 and data.find(first_row, at + 1) < 0, "the flags are not where they were expected"
    flags = np.frombuffer(bytes(data[at:at + 4 * nx * ny]), dtype=">i4").reshape(ny, nx).copy()
    i0, i1, j0, j1 = box
    flags[j0:j1 + 1, i0:i1 + 1] = 100
    data[at:at + 4 * nx * ny] = flags.astype(">i4").tobytes()
    with open(restart, "wb") as f:
        f.write(bytes(data))
    return restart


class BubbleRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        # (restart, closed ring, thresholds; the last keeps bubbles)
        cls.runs = [
            (support.synth(cls.scratch / "BED.RES", "--times", "6"), False, (0.7, 0.8)),
            # A wall across the middle of the bed, where the bubbles rise.
            (put_obstacle(support.synth(cls.scratch / "WALL.RES", "--times", "40"), (26, 50), (12, 13, 6, 22)), False,
             (0.7, 0.8)),
            (support.synth(cls.scratch / "BOX.RES", "--cells", "12x24x8", "--times", "4"), False, (0.7, 0.8)),
            # Sets that the ring's seam joins at 0.8.
            (support.synth(cls.scratch / "RING.RES", "--cells", "8x24x16", "--cylindrical", "--times", "4"), True,
             (0.6, 0.8)),
        ]
        if support.REAL_RUNS and os.path.isdir(support.REAL_RUNS):
            for restart in sorted(glob.glob(os.path.join(support.REAL_RUNS, "*", "*.RES"))):
                cls.runs.append((restart, False, (0.7, 0.6, 0.5)))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_components_are_scipys_with_the_same_connectivity(self):
        for restart, ring, thresholds in self.runs:
            with mfixdb.open(restart) as run:
                for state in sorted({0, len(run) // 2, len(run) - 1}):
                    for threshold in thresholds:
                        ours = run.bubble_labels(state, threshold, components=True)
                        theirs, count = scipy_components(lattice_mask(run, state, threshold, ours.shape), ring)
                        where = f"{os.path.basename(restart)} state {state} threshold {threshold}"
                        self.assertEqual(int(ours.max()), count, where)
                        np.testing.assert_array_equal(ours, theirs, err_msg=where)

    def test_the_obstacle_splits_bubbles(self):
        # Sets on both sides of the wall at one state, which the wall alone
        # keeps apart: the case above is not empty.
        restart = self.runs[1][0]
        split = 0
        with mfixdb.open(restart) as run:
            for state in range(len(run)):
                labels = run.bubble_labels(state, 0.8, components=True)[0]
                left, right = labels[6:23, 11], labels[6:23, 14]
                split += int(np.any((left > 0) & (right > 0) & (left != right)))
        self.assertGreater(split, 0)

    def test_kept_bubbles_have_the_sizes_and_centroids_numpy_gives(self):
        for restart, ring, thresholds in self.runs:
            with mfixdb.open(restart) as run:
                bubbles, tracks = run.bubbles(threshold=thresholds[-1])
                summary = bubbles.attrs["summary"]
                planar = "area" in bubbles.columns
                cells = run.cells("Fluid")
                status, out, err = support.mfixdb("bed", restart, "--threshold", str(thresholds[-1]))
                self.assertEqual(status, 0, err)
                beds = np.loadtxt(out.splitlines()[1:], delimiter=",", ndmin=2)[:, 1]
                for state in range(len(run)):
                    shape = run.bubble_labels(state, thresholds[-1]).shape
                    labels, count = scipy_components(lattice_mask(run, state, thresholds[-1], shape), ring)
                    of_cell = labels[cells.k - 1, cells.j - 1, cells.i - 1]
                    expected = []
                    for n in range(1, count + 1):
                        inside = of_cell == n
                        volume = cells.volume[inside].sum()
                        top = cells.centre[inside, 1].max()
                        d = np.sqrt(4 * volume / np.pi) if planar else np.cbrt(6 * volume / np.pi)
                        if top >= beds[state] or d < summary["min_diameter"]:
                            continue
                        centroid = (cells.volume[inside, None] * cells.centre[inside]).sum(axis=0) / volume
                        expected.append((int(inside.sum()), volume, d, centroid))
                    got = bubbles[bubbles.state == state]
                    where = f"{os.path.basename(restart)} state {state}"
                    self.assertEqual(len(got), len(expected), where)
                    # A cylinder cell's corner mean lies a little off its
                    # mid radius and angle: a tenth of a cell.
                    tolerance = 1e-9 if not ring else 0.1 * summary["cell_width"]
                    for (_, row), (n, volume, d, centroid) in zip(got.iterrows(), expected):
                        self.assertEqual(row.cells, n, where)
                        self.assertAlmostEqual(row["area" if planar else "volume"] / volume, 1.0, 9, where)
                        self.assertAlmostEqual(row.diameter / d, 1.0, 9, where)
                        np.testing.assert_allclose([row.x, row.y, row.z], centroid, atol=tolerance, err_msg=where)
                # Tracks: every bubble on one, the states counted.
                self.assertEqual(set(bubbles.track), set(tracks.track))
                counts = bubbles.groupby("track").size()
                np.testing.assert_array_equal(counts.loc[tracks.track].to_numpy(), tracks.states.to_numpy())

    def test_rise_velocity_is_the_least_squares_slope(self):
        restart = self.runs[0][0]
        with mfixdb.open(restart) as run:
            bubbles, tracks = run.bubbles()
        for _, track in tracks.iterrows():
            rows = bubbles[bubbles.track == track.track]
            if len(rows) >= 3:
                slope = np.polyfit(rows.time, rows.y, 1)[0]
                self.assertAlmostEqual(track.velocity, slope, 9)
            else:
                self.assertTrue(np.isnan(track.velocity))


class Mixing(unittest.TestCase):
    def test_lacey_and_masses_against_numpy_over_the_raw_arrays(self):
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        restart = support.synth(scratch / "TWO.RES", "--solids", "2", "--times", "3", "--cells", "10x20x4")
        with mfixdb.open(restart) as run:
            table = run.mixing(phase=2)
            self.assertEqual(list(table.columns), ["time", "M", "mass_1", "height_1", "mass_2", "height_2"])
            cells = run.cells("Fluid")
            for state, row in table.iterrows():
                rop = [run.read("ROP_s_1", state).astype(float), run.read("ROP_s_2", state).astype(float)]
                mass = [(r * cells.volume).sum() for r in rop]
                total = rop[0] + rop[1]
                held = total > 0
                x = rop[1][held] / total[held]
                p = mass[1] / sum(mass)
                variance = np.average((x - p) ** 2, weights=(total * cells.volume)[held])
                self.assertAlmostEqual(row.M, (p * (1 - p) - variance) / (p * (1 - p)), 9)
                self.assertAlmostEqual(row.mass_2 / mass[1], 1.0, 9)
            with self.assertRaises(mfixdb.Error):
                run.mixing(phase=3)

    def test_lacey_and_masses_against_the_simulators_own_output(self):
        support.skip_without_real_runs()
        folder = os.path.join(support.REAL_RUNS, "fluid_bed_3d_2solids")
        if not os.path.isdir(folder):
            self.skipTest("no fluid_bed_3d_2solids")
        with mfixdb.open(os.path.join(folder, "FB3D2S.RES")) as run:
            table = run.mixing()
        files = sorted(glob.glob(os.path.join(folder, "vtk", "VTU", "FB3D2S_[0-9]*.vtu")))
        self.assertEqual(len(files), len(table))
        for (_, row), path in zip(table.iterrows(), files):
            grid = support.read_vtu(path)
            arrays = support.cell_arrays(grid)
            volume = np.array([(b[1] - b[0]) * (b[3] - b[2]) * (b[5] - b[4])
                               for b in (grid.GetCell(c).GetBounds() for c in range(grid.GetNumberOfCells()))])
            rop = [arrays["Solids_bulk_density_1"].astype(float), arrays["Solids_bulk_density_2"].astype(float)]
            mass = [(r * volume).sum() for r in rop]
            total = rop[0] + rop[1]
            held = total > 0
            x = rop[0][held] / total[held]
            w = (total * volume)[held]
            p = mass[0] / sum(mass)
            lacey = (p * (1 - p) - np.average((x - p) ** 2, weights=w)) / (p * (1 - p))
            self.assertAlmostEqual(row.M, lacey, 6, path)
            for m in range(2):
                self.assertAlmostEqual(row[f"mass_{m + 1}"] / mass[m], 1.0, 6, path)
                height = (rop[m] * volume * arrays_centre_y(grid)).sum() / mass[m]
                self.assertAlmostEqual(row[f"height_{m + 1}"], height, 6, path)


def arrays_centre_y(grid):
    return np.array([0.5 * (b[2] + b[3]) for b in (grid.GetCell(c).GetBounds() for c in range(grid.GetNumberOfCells()))])


if __name__ == "__main__":
    unittest.main()
