"""Runs written by MFIX itself: the Fluid values mfixdb reads at a few time
states equal the simulator's own VTK output of the same cells. Skipped,
saying so, when the runs are not there."""

import json
import os
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

import mfixdb
import support

# Our variable, the simulator's VTK array.
PAIRS = (("EP_g", "EP_G"), ("P_g", "P_G"), ("Gas Velocity", "Gas_Velocity"), ("Solids_Velocity_1", "Solids_Velocity_1"),
         ("ROP_s_1", "Solids_bulk_density_1"), ("ROP_s_2", "Solids_bulk_density_2"))


class RealRuns(unittest.TestCase):
    def setUp(self):
        support.skip_without_real_runs()

    def test_fluid_values_equal_the_simulators_vtk_output(self):
        compared_runs = 0
        for directory, restart in support.real_runs():
            name = os.path.basename(restart)[:-len(".RES")]
            # Only a run with the simulator's own output and the facts of its lattice.
            if not all(os.path.exists(os.path.join(directory, f)) for f in ("vtk", "truth.json")):
                continue
            compared_runs += 1
            with open(os.path.join(directory, "truth.json")) as f:
                res = json.load(f)["RES"]
            imax2, jmax2 = res["IMAX2"], res["JMAX2"]
            with self.subTest(run=name), mfixdb.open(restart) as run:
                cells = run.cells()
                # The simulator numbers its cells IJK = J + (I-1) JMAX2 + (K-1) JMAX2 IMAX2.
                ours = cells.j + (cells.i - 1) * jmax2 + (cells.k - 1) * jmax2 * imax2
                order = np.argsort(ours)
                compared = 0
                for state in (0, len(run) // 2, -1):
                    vtu = support.read_vtu(os.path.join(directory, "vtk", "VTU", f"{name}_{state % len(run):04d}.vtu"))
                    theirs = support.cell_arrays(vtu)
                    # Each of their cells among ours.
                    at = order[np.searchsorted(ours, theirs["IJK"].astype(np.int64), sorter=order)]
                    np.testing.assert_array_equal(ours[at], theirs["IJK"])
                    self.assertEqual(len(at), len(ours))
                    for variable, array in PAIRS:
                        if array not in theirs:
                            continue
                        values = run.read(variable, state)
                        np.testing.assert_array_equal(values[at], theirs[array].astype(np.float32),
                                                      err_msg=f"{variable} state {state}")
                        compared += 1
                self.assertGreaterEqual(compared, 3 * 4)
                # Their times, printed with seven digits, are ours.
                collection = ElementTree.parse(os.path.join(directory, "vtk", name + ".pvd")).getroot().find("Collection")
                theirs = [float(e.get("timestep")) for e in collection]
                np.testing.assert_allclose(run.times, theirs, rtol=1e-6, atol=1e-12)
        self.assertGreater(compared_runs, 0, "no run holds the simulator's own VTK output")


if __name__ == "__main__":
    unittest.main()
