"""The Python example of docs/python.md and examples/bed_height.py run on the
sample run (the bubbling bed scripts/demo.sh makes) and say what they should."""

import os
import re
import subprocess
import sys
import unittest

import mfixdb
import support

SAMPLE = ("--cells", "24x48x1", "--times", "40")


def python(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = support.Scratch()
        cls.restart = support.synth(cls.scratch / "out/sample/BED.RES", *SAMPLE)
        with mfixdb.open(cls.restart) as run:
            cls.states = len(run)
            y = run.points()[:, 1]
            cls.column = (y.min(), y.max())

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_python_page_example(self):
        with open(os.path.join(support.SOURCE_DIR, "docs", "python.md")) as f:
            page = f.read()
        code = re.search(r"```python\n(.*?)```", page, re.S).group(1)
        self.assertLessEqual(len(code.strip().splitlines()), 10)
        done = python(["-c", code], cwd=self.scratch.path)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), self.states)
        for line in lines:
            time, mean = (float(x) for x in re.findall(r"[-+0-9.eE]+", line)[:2])
            self.assertTrue(0 <= time and 0.3 < mean < 1.0, line)

    def test_bed_height(self):
        script = os.path.join(support.SOURCE_DIR, "examples", "bed_height.py")
        done = python([script, self.restart], cwd=self.scratch.path)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = done.stdout.splitlines()[1:]
        self.assertEqual(len(rows), self.states)
        # The sample bed fills the lower 55 % of its column; bubbles move
        # its surface a little.
        bottom, top = self.column
        for row in rows:
            height = float(row.split()[1])
            self.assertTrue(bottom + 0.45 * (top - bottom) < height < bottom + 0.65 * (top - bottom), row)
        bad = python([script, self.scratch / "missing.RES"], cwd=self.scratch.path)
        self.assertEqual(bad.returncode, 1)
        self.assertEqual(bad.stderr.strip(), self.scratch / "missing.RES" + ": cannot open: No such file or directory")

    def test_bed_height_plot(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("no Matplotlib (python3-matplotlib): the plot is not tried")
        script = os.path.join(support.SOURCE_DIR, "examples", "bed_height.py")
        done = python([script, self.restart, "--plot", "bed.png"], cwd=self.scratch.path)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.scratch / "bed.png", "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
