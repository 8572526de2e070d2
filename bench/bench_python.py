#!/usr/bin/env python3
"""Reads through the Python module against the plug-in's own reads, in one
process, on a synthetic run of 200 x 200 x 200 cells and 20 time states (made
with `mfixdb synth` once, in $MFIX_BENCH_DIR, default /tmp/mfix-bench; about
10 GB, of which EP_g is 640 MB):

  read:     run.read("EP_g", s) over the plug-in's GetVar of the same array;
  read_all: run.read_all("EP_g") of the 20 states over 20 GetVar calls.

Each figure is the best of several rounds, the two sides taking turns, the
files in the page cache.

The allocator. Each GetVar returns a new array of 32 MB. After the first one
is freed, glibc raises its mmap threshold past that size, so the 20 calls of
the floor take the same freed block from the heap again and again and never
fault a page in. read_all holds two of the plug-in's arrays at once (one is
copied into the result on another thread while the next is read); when both
are freed at the end, the 64 MB free at the top of the heap reach glibc's
trim threshold (twice the raised mmap threshold) and go back to the system,
so the next read_all, and the next floor after it, fault 32 MB in again.
That is the heap's history, not the cost of either side, so by default this
benchmark keeps freed memory in the heap for both sides: mmap threshold
32 MiB (the largest glibc allows, where its own raising ends for these
arrays) and trim threshold 1 GiB, set with mallopt before anything is read.
--glibc-defaults leaves glibc as it is. The result of read_all (640 MB) is
always mapped afresh, with transparent huge pages where the system gives them,
as NumPy allocates large arrays, and its zero-filled pages are the result's
own cost.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--mfixdb build/bin/mfixdb]
"""

import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3


def keep_freed_memory():
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    if not (libc.mallopt(M_MMAP_THRESHOLD, 32 << 20) and libc.mallopt(M_TRIM_THRESHOLD, 1 << 30)):
        sys.exit("mallopt refused the thresholds")


def sample_run(tool, cells, times):
    folder = os.environ.get("MFIX_BENCH_DIR", "/tmp/mfix-bench")
    restart = os.path.join(folder, f"PY{cells}T{times}.RES")
    stamp = restart + ".stamp"
    if not os.path.exists(stamp):
        print(f"writing {restart} ({cells} cells, {times} time states)", file=sys.stderr)
        os.makedirs(folder, exist_ok=True)
        subprocess.run([tool, "synth", restart, "--quiet", "--cells", cells, "--times", str(times)], check=True)
        open(stamp, "w").close()
    return restart


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def figures(python, floor, rounds):
    """The best times of `python` and of `floor` (which returns its seconds), taking turns."""
    ours, theirs = [], []
    for _ in range(rounds):
        ours.append(timed(python))
        theirs.append(floor())
    return min(ours), min(theirs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mfixdb", default=os.path.join(HERE, "..", "build", "bin", "mfixdb"), help="the mfixdb tool")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--glibc-defaults", action="store_true", help="leave glibc's heap thresholds as they are")
    args = parser.parse_args()
    if not args.glibc_defaults:
        keep_freed_memory()
    import mfixdb

    with mfixdb.open(sample_run(args.mfixdb, "200x200x200", 20)) as run:
        states = list(range(len(run)))
        cells = run.blocks[0].cells
        run.read_all("EP_g")  # into the page cache
        run.read_all("EP_g")

        def read():
            for s in states:
                run.read("EP_g", s)

        py, floor = figures(read, lambda: run._time_plugin_reads("EP_g", states), args.rounds)
        print(f"read EP_g      {cells} cells, {len(states)} states: Python {py / len(states) * 1e3:7.2f} ms, "
              f"GetVar {floor / len(states) * 1e3:7.2f} ms per state, ratio {py / floor:.3f} (target <= 1.2)")
        py, floor = figures(lambda: run.read_all("EP_g", states), lambda: run._time_plugin_reads("EP_g", states),
                            args.rounds)
        print(f"read_all EP_g  {cells} cells, {len(states)} states: Python {py * 1e3:7.2f} ms, "
              f"{len(states)} x GetVar {floor * 1e3:7.2f} ms, ratio {py / floor:.3f} (target <= 1.3)")
    print("allocator: " + ("glibc's defaults" if args.glibc_defaults else
                           "mmap threshold 32 MiB, trim threshold 1 GiB (both sides)"))


if __name__ == "__main__":
    main()
