"""open-in-paraview.py beside an export's .pvd: valid Python that names the
export's first variable, everywhere; and where ParaView's own Python is
installed (pvpython on the PATH, or $MFIX_PVPYTHON), run by it on our
exports, under xvfb-run where that is there: a Surface coloured by the
first variable (at the points with --point-data), every time step on the
time line, no Walls cell shown, found beside the script after the folder
moved. Skipped, saying so, where ParaView is not installed."""

import json
import os
import shutil
import subprocess
import unittest

import support

PVPYTHON = os.environ.get("MFIX_PVPYTHON") or shutil.which("pvpython")

# Run by pvpython: the export's script, then what it shows, as JSON.
CHECK = r"""
import json, sys
from paraview.simple import *
from paraview import servermanager
script = sys.argv[1]
if not {render}:
    import paraview.simple
    paraview.simple.Render = lambda *args, **kwargs: None
exec(compile(open(script).read(), script, "exec"), {{"__file__": script, "__name__": "__main__"}})
source = GetActiveSource()
display = GetDisplayProperties(source, GetActiveView())
data = servermanager.Fetch(source)
flags = []
def visit(block):
    if block is None:
        return
    if block.IsA("vtkMultiBlockDataSet"):
        for b in range(block.GetNumberOfBlocks()):
            visit(block.GetBlock(b))
        return
    array = block.GetCellData().GetArray("FLAG")
    ghost = block.GetCellData().GetArray("vtkGhostType")
    for c in range(block.GetNumberOfCells()):
        if ghost is None or int(ghost.GetTuple1(c)) & 32 == 0:
            flags.append(int(array.GetTuple1(c)))
visit(data)
text = lambda value: str(value).strip("'")  # a property's value, unquoted
print(json.dumps({{"representation": text(display.Representation),
                  "colour": [text(x) for x in display.ColorArrayName],
                  "times": len(GetAnimationScene().TimeKeeper.TimestepValues),
                  "shown": len(flags), "highest flag": max(flags) if flags else None}}))
"""


class ParaViewScript(unittest.TestCase):
    def setUp(self):
        self.scratch = support.Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    CASES = [
        # label, synth, export options, association, first variable
        ("blocks, 3-D, walls written", ["--cells", "4x6x3"], ["--show-walls", "--var", "P_g,EP_g"], "CELLS", "EP_g"),
        ("blocks, planar", ["--cells", "6x8"], ["--var", "Gas Velocity"], "CELLS", "Gas Velocity"),
        ("structured, walls shown", ["--cells", "4x6x3"], ["--grid", "structured", "--show-walls"], "CELLS", "EP_g"),
        ("structured, point data", ["--cells", "5x7"], ["--grid", "structured", "--point-data"], "POINTS", "EP_g"),
        ("structured cylinder", ["--cylindrical", "--cells", "3x4x6"], ["--grid", "structured"], "CELLS", "EP_g"),
    ]

    def exported(self, n, synth, options):
        restart = support.synth(self.scratch / f"run{n}/BED.RES", "--times", "3", *synth)
        out = self.scratch / f"export{n}"
        support.export(restart, out, *options)
        return out

    def test_the_script_is_python_naming_the_first_variable(self):
        for n, (label, synth, options, association, first) in enumerate(self.CASES):
            with self.subTest(label):
                out = self.exported(n, synth, options)
                with open(os.path.join(out, "open-in-paraview.py"), encoding="utf-8") as f:
                    text = f.read()
                compile(text, "open-in-paraview.py", "exec")
                self.assertIn(f'VARIABLE = "{first}"', text)
                self.assertIn(f'ASSOCIATION = "{association}"', text)
                self.assertIn('COLLECTION = "BED.pvd"', text)

    def test_paraview_shows_the_export(self):
        if not PVPYTHON:
            self.skipTest("no pvpython: ParaView is not installed, the script is not run")
        xvfb = shutil.which("xvfb-run")
        checker = self.scratch / "check.py"
        with open(checker, "w") as f:
            f.write(CHECK.format(render="True" if xvfb else "False"))
        for n, (label, synth, options, association, first) in enumerate(self.CASES):
            with self.subTest(label):
                out = self.exported(n, synth, options)
                moved = out + "-moved"
                os.rename(out, moved)  # found beside the script, not where it was written
                command = [PVPYTHON, "--force-offscreen-rendering", checker, os.path.join(moved, "open-in-paraview.py")]
                if xvfb:
                    command = [xvfb, "-a", "-s", "-screen 0 1024x768x24"] + command
                done = subprocess.run(command, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                facts = json.loads(done.stdout.strip().splitlines()[-1])
                self.assertEqual(facts["representation"], "Surface")
                self.assertEqual(facts["colour"], [association, first])
                self.assertEqual(facts["times"], 3)
                self.assertGreater(facts["shown"], 0)
                self.assertLess(facts["highest flag"], 100, "a Walls cell is shown")


if __name__ == "__main__":
    unittest.main()
