"""What a fluidized-bed engineer measures first, as pandas DataFrames:
the pressure drop between two planes (and its spectrum), the bed height,
time-averaged profiles and the flux of a phase through a plane; and a
variable on the run's lattice as an xarray DataArray.

Each table's ``attrs`` hold ``"units"`` (per column) , ``"summary"`` (the
summary ``mfixdb dp``, ``bed``, ``profile`` and ``flux`` print) and
``"notes"``. The definitions are those of the commands (``mfixdb dp
--help``). pandas and xarray are imported only by the calls that need
them.
"""

import json as _json


def _need(package):
    try:
        return __import__(package)
    except ImportError:
        raise ImportError(
            "mfixdb: this call needs the Python package %s (Debian: apt install python3-%s)" % (package, package)
        ) from None


def _table(run, kind, options, states, jobs):
    pandas = _need("pandas")
    names, units, columns, summary, notes = run._bed_analysis(kind, options, states, jobs)
    frame = pandas.DataFrame({name: column for name, column in zip(names, columns)})
    if kind == "profile":
        index_name = names[1]
        frame[index_name] = frame[index_name].astype("int64")
        frame["cells"] = frame["cells"].astype("int64")
    frame.attrs["units"] = dict(zip(names, units))
    frame.attrs["summary"] = _json.loads(summary)
    frame.attrs["notes"] = list(notes)
    return frame


def dp(run, from_, to, var="P_g", states=None, psd=False, resample=False, weight=True, jobs=1):
    """Per time state the difference of the plane means of `var` at planes
    `from_` and `to` ("y=0.05"): columns time, dp; with psd=True its
    Welch spectrum instead, columns frequency, density. weight=False
    leaves out the weight of the solids between the planes."""
    options = {"from": from_, "to": to, "var": var, "psd": psd, "resample": resample, "weight": weight}
    return _table(run, "dp", options, states, jobs)


def bed(run, threshold=0.8, along="y", states=None, jobs=1):
    """Per time state the bed height: columns time, height."""
    return _table(run, "bed", {"threshold": threshold, "along": along}, states, jobs)


def profile(run, var, along="y", at=None, states=None, jobs=1):
    """The time-averaged profile of `var` along an axis: columns position,
    I/J/K, mean, std, cells. `at`: planes across other axes ("x=0.05" or a
    list of them) picking a line or sheet."""
    return _table(run, "profile", {"var": var, "along": along, "at": at}, states, jobs)


def flux(run, at, phase="g", states=None, jobs=1):
    """Per time state the flux of `phase` ("g", "s1", ...) through the
    upper face of the layer holding plane `at`: columns time, upward,
    downward, net (per unit area)."""
    return _table(run, "flux", {"at": at, "phase": phase}, states, jobs)


def to_xarray(run, var, states=None):
    """`var` on the run's lattice: an xarray.DataArray over (time, z, y, x),
    or (time, theta, y, r) in a cylinder, with the cell centres as
    coordinates (boundary layers included) and the units as attributes;
    NaN outside the Fluid cells."""
    xarray = _need("xarray")
    import numpy

    fx, fy, fz, system = run._faces()
    cells = run.cells()
    values = run.read_all(var, states)
    if values.ndim != 2:
        raise ValueError("mfixdb: to_xarray takes a scalar variable; %s is a vector" % var)
    chosen = range(len(run))[states] if isinstance(states, slice) else (
        range(len(run)) if states is None else [s if s >= 0 else len(run) + s for s in states])
    times = [run.times[s] for s in chosen]
    shape = (len(times), len(fz) - 1, len(fy) - 1, len(fx) - 1)
    grid = numpy.full(shape, numpy.nan, dtype=numpy.float32)
    i = numpy.asarray(cells.i, dtype=numpy.int64) - 1
    j = numpy.asarray(cells.j, dtype=numpy.int64) - 1
    k = numpy.asarray(cells.k, dtype=numpy.int64) - 1
    grid[:, k, j, i] = values
    cylinder = system == "CYLINDRICAL" and len(fz) > 2
    names = ("theta", "y", "r") if cylinder else ("z", "y", "x")
    centre = lambda f: 0.5 * (numpy.asarray(f[:-1]) + numpy.asarray(f[1:]))
    length = run.length_unit
    coords = {
        "time": ("time", numpy.asarray(times), {"units": run.time_unit}),
        names[0]: (names[0], centre(fz), {"units": "rad" if cylinder else length}),
        names[1]: (names[1], centre(fy), {"units": length}),
        names[2]: (names[2], centre(fx), {"units": length}),
    }
    return xarray.DataArray(grid, dims=("time",) + names, coords=coords, name=var,
                            attrs={"units": run.unit_of(var), "run": run.path})
