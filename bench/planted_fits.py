#!/usr/bin/env python3
"""Whole fits of planted modules from each start, through the executable.

For each case: a planted matrix (genes in modules of equal size, loadings of
magnitude 1 to 2 with random signs, standard normal scores, noise of
standard deviation 0.5 x U(0.5, 1.5) per gene), written as text and fitted
with --start pca and --start random. For each fit it reports the factors
kept (K), the modules found (a factor whose loadings correlate with the
module's at |r| >= 0.99), the modules split (two or more factors each
holding a fifth of the module's genes), the mean and least over the modules
of the best factor's |r|, the iterations and the wall time.

    bench/planted_fits.py [--exe build/sparsefactor] [--cases NAME,...] [--starts pca,random]
                          [--work DIR] [--list]

Needs numpy (scripts/setup.sh bindings installs Debian's). The large cases
take minutes each (the text file alone is 0.8 GB at 2,000 x 50,000).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

# name: genes, samples, modules, genes per module, --nf, data seed, scores
CASES = {
    "bulk-10000x150-a": (10000, 150, 10, 500, 50, 1, None),
    "bulk-10000x150-b": (10000, 150, 10, 500, 50, 2, None),
    "bulk-8000x120": (8000, 120, 10, 500, 50, 3, None),
    "bulk-correlated": (10000, 150, 10, 500, 50, 4, "correlated"),
    "cells-2000x1000": (2000, 1000, 15, 100, 30, 1, None),
    "cells-2000x2000": (2000, 2000, 15, 100, 30, 1, None),
    "cells-2000x5000": (2000, 5000, 15, 100, 30, 1, None),
    "cells-2000x20000": (2000, 20000, 15, 100, 30, 1, None),
    "cells-2000x50000": (2000, 50000, 15, 100, 30, 1, None),
}


def planted(genes, samples, modules, size, seed, scores_kind):
    rng = np.random.default_rng(seed)
    loadings = np.zeros((genes, modules))
    order = rng.permutation(genes)
    for k in range(modules):
        rows = order[k * size:(k + 1) * size]
        loadings[rows, k] = rng.choice([-1.0, 1.0], size) * rng.uniform(1.0, 2.0, size)
    scores = rng.standard_normal((modules, samples))
    if scores_kind == "correlated":
        # Pairs correlated 0.95, 0.90 and 0.80, and one module whose scores
        # are half a mix of two others' (correlating 0.5 with each).
        for a, b, r in ((0, 1, 0.95), (2, 3, 0.90), (4, 5, 0.80)):
            scores[b] = r * scores[a] + np.sqrt(1.0 - r * r) * scores[b]
        scores[6] = 0.5 * scores[7] + 0.5 * scores[8] + np.sqrt(0.5) * scores[6]
    noise = 0.5 * rng.uniform(0.5, 1.5, genes)
    Y = (loadings @ scores).T + rng.standard_normal((samples, genes)) * noise
    return Y, loadings


def fit(exe, path, out, nf, start):
    os.makedirs(out, exist_ok=True)
    began = time.time()
    run = subprocess.run([exe, "--y", path, "--out", out, "--nf", str(nf), "--seed", "7",
                          "--start", start], capture_output=True, text=True)
    seconds = time.time() - began
    if run.returncode != 0:
        sys.exit(f"{exe} failed:\n{run.stderr}")
    match = re.search(r"(?:converged at iteration|within) (\d+)", run.stderr)
    LAM = np.loadtxt(os.path.join(out, "LAM"), ndmin=2).T
    return LAM, int(match.group(1)) if match else -1, seconds


def score(LAM, loadings):
    best, split = [], 0
    for m in range(loadings.shape[1]):
        on = loadings[:, m] != 0
        r = [abs(np.corrcoef(LAM[:, k], loadings[:, m])[0, 1]) if LAM[:, k].any() else 0.0
             for k in range(LAM.shape[1])]
        best.append(max(r, default=0.0))
        holders = sum(1 for k in range(LAM.shape[1]) if (LAM[on, k] != 0).sum() * 5 >= on.sum())
        split += holders > 1
    best = np.array(best)
    return (best >= 0.99).sum(), split, best.mean(), best.min()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default="build/sparsefactor")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--starts", default="pca,random")
    parser.add_argument("--work", default=None)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        for name, case in CASES.items():
            print(name, "genes %d samples %d modules %d of %d nf %d" % case[:5])
        return
    work = args.work or tempfile.mkdtemp(prefix="planted-fits-")
    os.makedirs(work, exist_ok=True)
    print("case                start   K  found split  mean |r|  min |r|  iterations  time")
    for name in args.cases.split(","):
        genes, samples, modules, size, nf, seed, kind = CASES[name]
        Y, loadings = planted(genes, samples, modules, size, seed, kind)
        path = os.path.join(work, name + ".tsv")
        if not os.path.exists(path):
            np.savetxt(path, Y, delimiter="\t", fmt="%.6g")
        del Y
        for start in args.starts.split(","):
            LAM, iterations, seconds = fit(args.exe, path, os.path.join(work, name + "-" + start),
                                           nf, start)
            found, split, mean, least = score(LAM, loadings)
            print("%-19s %-6s %3d %4d/%-3d %4d  %8.4f %8.4f  %10d  %5.1f s" %
                  (name, start, LAM.shape[1], found, modules, split, mean, least, iterations,
                   seconds), flush=True)


if __name__ == "__main__":
    main()
