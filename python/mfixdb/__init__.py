"""MFIX runs as NumPy arrays and VTK objects.

A run (a restart file NAME.RES and the result files NAME.SP1 .. NAME.SPB
beside it) is opened through the MFIX database plug-in, libMMFIXDatabase, the
way the command-line host mfixdb opens it::

    import mfixdb
    with mfixdb.open("BED.RES") as run:
        ep = run.read("EP_g", -1)          # float32, one value per Fluid cell
        print(run.times[-1], ep.mean())

``run.read`` hands out the plug-in's own array: no copy is made, and the
array stays valid after the run is closed. A file the plug-in cannot read
raises ``mfixdb.Error`` (an ``OSError``) whose message is the plug-in's one
line naming the file and the problem. Other problems the plug-in reports
while opening (a result file it cannot use, for instance) come as
``RuntimeWarning``.

Variables are named as ``run.variables`` lists them; a name differing only
in case is taken when it matches one variable alone, and an unknown name
raises ``KeyError`` listing the closest names, as mfixdb does.
"""

import os as _os

from . import _where
from ._core import Block, Cells, Connectivity, Error, Plugin, Run, Variable
from . import bed as _bed

# The bed analyses as methods of a run (pandas and xarray imported by them alone).
Run.dp, Run.bed, Run.profile, Run.flux, Run.to_xarray = _bed.dp, _bed.bed, _bed.profile, _bed.flux, _bed.to_xarray

__version__ = _where.VERSION  # the project's, as mfixdb --version and the plug-in say

__all__ = ["open", "Run", "Error", "Block", "Cells", "Connectivity", "Plugin", "Variable"]


def _pandas(call):
    try:
        import pandas
    except ImportError:
        raise ImportError(call + " needs pandas (Debian: python3-pandas)") from None
    return pandas


def _bubbles(self, threshold=0.8, thresholds=(), min_diameter=None, states=None, jobs=None):
    """The bubbles of the run at each state (sets of Fluid cells with EP_g
    above `threshold`, face-connected), followed from state to state, as
    mfixdb bubbles finds them: (bubbles, tracks), two pandas DataFrames.
    The bubbles' columns: state, time, bubble, track, cells, area (2-D, per
    unit depth) or volume, diameter, x, y, z, aspect_ratio, flags; the
    tracks': track, first_state, last_state, states, diameter, velocity
    (least squares, three states or more), davidson_reference, split_from,
    merged_into. The summary (per threshold: hold-up, bed height, events,
    sets left out) is the attribute ``summary`` of both."""
    pandas = _pandas("Run.bubbles")
    tables = self._bubbles(float(threshold), [float(t) for t in thresholds],
                           -1.0 if min_diameter is None else float(min_diameter), states,
                           int(jobs) if jobs else (_os.cpu_count() or 1))
    bubbles = pandas.DataFrame(dict(tables["bubbles"]))
    tracks = pandas.DataFrame(dict(tables["tracks"]))
    bubbles.attrs["summary"] = tracks.attrs["summary"] = tables["summary"]
    return bubbles, tracks


def _mixing(self, phase=1, states=None):
    """Lacey's index of solids phase `phase` against the rest and each
    phase's mass and mass-centroid height per state, as mfixdb mixing
    computes them: a pandas DataFrame (time, M, mass_1, height_1, ...)."""
    pandas = _pandas("Run.mixing")
    return pandas.DataFrame(dict(self._mixing(int(phase), states)))


Run.bubbles = _bubbles
Run.mixing = _mixing


def default_plugin():
    """The plug-in file open() loads: $MFIXDB_PLUGIN, else the one built or
    installed with this package."""
    explicit = _os.environ.get("MFIXDB_PLUGIN")
    if explicit:
        return explicit
    return _os.path.normpath(_os.path.join(_os.path.dirname(__file__), _where.PLUGIN))


def open(path, plugin=None, deck=None):  # noqa: A001 - the module's one way in, like io.open
    """Opens the run of the restart file `path` through the plug-in file
    `plugin` (default: default_plugin()), with the input deck `deck`
    (default: NAME.mfx beside it, else the one *.mfx there whose RUN_NAME is
    the run's, else mfix.dat; or MFIX_DECK). The run is also a context
    manager that closes it."""
    return Run(_os.fspath(path), _os.fspath(plugin) if plugin is not None else default_plugin(),
               _os.fspath(deck) if deck is not None else "")
