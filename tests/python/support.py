"""What the Python tests share: runs made by `mfixdb synth`, exports made by
`mfixdb export`, read back with VTK's XML readers, scratch folders, and the
runs written by MFIX itself. CTest gives the paths in the environment."""

import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkFiltersCore import vtkCellCenters
from vtkmodules.vtkIOXML import vtkXMLMultiBlockDataReader, vtkXMLUnstructuredGridReader

MFIXDB = os.environ.get("MFIXDB_TOOL", "mfixdb")
SOURCE_DIR = os.environ.get("MFIX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The folder of the runs MFIX wrote: MFIX_REAL_RUNS when set (as for the C++
# tests), else the build's default, else the shared folder beside the tree.
REAL_RUNS = (os.environ.get("MFIX_REAL_RUNS") or os.environ.get("MFIX_REAL_RUNS_DEFAULT")
             or os.path.join(SOURCE_DIR, "..", "shared", "data", "mfix-runs"))


class Scratch:
    """A fresh folder, removed by cleanup()."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="mfixpytest-")

    def __truediv__(self, name):
        return os.path.join(self.path, name)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def mfixdb(*args):
    """Runs the command-line host; returns (status, stdout, stderr)."""
    done = subprocess.run([MFIXDB, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def synth(restart, *args):
    status, _, err = mfixdb("synth", restart, "--quiet", *args)
    if status != 0:
        raise RuntimeError(f"mfixdb synth failed: {err}")
    return restart


def export(restart, outdir, *args):
    """Exports a run; returns the path of its .pvd."""
    status, out, err = mfixdb("export", restart, outdir, "--quiet", *args)
    if status != 0:
        raise RuntimeError(f"mfixdb export failed: {err}")
    return out.strip()


def read_vtm(path):
    reader = vtkXMLMultiBlockDataReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def read_vtu(path):
    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def cell_arrays(grid):
    """A grid's cell arrays by name, as NumPy arrays."""
    data = grid.GetCellData()
    return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}


def geometry(grid):
    """A grid's points, offsets, connectivity and cell types as NumPy arrays."""
    cells = grid.GetCells()
    return (vtk_to_numpy(grid.GetPoints().GetData()), vtk_to_numpy(cells.GetOffsetsArray()),
            vtk_to_numpy(cells.GetConnectivityArray()), vtk_to_numpy(grid.GetCellTypesArray()))


def vtk_cell_centres(grid):
    centres = vtkCellCenters()
    centres.SetInputData(grid)
    centres.CopyArraysOff()
    centres.Update()
    return vtk_to_numpy(centres.GetOutput().GetPoints().GetData()).reshape(-1, 3)


def corner_coordinates(points, offsets, connectivity):
    """Every cell's corner points, cell by cell, in order: the geometry as it
    is whatever the numbering of the points."""
    return [points[connectivity[offsets[c]:offsets[c + 1]]] for c in range(len(offsets) - 1)]


def real_runs():
    """Every run MFIX wrote in the folder: (its folder, the path of its
    restart file), one for each subfolder that holds a .RES file."""
    runs = []
    if os.path.isdir(REAL_RUNS):
        for folder in sorted(os.listdir(REAL_RUNS)):
            directory = os.path.join(REAL_RUNS, folder)
            if os.path.isdir(directory):
                runs += [(directory, os.path.join(directory, name)) for name in sorted(os.listdir(directory))
                         if name.endswith(".RES")]
    return runs


def skip_without_real_runs():
    if not real_runs():
        raise unittest.SkipTest(f"no runs written by MFIX in {REAL_RUNS} (set MFIX_REAL_RUNS to their folder)")


def assert_equal_values(case, ours, theirs, what):
    """Equal arrays, NaN where the other has NaN."""
    case.assertEqual(ours.shape, theirs.shape, what)
    np.testing.assert_array_equal(ours, theirs, err_msg=what)
