#!/usr/bin/env python3
"""Writes examples/expression.tsv: a small expression matrix with planted
sparse structure, 100 samples (lines) by 500 genes (tab-separated fields).

Five factors each load on one block of 40 to 80 consecutive genes (adjacent
blocks overlap by up to 5 genes), with loadings of magnitude 1 to 3 and random
sign; the remaining genes load on no factor. Factor scores are standard normal
per sample and every gene gets independent noise of standard deviation 0.5, so
no gene is zero everywhere. Values carry 6 significant digits.

Deterministic: the same file on every run and every machine.
"""

import os
import random

SAMPLES = 100
GENES = 500
FACTORS = 5
NOISE_SD = 0.5
SEED = 20261220


def main():
    rng = random.Random(SEED)

    # loadings[f] maps gene index to loading for the genes of block f.
    loadings = []
    start = 10
    for _ in range(FACTORS):
        size = rng.randint(40, 80)
        block = {}
        for gene in range(start, start + size):
            magnitude = rng.uniform(1.0, 3.0)
            block[gene] = magnitude if rng.random() < 0.5 else -magnitude
        loadings.append(block)
        start += size - rng.randint(0, 5)

    lines = []
    for _ in range(SAMPLES):
        scores = [rng.gauss(0.0, 1.0) for _ in range(FACTORS)]
        values = []
        for gene in range(GENES):
            value = rng.gauss(0.0, NOISE_SD)
            for f in range(FACTORS):
                value += loadings[f].get(gene, 0.0) * scores[f]
            values.append("%.6g" % value)
        lines.append("\t".join(values) + "\n")

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expression.tsv")
    with open(path, "w", newline="\n") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
