#!/usr/bin/env python3
"""Reads through the Python module against the plug-in's own reads, in one
process, on synthetic runs (made with `mfixdb synth` once, in
$MFIX_BENCH_DIR, default /tmp/mfix-bench):

  read:     run.read("EP_g", s) over the plug-in's GetVar of the same
            array, on a run of 200 x 200 x 200 cells (3 time states);
  read_all: run.read_all("EP_g", states) over 20 states, over 20 GetVar
            calls, on a run of 100 x 100 x 100 cells (20 time states).

Each figure is the best of several rounds, the two sides taking turns.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--mfixdb build/bin/mfixdb]
"""

import argparse
import os
import subprocess
import sys
import time

import mfixdb

HERE = os.path.dirname(os.path.abspath(__file__))


def sample_run(tool, cells, times):
    folder = os.environ.get("MFIX_BENCH_DIR", "/tmp/mfix-bench")
    restart = os.path.join(folder, f"PY{cells}T{times}.RES")
    stamp = restart + ".stamp"
    if not os.path.exists(stamp):
        print(f"writing {restart} ({cells} cells, {times} time states)", file=sys.stderr)
        subprocess.run([tool, "synth", restart, "--quiet", "--cells", cells, "--times", str(times)], check=True)
        open(stamp, "w").close()
    return restart


def best(seconds, rounds):
    return min(seconds() for _ in range(rounds))


def read_figure(run, states, rounds):
    def python():
        start = time.perf_counter()
        for s in states:
            run.read("EP_g", s)
        return time.perf_counter() - start

    return best(python, rounds), best(lambda: run._time_plugin_reads("EP_g", states), rounds)


def read_all_figure(run, states, rounds):
    def python():
        start = time.perf_counter()
        run.read_all("EP_g", states)
        return time.perf_counter() - start

    return best(python, rounds), best(lambda: run._time_plugin_reads("EP_g", states), rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mfixdb", default=os.path.join(HERE, "..", "build", "bin", "mfixdb"), help="the mfixdb tool")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with mfixdb.open(sample_run(args.mfixdb, "200x200x200", 3)) as run:
        states = list(range(len(run)))
        run.read_all("EP_g")  # into the page cache
        cells = run.blocks[0].cells
        py, floor = read_figure(run, states, args.rounds)
        print(f"read EP_g      {cells} cells, {len(states)} states: Python {py / len(states) * 1e3:7.2f} ms, "
              f"GetVar {floor / len(states) * 1e3:7.2f} ms per state, ratio {py / floor:.3f} (target <= 1.2)")
    with mfixdb.open(sample_run(args.mfixdb, "100x100x100", 20)) as run:
        states = list(range(20))
        run.read_all("EP_g", states)
        cells = run.blocks[0].cells
        py, floor = read_all_figure(run, states, args.rounds)
        print(f"read_all EP_g  {cells} cells, {len(states)} states: Python {py * 1e3:7.2f} ms, "
              f"20 x GetVar {floor * 1e3:7.2f} ms, ratio {py / floor:.3f} (target <= 1.3)")


if __name__ == "__main__":
    main()
