#!/usr/bin/env python3
"""Single fits against the consensus of restarts, through the executable.

For each case it fits the whole matrix (seed 1) and two subsets of 90 % of
its samples (seeds 2 and 3), once with --restarts 1 and once with the
default restarts (20), and reports for each kind of fit: the factors kept (K) and
how many are dense, the share of the whole fit's factors that come back in
both subset fits at |correlation of loadings| >= 0.9 (and >= 0.8), the
same share by their scores (correlated over the samples a subset kept), the
iterations and the wall time of the whole fit, for the consensus the same
share among the factors found by nine tenths of the restarts or more and
among the rest (factors.tsv's found), and, for the leukaemia set,
how well its best factor separates each known group of samples (mean over
lineage, the B-lineage subtypes BCR/ABL, NEG, ALL1/AF4, E2A/PBX1 and sex of
|2 AUC - 1|, from sparsefactor-report's associations.tsv).

    bench/consensus_fits.py [--build build] [--cases all,dense] [--work DIR]

The leukaemia case exports Debian's r-bioc-all (128 samples x 12,625 genes,
centred) with Rscript; the dense case is planted: 10 modules of 100 genes
beside a dense factor (every gene, N(0, 0.7^2) loadings, a batch of two
groups) in 200 samples x 2,000 genes. Needs numpy.
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

EXPORT_ALL = r"""
suppressMessages(library(ALL)); data(ALL)
x <- Biobase::exprs(ALL)
write.table(x - rowMeans(x), "all.tsv", sep = "\t", quote = FALSE, col.names = NA)
p <- Biobase::pData(ALL)
write.table(data.frame(sample = colnames(x), lineage = substr(as.character(p$BT), 1, 1),
                       subtype = as.character(p$mol.biol), sex = as.character(p$sex)),
            "annotations.tsv", sep = "\t", quote = FALSE, row.names = FALSE)
