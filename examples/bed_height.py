#!/usr/bin/env python3
"""The height of a fluidised bed over time, from the gas voidage EP_g.

At every saved time the Fluid cells are grouped in layers of equal height
(y, the axial direction of a cylinder too) and each layer's voidage is
averaged, weighted by cell volume. The bed surface is where the voidage of
the layers, read from the top down, first falls below a threshold (0.7 by
default), placed between the two layers by linear interpolation.

    PYTHONPATH=build/python /usr/bin/python3 examples/bed_height.py out/sample/BED.RES
    ... --plot bed.png      # also a plot, with Matplotlib (python3-matplotlib)
"""

import argparse
import sys

import numpy as np

import mfixdb


def bed_heights(run, threshold=0.7):
    """(times, heights): the bed surface at every time state of `run`."""
    cells = run.cells()
    height = cells.centre[:, 1]
    layers, layer = np.unique(np.round(height, 9), return_inverse=True)
    heights = []
    for state in range(len(run)):
        voidage = run.read("EP_g", state)
        known = ~np.isnan(voidage)
        weight = np.bincount(layer[known], cells.volume[known], minlength=len(layers))
        total = np.bincount(layer[known], (cells.volume * voidage)[known], minlength=len(layers))
        mean = np.divide(total, weight, out=np.full(len(layers), np.nan), where=weight > 0)
        dense = np.nonzero(mean < threshold)[0]
        if len(dense) == 0:
            heights.append(layers[0])  # no bed at all
            continue
        top = dense[-1]
        if top + 1 == len(layers):
            heights.append(layers[-1])  # filled to the top
            continue
        # Between the top dense layer and the one above it.
        below, above = mean[top], mean[top + 1]
        share = (threshold - below) / (above - below) if above != below else 0.0
        heights.append(layers[top] + share * (layers[top + 1] - layers[top]))
    return run.times, np.array(heights)


def main():
    parser = argparse.ArgumentParser(description="The height of a fluidised bed over time, from EP_g.")
    parser.add_argument("run", help="the restart file NAME.RES")
    parser.add_argument("--threshold", type=float, default=0.7, help="the voidage of the bed surface (0.7)")
    parser.add_argument("--plot", metavar="FILE", help="also plot the height over time into FILE (PNG, PDF, SVG)")
    args = parser.parse_args()
    try:
        with mfixdb.open(args.run) as run:
            times, heights = bed_heights(run, args.threshold)
    except mfixdb.Error as e:
        print(e, file=sys.stderr)
        return 1
    print("time (s)   bed height (m)")
    for t, h in zip(times, heights):
        print(f"{t:8.4f}   {h:.4f}")
    if args.plot:
        try:
            import matplotlib
        except ImportError:
            print("bed_height.py: no plot: Matplotlib is not installed (apt install python3-matplotlib)",
                  file=sys.stderr)
            return 2
        matplotlib.use("Agg")
        from matplotlib import pyplot

        figure, axes = pyplot.subplots(figsize=(6, 3.5))
        axes.plot(times, heights, marker="o", markersize=3)
        axes.set_xlabel("time (s)")
        axes.set_ylabel("bed height (m)")
        axes.set_title(f"{args.run}: EP_g < {args.threshold}")
        figure.tight_layout()
        figure.savefig(args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
