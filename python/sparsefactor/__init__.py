"""Sparse Bayesian factor analysis of an expression matrix.

    import sparsefactor
    result = sparsefactor.fit(Y, nf=50, seed=1)
    result.loadings, result.scores, result.factors

The fit is the command line program's, run in this process on the same
library: the same matrix, seed and options give the same numbers, bit for
bit.
"""

import os
import sys

import numpy as np

from . import _sparsefactor

__all__ = ["fit", "FitResult"]

_SEED_LIMIT = 2**64
_INT_LIMIT = 2**31


def _note(text):
    print("sparsefactor: " + text, file=sys.stderr)


def _module_of(value):
    return type(value).__module__.split(".")[0]


def _names(labels, what):
    """Names of genes or samples from pandas labels; none for a default range."""
    if type(labels).__name__ == "RangeIndex" and labels.start == 0 and labels.step == 1:
        return []
    names = [str(label) for label in labels]
    seen = set()
    for n, name in enumerate(names):
        if name == "":
            raise ValueError(f"the name of {what} {n + 1} is empty: names must not be empty")
        if name in seen:
            raise ValueError(f'the {what} name "{name}" is repeated: names must be unique')
        seen.add(name)
    return names


def _dense(X):
    """A scipy sparse matrix made dense, after saying what that costs."""
    if _module_of(X) != "scipy" or not hasattr(X, "toarray"):
        return X
    rows, cols = X.shape
    _note(
        f"making the sparse {rows} x {cols} matrix dense for the fit: "
        f"{rows * cols * 8 / 1e6:.0f} MB"
    )
    return X.toarray()


def _numbers(array):
    """The array as float64, converted once (with a note) from another number type."""
    kind = array.dtype.kind
    if kind not in "iuf":
        raise ValueError(
            f"the matrix holds values of type {array.dtype}: every value must be a number"
        )
    if array.dtype != np.float64:
        _note(f"converting the matrix from {array.dtype} to float64")
        array = array.astype(np.float64)
    return array


def _matrix(Y, genes_in_rows):
    """(array, genes_in_rows, gene names, sample names) of any supported input."""
    if _module_of(Y) == "anndata":
        # Observations are samples, variables are genes.
        array = _numbers(np.asarray(_dense(Y.X)))
        return array, False, _names(Y.var_names, "gene"), _names(Y.obs_names, "sample")
    if _module_of(Y) == "pandas" and hasattr(Y, "columns"):
        for column, dtype in Y.dtypes.items():
            if dtype.kind not in "iuf":
                raise ValueError(
                    f'column "{column}" holds values of type {dtype}: every value must be a number'
                )
        rows = _names(Y.index, "gene" if genes_in_rows else "sample")
        columns = _names(Y.columns, "sample" if genes_in_rows else "gene")
        array = _numbers(Y.to_numpy())
        return (array, genes_in_rows) + ((rows, columns) if genes_in_rows else (columns, rows))
    array = np.asarray(_dense(Y))
    if array.ndim != 2:
        raise ValueError(
            f"the matrix must have two dimensions (samples x genes, or genes x samples "
            f"with genes_in_rows=True); this one has {array.ndim}"
        )
    return _numbers(array), genes_in_rows, [], []


def _whole_number(value, name, low, high, text):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} {value!r} is not a whole number: {text}")
    if not low <= value < high:
        raise ValueError(f"{name} {value} is out of range: {text}")
    return int(value)


def _stderr_is_terminal():
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


class FitResult:
    """A fit: K factors of P genes and N samples.

    loadings  P x K     the genes' loadings on the factors (many exactly 0.0)
    scores    N x K     the samples' factor values (posterior means)
    z         2 x K     the weights of each factor's sparse (row 0) and dense prior
    psi       P         the genes' residual variances
    phi, tau  K         the per-factor shrinkage
    theta, delta P x K  the local shrinkage of each loading
    exx       K x K     the sum over samples of the factors' second moments
    logv      2         the log mixing weights
    factors             one record per factor (pandas DataFrame when pandas is
                        installed): nonzero, Z0, phi_floor, share, matches, top_genes
    genes, samples      the names of the input, or None
    iterations, converged, seed
    """

    def __init__(self, fit, nf, genes, samples):
        self.__dict__.update(fit)
        self.nf = nf
        self.genes = genes or None
        self.samples = samples or None
        try:
            import pandas
        except ImportError:
            return
        self.factors = pandas.DataFrame.from_records(
            self.factors,
            columns=["factor", "nonzero", "Z0", "phi_floor", "share", "matches", "top_genes"],
        ).astype({"matches": "Int64"})

    @property
    def K(self):
        return self.loadings.shape[1]

    def __repr__(self):
        kinds = self.factor_kinds
        end = (
            f"converged at iteration {self.iterations}"
            if self.converged
            else f"did not converge within {self.iterations + 1} iterations"
        )
        return "\n".join(
            [
                f"sparsefactor fit: {end}",
                f"{self.K} of {self.nf} factors kept",
                f"{kinds['sparse']} sparse and {kinds['dense']} dense, "
                f"{kinds['phi_floor']} with PHI held at the floor, "
                f"{kinds['matching_groups']} groups of factors with matching scores "
                f"(see .factors)",
                f"{self.nonzero} non-zero loadings",
                f"seed {self.seed} (repeat the fit with seed={self.seed})",
            ]
        )


def fit(
    Y,
    nf=50,
    seed=None,
    genes_in_rows=False,
    threads=None,
    prune_underflow=False,
    out=None,
    progress=None,
):
    """Fits the sparse factor model to Y and returns a FitResult.

    Y               samples x genes (genes x samples with genes_in_rows=True):
                    a numpy array, a pandas DataFrame (its index and columns
                    name the samples and genes) or an AnnData (genes as
                    variables; genes_in_rows is not used)
    nf              the number of factors to start from; the fit removes the
                    ones the data does not need
    seed            the seed of the random start; None draws one (result.seed)
    threads         OpenMP threads; None keeps OpenMP's choice. The results do
                    not depend on it
    prune_underflow remove a factor whose shrinkage leaves the double range
    out             an existing directory for the command line's result files
    progress        callable(iteration, K, nonzero) after every iteration;
                    None shows a progress line when sys.stderr is a terminal

    Raises ValueError for an input the fit cannot take, MemoryError when it
    does not fit in memory, OSError for the output directory, and
    KeyboardInterrupt on Ctrl-C, which stops the fit between iterations.
    """
    nf = _whole_number(
        nf, "nf", 1, _INT_LIMIT, "the number of factors must be a whole number from 1 to 2147483647"
    )
    if seed is not None:
        seed = _whole_number(
            seed, "seed", 0, _SEED_LIMIT, "the seed must be a number from 0 to 18446744073709551615"
        )
    if threads is not None:
        threads = _whole_number(
            threads, "threads", 1, _INT_LIMIT, "give at least one thread, or None"
        )
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable(iteration, K, nonzero) or None")
    if out is not None and os.fspath(out) == "":
        raise ValueError("out is empty: give an existing directory for the results, or None")
    array, genes_in_rows, genes, samples = _matrix(Y, genes_in_rows)
    result = _sparsefactor.fit(
        array,
        genes_in_rows=bool(genes_in_rows),
        nf=nf,
        seed=seed,
        threads=threads or 0,
        prune_underflow=bool(prune_underflow),
        out="" if out is None else os.fspath(out),
        genes=genes,
        samples=samples,
        progress=progress,
        progress_line=progress is None and _stderr_is_terminal(),
    )
    return FitResult(result, nf, genes, samples)
