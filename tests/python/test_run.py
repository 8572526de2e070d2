"""mfixdb.open on runs made by our own writer: metadata, values, cells and
VTK objects against what `mfixdb export` writes for the same run (read back
with VTK's XML readers), for every layout; errors; no copies."""

import gc
import os
import subprocess
import sys
import threading
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np

import mfixdb
import support

# Layouts of runs: synth options.
LAYOUTS = {
    "cartesian 3-D": ["--cells", "5x7x3", "--times", "4", "--solids", "2"],
    "cylindrical": ["--cells", "4x6x8", "--times", "3", "--cylindrical"],
    "planar 2-D": ["--cells", "6x9x1", "--times", "3"],
}


class Layouts(unittest.TestCase):
    """Each layout is written once and exported once, with the Walls block
    (run.mesh gives all four blocks, as `export --show-walls` writes them);
    every test walks the table of layouts."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.cases = {}
        for n, (layout, options) in enumerate(LAYOUTS.items()):
            restart = support.synth(cls.scratch / f"run{n}/BED.RES", *options)
            pvd = support.export(restart, cls.scratch / f"out{n}", "--show-walls")
            entries = ElementTree.parse(pvd).getroot().find("Collection")
            files = [os.path.join(os.path.dirname(pvd), e.get("file")) for e in entries]
            times = [float(e.get("timestep")) for e in entries]
            cls.cases[layout] = (restart, files, times)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def each(self):
        """(layout, restart file, exported .vtm files, exported times)."""
        return [(layout, *case) for layout, case in self.cases.items()]

    def test_metadata_is_what_export_writes(self):
        for layout, restart, files, times in self.each():
            with self.subTest(layout=layout), mfixdb.open(restart) as run:
                self.assertEqual(len(run), len(files))
                self.assertEqual(run.times.dtype, np.float64)
                # The .pvd gives each time as the shortest text of its float.
                np.testing.assert_array_equal(np.float32(run.times), np.float32(times))
                written = support.read_vtm(files[0])
                names = [written.GetMetaData(b).Get(written.NAME()) for b in range(written.GetNumberOfBlocks())]
                self.assertEqual([b.name for b in run.blocks], names)
                self.assertEqual([b.cells for b in run.blocks],
                                 [written.GetBlock(b).GetNumberOfCells() for b in range(len(names))])
                arrays = support.cell_arrays(written.GetBlock(0))
                for variable in run.variables:
                    self.assertEqual(arrays[variable.name].ndim, 2 if variable.is_vector else 1, variable.name)
                self.assertTrue(any(v.is_vector for v in run.variables))
                self.assertEqual(run.path, restart)
                self.assertEqual(run.plugin.name, "MFIX")
                self.assertTrue(os.path.isfile(run.plugin.path))
                self.assertTrue(run.plugin.version and run.plugin.id and run.plugin.host_version)

    def test_version_is_the_one_mfixdb_and_the_plugin_say(self):
        status, out, err = support.mfixdb("--version")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[0], "mfixdb " + mfixdb.__version__)
        _, restart, _, _ = self.each()[0]
        with mfixdb.open(restart) as run:
            self.assertEqual(run.plugin.version, mfixdb.__version__)

    def test_read_gives_the_values_export_writes(self):
        for layout, restart, files, _ in self.each():
            with self.subTest(layout=layout), mfixdb.open(restart) as run:
                for state in (0, -1):
                    written = support.read_vtm(files[state])
                    for b, block in enumerate(run.blocks):
                        arrays = support.cell_arrays(written.GetBlock(b))
                        for variable in run.variables:
                            values = run.read(variable.name, state, block.name)
                            self.assertEqual(values.dtype, np.float32)
                            self.assertEqual(values.shape, (block.cells, 3) if variable.is_vector else (block.cells,))
                            support.assert_equal_values(self, values, arrays[variable.name],
                                                        f"{variable.name} {block.name} state {state}")
                # Walls carry NaN; the bed's voidage is a fraction.
                walls = run.read("EP_g", 0, "Walls")
                self.assertTrue(np.isnan(walls).all())
                fluid = run.read("EP_g", 0)
                self.assertTrue(((fluid > 0) & (fluid <= 1)).all())

    def test_read_all_stacks_the_states(self):
        for layout, restart, _, _ in self.each():
            with self.subTest(layout=layout), mfixdb.open(restart) as run:
                n = len(run)
                for states, chosen in ((None, range(n)), (slice(None, None, 2), range(0, n, 2)),
                                       (slice(-2, None), range(n - 2, n)), ([-1, 0], [n - 1, 0])):
                    for name in ("EP_g", "Gas Velocity"):
                        stacked = run.read_all(name, states)
                        expected = np.stack([run.read(name, s) for s in chosen])
                        support.assert_equal_values(self, stacked, expected, f"{name} {states}")
                self.assertEqual(run.read_all("EP_g", slice(0, 0)).shape, (0, run.blocks[0].cells))
                self.assertEqual(run.read_all("EP_g", [1], "Inlet").shape, (1, run.blocks[1].cells))

    def test_cells_are_the_cell_arrays_export_writes(self):
        for layout, restart, files, _ in self.each():
            with self.subTest(layout=layout), mfixdb.open(restart) as run:
                written = support.read_vtm(files[0])
                points = run.points()
                self.assertEqual(points.dtype, np.float64)
                self.assertEqual(points.shape[1], 3)
                for b, block in enumerate(run.blocks):
                    arrays = support.cell_arrays(written.GetBlock(b))
                    cells = run.cells(block.name)
                    for ours, theirs in (("i", "I"), ("j", "J"), ("k", "K"), ("flag", "FLAG"), ("volume", "CellVolume")):
                        support.assert_equal_values(self, getattr(cells, ours), arrays[theirs], f"{block.name} {ours}")
                    self.assertGreaterEqual(cells.i.min(initial=1), 1)
                    # Centres: the mean of each cell's corners, from the points
                    # and the connectivity.
                    c = run.connectivity(block.name)
                    self.assertEqual(len(c.types), block.cells)
                    self.assertEqual(len(c.offsets), block.cells + 1)
                    corners = support.corner_coordinates(points, c.offsets, c.connectivity)
                    mean = np.array([xyz.mean(axis=0) for xyz in corners]).reshape(-1, 3)
                    np.testing.assert_allclose(cells.centre, mean, rtol=1e-12, atol=1e-12)
                    # VTK's own cell centres agree (it places a wedge's centre
                    # at a parametric point rounded to six digits).
                    np.testing.assert_allclose(cells.centre, support.vtk_cell_centres(written.GetBlock(b)),
                                               rtol=1e-5, atol=1e-9)
                    # The same cells, corner by corner, as export writes them
                    # with the points renumbered.
                    wpoints, woffsets, wconnectivity, wtypes = support.geometry(written.GetBlock(b))
                    np.testing.assert_array_equal(c.types, wtypes)
                    for ours, theirs in zip(corners, support.corner_coordinates(wpoints, woffsets, wconnectivity)):
                        np.testing.assert_array_equal(ours, theirs)

    def test_mesh_is_what_export_writes(self):
        for layout, restart, files, times in self.each():
            with self.subTest(layout=layout), mfixdb.open(restart) as run:
                for state in (1, -1):
                    mesh = run.mesh(state)
                    written = support.read_vtm(files[state])
                    self.assertEqual(mesh.GetReferenceCount(), 1)
                    self.assertEqual(mesh.GetNumberOfBlocks(), written.GetNumberOfBlocks())
                    for b in range(mesh.GetNumberOfBlocks()):
                        ours, theirs = mesh.GetBlock(b), written.GetBlock(b)
                        self.assertEqual(mesh.GetMetaData(b).Get(mesh.NAME()), written.GetMetaData(b).Get(written.NAME()))
                        for x, y in zip(support.geometry(ours), support.geometry(theirs)):
                            np.testing.assert_array_equal(x, y)
                        a, w = support.cell_arrays(ours), support.cell_arrays(theirs)
                        self.assertEqual(sorted(a), sorted(w))
                        for name in a:
                            support.assert_equal_values(self, a[name], w[name], f"block {b} {name}")
                        time = ours.GetFieldData().GetArray("TimeValue").GetValue(0)
                        self.assertAlmostEqual(time, run.times[state])
                        self.assertAlmostEqual(time, times[state], places=6)
                # The geometry alone, or a chosen variable.
                bare = run.mesh()
                self.assertEqual(sorted(support.cell_arrays(bare.GetBlock(0))), ["CellVolume", "FLAG", "I", "J", "K"])
                one = run.mesh(0, ["EP_g"])
                self.assertIn("EP_g", support.cell_arrays(one.GetBlock(0)))
                self.assertNotIn("P_g", support.cell_arrays(one.GetBlock(0)))


class Errors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.restart = support.synth(cls.scratch / "run/BED.RES", "--cells", "4x5x2", "--times", "2")
        with open(cls.restart, "rb") as f:
            head = f.read(3000)
        with open(cls.scratch / "cut.RES", "wb") as f:
            f.write(head)
        with open(cls.scratch / "junk.RES", "wb") as f:
            f.write(b"not a restart file")
        os.mkdir(cls.scratch / "folder.RES")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_a_file_the_plugin_cannot_read_is_its_one_line(self):
        for name in ("missing.RES", "cut.RES", "junk.RES", "folder.RES"):
            path = self.scratch / name
            with self.subTest(file=name):
                # What mfixdb says of the same file, through the same plug-in.
                status, _, said = support.mfixdb("info", path)
                self.assertEqual(status, 1)
                with self.assertRaises(mfixdb.Error) as caught:
                    mfixdb.open(path)
                self.assertIsInstance(caught.exception, OSError)
                self.assertEqual(str(caught.exception), said.strip())
                self.assertNotIn("\n", str(caught.exception))
                self.assertTrue(str(caught.exception).startswith(path + ": "))

    def test_a_path_with_a_null_byte_is_refused(self):
        # The C library would read "BED.RES\0junk" as BED.RES.
        for path, plugin in ((str(self.restart) + "\0junk", None), (self.restart, mfixdb.default_plugin() + "\0x")):
            with self.subTest(path=path, plugin=plugin), self.assertRaises(ValueError) as caught:
                mfixdb.open(path, plugin=plugin)
            self.assertIn("null byte", str(caught.exception))

    def test_a_plugin_that_is_not_there(self):
        with self.assertRaises(mfixdb.Error) as caught:
            mfixdb.open(self.restart, plugin=self.scratch / "none.so")
        self.assertIn("none.so: cannot load the plug-in", str(caught.exception))

    def test_names_and_states_out_of_range(self):
        with mfixdb.open(self.restart) as run:
            n = len(run)
            for call, error in ((lambda: run.read("EP_g", n), IndexError), (lambda: run.read("EP_g", -n - 1), IndexError),
                                (lambda: run.read_all("EP_g", [0, n]), IndexError),
                                # Integers past 64 bits are out of range too, not a failed conversion.
                                (lambda: run.read_all("EP_g", [10**20]), IndexError),
                                (lambda: run.read("EP_g", -10**20), IndexError), (lambda: run.mesh(2**64), IndexError),
                                (lambda: run.read("EP_g", 1.0), TypeError),
                                (lambda: run.mesh(n), IndexError), (lambda: run.read("no such", 0), KeyError),
                                (lambda: run.read("EP_g", 0, "Nowhere"), KeyError),
                                (lambda: run.cells("Nowhere"), KeyError),
                                (lambda: run.mesh(0, ["no such"]), KeyError), (lambda: run.mesh(None, ["EP_g"]), ValueError)):
                with self.assertRaises(error):
                    call()
            # A name with a NUL is named whole, the NUL shown, not cut at it.
            for call, what in ((lambda: run.read("EP_g", 0, block="Fluid\0"), "'Fluid\\x00': a name with a NUL"),
                               (lambda: run.read("EP_g\0x", 0), "'EP_g\\x00x': a name with a NUL")):
                with self.assertRaises(KeyError) as caught:
                    call()
                self.assertIn(what, caught.exception.args[0])
            support.assert_equal_values(self, run.read("EP_g", -n), run.read("EP_g", 0), "state -n")
        with self.assertRaises(ValueError):
            run.read("EP_g", 0)
        self.assertTrue(run.closed)

    def test_names_match_exactly_then_ignoring_case(self):
        """Names as mfixdb takes them: exactly, else ignoring case; an unknown
        one is a KeyError naming the closest; several as a list or commas."""
        with mfixdb.open(self.restart) as run:
            support.assert_equal_values(self, run.read("ep_g", 1), run.read("EP_g", 1), "ep_g")
            for call in (lambda: run.read("EP_gg", 0), lambda: run.read_all("EP_gg"),
                         lambda: run.mesh(0, "Gas Velocity,EP_gg"), lambda: run.mesh(0, ["EP_gg"])):
                with self.assertRaises(KeyError) as caught:
                    call()
                self.assertIn(run.path + ' has no variable "EP_gg"; closest: EP_g, ', str(caught.exception))
            cell_arrays = {"I", "J", "K", "FLAG", "CellVolume"}
            for variables in ("ep_g,Gas Velocity", ["GAS VELOCITY", "EP_g"]):
                with self.subTest(variables=variables):
                    arrays = support.cell_arrays(run.mesh(1, variables).GetBlock(0))
                    self.assertEqual(set(arrays) - cell_arrays, {"EP_g", "Gas Velocity"})
                    support.assert_equal_values(self, arrays["EP_g"], run.read("EP_g", 1), "EP_g in the mesh")


class Species(unittest.TestCase):
    """Mass fractions by the species the deck names: X_g:SiH4, or the name
    alone where it is one species's; the variables keep their names."""

    def test_species_by_name(self):
        scratch = support.Scratch()
        try:
            restart = support.synth(scratch / "run/BED.RES", "--cells", "6x8", "--times", "2", "--species", "3,2")
            with open(scratch / "run/silane.mfx", "w") as f:
                f.write("RUN_NAME = 'BED'\nSPECIES_g(1) = 'SIH4'  SPECIES_ALIAS_g(1) = 'SiH4'\n"
                        "species_g(2) = 'SIH2'\nspecies_alias_g(3) = 'H2'\nSPECIES_ALIAS_s(1, 2) = 'H2'\n")
            with mfixdb.open(restart) as run:
                self.assertEqual(run.species, {"X_g_1": "SiH4", "X_g_2": "SIH2", "X_g_3": "H2", "X_s_1_2": "H2"})
                for name, variable in (("X_g:SiH4", "X_g_1"), ("sih4", "X_g_1"), ("SIH2", "X_g_2"),
                                       ("X_s:H2", "X_s_1_2"), ("x_g:h2", "X_g_3")):
                    with self.subTest(name=name):
                        support.assert_equal_values(self, run.read(name, 1), run.read(variable, 1), name)
                with self.assertRaises(KeyError) as caught:
                    run.read("H2", 0)
                self.assertIn("its species is that of X_g_3, X_s_1_2", str(caught.exception))
                self.assertIn("X_g_1", [v.name for v in run.variables])
        finally:
            scratch.cleanup()


class NoCopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.restart = support.synth(cls.scratch / "run/BED.RES", "--cells", "6x8x3", "--times", "3")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_array_is_the_vtk_arrays_buffer(self):
        run = mfixdb.open(self.restart)
        for name, shape in (("EP_g", (run.blocks[0].cells,)), ("Gas Velocity", (run.blocks[0].cells, 3))):
            values = run.read(name, 1)
            vtk_array = run._vtk_array_of(values)
            self.assertTrue(vtk_array.IsA("vtkFloatArray"))
            self.assertEqual(values.shape, shape)
            self.assertEqual(vtk_array.GetNumberOfValues(), values.size)
            pointer = int(vtk_array.GetVoidPointer(0)[1:].split("_")[0], 16)
            self.assertEqual(values.__array_interface__["data"][0], pointer)
            # Held by the NumPy array and by the Python object just made.
            self.assertEqual(vtk_array.GetReferenceCount(), 2)
            del values
            gc.collect()
            self.assertEqual(vtk_array.GetReferenceCount(), 1)
        kept = run.read("EP_g", 2)
        expected = kept.copy()
        run.close()
        del run
        gc.collect()
        junk = [np.full(kept.shape, -1.0, dtype=np.float32) for _ in range(50)]
        np.testing.assert_array_equal(kept, expected)
        del junk

    def test_reads_from_many_threads_at_once(self):
        with mfixdb.open(self.restart) as run:
            expected = {s: run.read("EP_g", s) for s in range(len(run))}
            results, problems = {}, []

            def read(thread):
                try:
                    for n in range(20):
                        s = (thread + n) % len(run)
                        results[(thread, n)] = (s, run.read("EP_g", s))
                except Exception as e:  # a failed thread fails the test below
                    problems.append(e)

            threads = [threading.Thread(target=read, args=(t,)) for t in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(problems, [])
            for s, values in results.values():
                np.testing.assert_array_equal(values, expected[s])


# Closes a run while another thread is inside each method that reads with
# the GIL released; run in a process of its own, so that a crash is a failed
# test and not the end of the others. argv: restart file, repetitions.
CLOSE_WHILE_READING = r"""
import sys, threading, time
import numpy as np
from vtkmodules.util.numpy_support import vtk_to_numpy
import mfixdb

restart, repetitions = sys.argv[1], int(sys.argv[2])
calls = {"cells": lambda run: run.cells().centre,
         "mesh": lambda run: vtk_to_numpy(run.mesh(1, ["EP_g", "Gas Velocity"]).GetBlock(0).GetCellData().GetArray("EP_g")),
         "read": lambda run: run.read("EP_g", 1), "read_all": lambda run: run.read_all("EP_g", [0, 1])}
with mfixdb.open(restart) as run:
    expected = {name: call(run) for name, call in calls.items()}
outcomes = {name: set() for name in calls}
for n in range(repetitions):
    for name, call in calls.items():
        run = mfixdb.open(restart)
        began, problems = threading.Event(), []

        def read():
            began.set()
            try:
                np.testing.assert_array_equal(call(run), expected[name])
                outcomes[name].add("read")
            except ValueError as e:  # closed before it began
                outcomes[name].add("closed")
                if "closed" not in str(e):
                    problems.append(e)
            except Exception as e:
                problems.append(e)

        thread = threading.Thread(target=read)
        thread.start()
        began.wait()
        time.sleep((n % 8) * 0.0004)
        run.close()
        thread.join()
        if problems:
            sys.exit(f"{name}: {problems[0]!r}")
print(" ".join(f"{name}={'+'.join(sorted(seen))}" for name, seen in outcomes.items()))
"""


class CloseWhileReading(unittest.TestCase):
    def test_a_run_closed_while_another_thread_reads_it(self):
        scratch = support.Scratch()
        self.addCleanup(scratch.cleanup)
        restart = support.synth(scratch / "run/BED.RES", "--cells", "60x70x24", "--times", "2")
        done = subprocess.run([sys.executable, "-c", CLOSE_WHILE_READING, restart, "16"], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}")
        # Each call either read the whole run or found it closed.
        for outcome in done.stdout.split():
            self.assertRegex(outcome, r"^\w+=(closed|read|closed\+read)$")


if __name__ == "__main__":
    unittest.main()
