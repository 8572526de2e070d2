"""A run's units from Python: the system (the restart file's, else the input
deck's), where it came from, and each variable's unit, as `mfixdb dump`
gives them for the same run."""

import json
import os
import unittest
import warnings

import mfixdb
import support

# Runs by `mfixdb synth` (whose restart file says SI unless --no-units) and
# the deck written beside them: (synth options, deck text or None, system).
CASES = {
    "the restart file says SI": ([], None, "SI"),
    "the deck says CGS": (["--no-units"], "  units = 'CGS'\n", "CGS"),
    "the deck says nothing of them": (["--no-units"], "x_min = 0\n", None),
    "nothing names them": (["--no-units"], None, None),
}


class Units(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.runs = {}
        for n, (label, (options, deck, system)) in enumerate(CASES.items()):
            restart = support.synth(cls.scratch / f"run{n}/BED.RES", "--cells", "4x6", "--times", "2", "--scalars",
                                    "1", *options)
            if deck is not None:
                with open(cls.scratch / f"run{n}/BED.mfx", "w") as f:
                    f.write(deck)
            cls.runs[label] = (restart, system)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_units_are_what_dump_says(self):
        for label, (restart, system) in self.runs.items():
            status, out, err = support.mfixdb("dump", restart)
            self.assertEqual(status, 0, err)
            dumped = json.loads(out)
            with self.subTest(run=label), mfixdb.open(restart) as run:
                self.assertEqual(run.units, system)
                self.assertEqual(run.units, dumped["units"]["system"])
                self.assertEqual(run.units_source, dumped["units"]["source"])
                self.assertEqual(run.length_unit, {"SI": "m", "CGS": "cm", None: None}[system])
                self.assertEqual(run.time_unit, "s")
                if system is None:
                    self.assertIn("and the restart file records none", run.units_source)
                for variable in dumped["variables"]:
                    self.assertEqual(run.unit_of(variable["name"]), variable["unit"], variable["name"])
                expected = {"SI": ("-", "Pa", "m/s", None), "CGS": ("-", "dyne/cm^2", "cm/s", None),
                            None: (None, None, None, None)}[system]
                self.assertEqual(tuple(run.unit_of(n) for n in ("EP_g", "P_g", "Gas Velocity", "Scalar_1")), expected)
                with self.assertRaises(KeyError):
                    run.unit_of("no such")
        with self.assertRaises(ValueError):
            run.unit_of("EP_g")
        with self.assertRaises(ValueError):
            run.units

    def test_the_deck_given_or_named_after_the_project(self):
        restart, _ = self.runs["nothing names them"]
        folder = os.path.dirname(restart)
        given = str(self.scratch / "any-name.txt")
        with open(given, "w") as f:
            f.write("units = 'CGS'\n")
        # synth records RUN_NAME BED, as the simulator does: the deck of the
        # project is found by it.
        project = os.path.join(folder, "fluidized_bed.mfx")
        with open(project, "w") as f:
            f.write("RUN_NAME = 'BED'\nunits = 'SI'\n")
        try:
            for deck, system, source in ((given, "CGS", given), (None, "SI", project)):
                with self.subTest(deck=deck), mfixdb.open(restart, deck=deck) as run:
                    self.assertEqual((run.units, run.units_source), (system, source))
        finally:
            os.remove(project)

    def test_a_deck_at_odds_with_the_restart_file_is_a_warning(self):
        restart, _ = self.runs["the restart file says SI"]
        deck = restart[:-len(".RES")] + ".mfx"
        with open(deck, "w") as f:
            f.write("units = 'CGS'\n")
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                with mfixdb.open(restart) as run:
                    self.assertEqual(run.units, "SI")
                    self.assertEqual(run.units_source, f"the restart file ({deck} says CGS)")
            self.assertEqual([str(w.message) for w in caught],
                             [f"{deck}: UNITS = 'CGS', but the restart file records SI; taking SI"])
        finally:
            os.remove(deck)


if __name__ == "__main__":
    unittest.main()
