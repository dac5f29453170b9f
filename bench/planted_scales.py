#!/usr/bin/env python3
"""The same planted matrix fitted in other units, through the executable.

One planted matrix (150 samples x 3,000 genes, 8 modules of 150 genes, noise
of standard deviation 0.5 x U(0.5, 1.5) per gene; bench/planted_fits.py's
generator) multiplied by each scale and fitted with --nf 30 and a fixed seed.
For each scale it reports the exit status, the root mean square of the
values, the factors kept, the modules found (|r| >= 0.99) and the least |r|
over the modules, the iterations, and the ratio of the non-zero loadings'
mean magnitude to that of the fit at x 1 (the scale itself when the results
are in the data's units).

    bench/planted_scales.py [--exe build/sparsefactor] [--scales 1e-4,1,1e6] [--start pca]
                            [--work DIR] [--jobs 4]
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_fits import planted, score  # noqa: E402

SCALES = "1e-300,1e-160,1e-100,1e-50,1e-20,1e-8,1e-4,0.01,0.02,0.05,0.1,0.2,1,10,1e4,1e8,1e10," \
         "1e12,1e14,1e16,1e20,1e30,1e50,1e100,1e150"


def fit(exe, path, out, start):
    os.makedirs(out, exist_ok=True)
    run = subprocess.run([exe, "--y", path, "--out", out, "--nf", "30", "--seed", "7",
                          "--start", start], capture_output=True, text=True)
    match = re.search(r"(?:converged at iteration|within) (\d+)", run.stderr)
    LAM = None
    if run.returncode == 0 and os.path.exists(os.path.join(out, "LAM")):
        LAM = np.loadtxt(os.path.join(out, "LAM"), ndmin=2).T
    return run.returncode, LAM, int(match.group(1)) if match else -1, run.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default="build/sparsefactor")
    parser.add_argument("--scales", default=SCALES)
    parser.add_argument("--start", default="pca")
    parser.add_argument("--work", default=None)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="planted-scales-")
    os.makedirs(work, exist_ok=True)
    Y, loadings = planted(3000, 150, 8, 150, 1, None)
    scales = [float(s) for s in args.scales.split(",")]

    def one(scale):
        path = os.path.join(work, "x%g.tsv" % scale)
        np.savetxt(path, Y * scale, delimiter="\t", fmt="%.17g")
        return fit(args.exe, path, os.path.join(work, "x%g-%s" % (scale, args.start)), args.start)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(scales, pool.map(one, scales)))
    base = results.get(1.0)
    base_size = np.abs(base[1][base[1] != 0]).mean() if base and base[1] is not None else None
    print("scale     status  rms        K  found  min |r|  iterations  loadings / x1")
    for scale in scales:
        status, LAM, iterations, stderr = results[scale]
        rms = np.sqrt(np.mean(Y * Y)) * scale
        if LAM is None:
            last = stderr.strip().splitlines()[-1] if stderr.strip() else ""
            print("%-9g %6d  %-9.3g  -  %s" % (scale, status, rms, last[:90]))
            continue
        found, _, _, least = score(LAM, loadings)
        nonzero = LAM[LAM != 0]
        ratio = np.abs(nonzero).mean() / base_size if base_size and nonzero.size else float("nan")
        print("%-9g %6d  %-9.3g %3d  %3d/8  %7.4f  %10d  %.4g" %
              (scale, status, rms, LAM.shape[1], found, least, iterations, ratio), flush=True)


if __name__ == "__main__":
    main()
