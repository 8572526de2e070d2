#!/usr/bin/env python3
"""Runs the examples of README.md and of the pages in docs/ as a user would type them.

The examples are the `mfixdb ...` commands in a command table's example
column, the shell blocks (```sh) and the Python blocks (```python), all but
the README's first code block (the two set-up commands). They run in order,
the README's first, then each page of the docs/ folder beside it by name, in
one scratch folder that holds the demo's sample runs where the pages name
them: out/sample/BED.RES (the 2-D bed of scripts/demo.sh) and
out/sample3d/BED.RES (a 3-D bed). Lines that start a desktop program
(paraview) and the server (mfixdb serve) are left out. A failing example is
reported with its page, its text and what it printed.

    readme_examples.py README.md path/to/mfixdb path/to/python-module-dir
"""

import os
import re
import subprocess
import sys
import tempfile

# Desktop programs, and mfixdb serve, which runs until it is stopped (its
# own tests talk to it).
DESKTOP = ("paraview ", "pvpython ", "mfixdb serve ")


def pages(readme):
    """The README, then the pages of docs/ beside it, by name."""
    docs = os.path.join(os.path.dirname(os.path.abspath(readme)), "docs")
    found = [readme]
    if os.path.isdir(docs):
        found += [os.path.join(docs, name) for name in sorted(os.listdir(docs)) if name.endswith(".md")]
    return found


def examples(page, skip_first_block):
    """(kind, text) in the order the page gives them."""
    text = open(page, encoding="utf-8").read()
    found = []
    blocks = list(re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M))
    skipped = blocks[:1] if skip_first_block else []
    first_block_end = skipped[0].end() if skipped else 0
    spans = []
    for b in blocks[len(skipped):]:
        spans.append((b.start(), b.group(1), b.group(2)))
    # The command table: rows whose last cell is a code span with a command.
    for m in re.finditer(r"^\|.*\|\s*`(mfixdb [^`]*)`\s*\|\s*$", text, re.M):
        if m.start() > first_block_end:
            spans.append((m.start(), "row", m.group(1).replace("\\|", "|")))
    for _, kind, body in sorted(spans, key=lambda s: s[0]):
        if kind in ("sh", "row"):
            lines = [l for l in body.splitlines() if l.strip() and not l.lstrip().startswith(DESKTOP)]
            if lines:
                found.append(("sh", "\n".join(lines)))
        elif kind == "python":
            found.append(("python", body))
    return found


def main():
    readme, mfixdb, python_dir = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="readme-") as scratch:
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        os.symlink(os.path.abspath(mfixdb), os.path.join(bindir, "mfixdb"))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   PYTHONPATH=os.path.abspath(python_dir))
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        setup = ["mfixdb synth out/sample/BED.RES --cells 24x48x1 --times 40 --quiet",
                 "mfixdb synth out/sample3d/BED.RES --cells 12x24x8 --times 12 --quiet"]
        for command in setup:
            subprocess.run(["bash", "-c", command], cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
        failures = 0
        ran = 0
        for page, kind, body in ((p, k, b) for n, p in enumerate(pages(readme)) for k, b in examples(p, n == 0)):
            ran += 1
            if kind == "sh":
                argv = ["bash", "-e", "-o", "pipefail", "-c", body]
            else:
                argv = ["/usr/bin/python3", "-c", body]
            done = subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                failures += 1
                print(f"example of {os.path.basename(page)} failed (status {done.returncode}):\n{body}\n--- its output:\n"
                      f"{done.stdout[-2000:]}{done.stderr[-2000:]}\n", file=sys.stderr)
        print(f"{ran} examples of {len(pages(readme))} pages, {failures} failed")
        return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