"""
GROUPS = [("lineage", "B"), ("subtype", "BCR/ABL"), ("subtype", "NEG"),
          ("subtype", "ALL1/AF4"), ("subtype", "E2A/PBX1"), ("sex", "F")]


def leukaemia(work):
    subprocess.run(["Rscript", "-e", EXPORT_ALL], cwd=work, check=True)
    lines = open(os.path.join(work, "all.tsv")).read().splitlines()
    return lines, os.path.join(work, "annotations.tsv")


def dense_case():
    rng = np.random.default_rng(1)
    genes, samples, modules, size = 2000, 200, 10, 100
    L = np.zeros((genes, modules + 1))
    order = rng.permutation(genes)
    for k in range(modules):
        rows = order[k * size:(k + 1) * size]
        L[rows, k] = rng.choice([-1.0, 1.0], size) * rng.uniform(1.0, 2.0, size)
    L[:, modules] = rng.normal(0.0, 0.7, genes)
    S = rng.standard_normal((modules + 1, samples))
    S[modules] = np.where(np.arange(samples) % 2 == 0, 1.0, -1.0)
    Y = L @ S + rng.standard_normal((genes, samples)) * (0.5 * rng.uniform(0.5, 1.5, genes))[:, None]
    lines = ["\t" + "\t".join(f"s{j}" for j in range(samples))]
    lines += [f"g{i}\t" + "\t".join(f"{v:.6g}" for v in Y[i]) for i in range(genes)]
    return lines, None


def subset(lines, seed, path):
    header = lines[0].split("\t")
    n = len(header) - 1
    keep = np.sort(np.random.default_rng(seed).choice(n, int(0.9 * n), replace=False))
    with open(path, "w") as out:
        out.write("\t".join([""] + [header[1 + j] for j in keep]) + "\n")
        for line in lines[1:]:
            fields = line.split("\t")
            out.write("\t".join([fields[0]] + [fields[1 + j] for j in keep]) + "\n")


def fit(build, path, out, seed, restarts, nf):
    os.makedirs(out, exist_ok=True)
    began = time.time()
    run = subprocess.run([os.path.join(build, "sparsefactor"), "--y", path, "--out", out,
                          "--genes-in-lines", "--header", "--row-names", "--nf", str(nf),
                          "--seed", str(seed), "--restarts", str(restarts)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(run.stderr)
    itr = int(re.search(r"converged at iteration (\d+)", run.stderr).group(1))
    LAM = np.loadtxt(os.path.join(out, "LAM"), ndmin=2)
    Z = np.loadtxt(os.path.join(out, "Z"), ndmin=2)
    return LAM, int((Z[1] > 0.5).sum()), itr, time.time() - began


def found_shares(out):
    with open(os.path.join(out, "factors.tsv")) as table:
        return np.array([float(row["found"]) for row in csv.DictReader(table, delimiter="\t")])


def sample_scores(out):
    with open(os.path.join(out, "scores.tsv")) as table:
        rows = list(csv.reader(table, delimiter="\t"))[1:]
    return {row[0]: np.array([float(v) for v in row[1:]]) for row in rows}


def scores_best_correlations(A, B):
    """Each of A's factors' best |r| of scores with B's, over B's samples (A's include them)."""
    return best_correlations(np.array([A[s] for s in B]).T, np.array(list(B.values())).T)


def best_correlations(A, B):
    C = np.abs(np.corrcoef(np.vstack([A, B]))[:len(A), len(A):])
    return C.max(axis=1) if C.size else np.zeros(len(A))


def separation(build, out, annotations):
    subprocess.run([os.path.join(build, "sparsefactor-report"), out, "--samples", annotations,
                    "--out", os.path.join(out, "report.html")], check=True, capture_output=True)
    best = {}
    with open(os.path.join(out, "associations.tsv")) as table:
        for row in csv.DictReader(table, delimiter="\t"):
            key = (row["annotation"], row["group"])
            best[key] = max(best.get(key, 0.0), abs(float(row["effect"])))
    return np.mean([best.get(group, 0.0) for group in GROUPS])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--cases", default="all,dense")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="consensus-")
    os.makedirs(work, exist_ok=True)
    for case in args.cases.split(","):
        lines, annotations = leukaemia(work) if case == "all" else dense_case()
        nf = 50 if case == "all" else 30
        paths = [os.path.join(work, f"{case}-{name}.tsv") for name in ("whole", "sub1", "sub2")]
        with open(paths[0], "w") as whole:
            whole.write("\n".join(lines) + "\n")
        subset(lines, 11, paths[1])
        subset(lines, 12, paths[2])
        for restarts in (1, 20):
            outs = [os.path.join(work, f"{case}-{restarts}-{n}") for n in range(len(paths))]
            fits = [fit(args.build, path, out, n + 1, restarts, nf)
                    for n, (path, out) in enumerate(zip(paths, outs))]
            A, dense, itr, seconds = fits[0]
            whole = outs[0]
            # A factor comes back when it does in both subsets: its lesser best |r|.
            loadings_r = np.minimum(*(best_correlations(A, other[0]) for other in fits[1:]))
            back = [loadings_r >= t for t in (0.9, 0.8)]
            whole_scores = sample_scores(whole)
            scores_r = np.minimum(*(scores_best_correlations(whole_scores, sample_scores(out))
                                    for out in outs[1:]))
            line = (f"{case} restarts {restarts}: K {len(A)} ({dense} dense), "
                    f"back in both subsets {back[0].mean():.2f} at 0.9 ({back[1].mean():.2f} "
                    f"at 0.8), by scores {(scores_r >= 0.9).mean():.2f} at 0.9, "
                    f"{itr} iterations, {seconds:.1f} s")
            if restarts > 1:
                often = found_shares(whole) >= 0.9
                for label, kept in (("found >= 0.9", often), ("found < 0.9", ~often)):
                    line += (f", {label}: {back[0][kept].sum()} of {kept.sum()} back at 0.9 "
                             f"({back[1][kept].sum()} at 0.8)")
            if annotations:
                line += f", separation {separation(args.build, whole, annotations):.3f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
