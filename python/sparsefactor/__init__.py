"""Sparse Bayesian factor analysis of an expression matrix.

    import sparsefactor
    result = sparsefactor.fit(Y, nf=50, seed=1)
    result.loadings, result.scores, result.factors
    result.loadings_frame, result.scores_frame   # with the genes' and samples' names

The fit is the command line program's, run in this process on the same
library: the same matrix, seed and options give the same numbers, bit for
bit.
"""

import os
import sys

import numpy as np

from . import _sparsefactor

__all__ = ["fit", "FitResult", "__version__"]

__version__ = _sparsefactor.__version__

_SEED_LIMIT = 2**64
_INT_LIMIT = 2**31
# Floats hold every whole number up to here exactly, and only some above.
_EXACT_FLOAT_LIMIT = 2**53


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
            raise ValueError(f"the name of {what} {n} is empty: names must not be empty")
        if "\0" in name:
            raise ValueError(f"the name of {what} {n}, {name!r}, holds a NUL byte")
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


def _given(value):
    """What a value that is not a matrix is, for a message."""
    if value is None:
        return "None"
    text = f"a {type(value).__name__}"
    if isinstance(value, (str, bytes, os.PathLike)):
        text += (
            f" ({value!r}); to fit a file, read it first (numpy.loadtxt, pandas.read_csv) "
            "or give it to the command line program"
        )
    return text


def _matrix(Y, genes_in_rows):
    """(array, genes_in_rows, gene names, sample names) of any supported input."""
    if _module_of(Y) == "anndata":
        if genes_in_rows:
            raise ValueError(
                "genes_in_rows=True does not apply to an AnnData: its variables are the genes "
                "and its observations the samples"
            )
        # Observations are samples, variables are genes.
        array = _numbers(np.asarray(_dense(Y.X)))
        return array, False, _names(Y.var_names, "gene"), _names(Y.obs_names, "sample")
    if _module_of(Y) == "pandas" and hasattr(Y, "columns"):
        nullable = False
        for column, dtype in Y.dtypes.items():
            if dtype.kind not in "iuf":
                raise ValueError(
                    f'column "{column}" holds values of type {dtype}: every value must be a number'
                )
            # pandas' nullable numbers (Int64, Float64) hold NA, which no
            # number stands for.
            if not isinstance(dtype, np.dtype):
                nullable = True
                missing = Y[column].isna().to_numpy()
                if missing.any():
                    raise ValueError(
                        f'column "{column}" ({dtype}) holds a missing value (NA) at row '
                        f'"{Y.index[missing.argmax()]}": every value must be a number'
                    )
        rows = _names(Y.index, "gene" if genes_in_rows else "sample")
        columns = _names(Y.columns, "sample" if genes_in_rows else "gene")
        array = _numbers(Y.to_numpy(dtype=np.float64) if nullable else Y.to_numpy())
        return (array, genes_in_rows) + ((rows, columns) if genes_in_rows else (columns, rows))
    array = np.asarray(_dense(Y))
    if array.ndim == 0:
        raise ValueError(
            "expected a matrix (a 2-dimensional numpy array, a pandas DataFrame or an AnnData); "
            f"got {_given(Y)}"
        )
    if array.ndim != 2:
        raise ValueError(
            f"the matrix must have two dimensions (samples x genes, or genes x samples "
            f"with genes_in_rows=True); this one has {array.ndim}"
        )
    return _numbers(array), genes_in_rows, [], []


def _whole_number(value, name, low, high, text):
    """value as an int: an int, or a float that holds a whole number exactly."""
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        if abs(value) > _EXACT_FLOAT_LIMIT:
            raise ValueError(
                f"{name} {value!r} is a float above 2**53, where floats do not hold every whole "
                f"number: give {name} as an int"
            )
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        kind = f"a {type(value).__name__}, " if not isinstance(value, (float, np.floating)) else ""
        raise ValueError(f"{name} {value!r} is {kind}not a whole number: {text}")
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
    loadings_frame, scores_frame
                        the same as pandas DataFrames, indexed by the genes
                        and samples (numbered from 0 without names), with
                        the columns factor1, factor2, ...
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
    threads             the smallest and largest OpenMP team the iterations ran on
    """

    def __init__(self, fit, nf, genes, samples):
        self._fitted_data = fit.pop("fitted_data")
        self._empty_fit = fit.pop("empty_fit")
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

    def _frame(self, values, names):
        import pandas

        return pandas.DataFrame(
            values, index=names, columns=[f"factor{k + 1}" for k in range(self.K)]
        )

    @property
    def loadings_frame(self):
        return self._frame(self.loadings, self.genes)

    @property
    def scores_frame(self):
        return self._frame(self.scores, self.samples)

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
                self._fitted_data,
                f"{self.K} of {self.nf} factors kept",
                *([self._empty_fit] if self.K == 0 else []),
                *(
                    ["every starting factor was kept: the data may hold more; fit again "
                     "with a larger nf"]
                    if self.K == self.nf
                    else []
                ),
                f"{kinds['sparse']} sparse and {kinds['dense']} dense, "
                f"{kinds['phi_floor']} with PHI held at the floor, "
                f"{kinds['matching_groups']} groups of factors with matching scores "
                f"(see .factors)",
                f"{self.nonzero} non-zero loadings",
                f"seed {self.seed} (repeat the fit with seed={self.seed})",
            ]
        )


def _store_in_anndata(adata, result, prune_underflow, start):
    """The fit where scanpy's tools keep theirs (as its PCA does)."""
    adata.obsm["X_sparsefactor"] = result.scores
    adata.varm["sparsefactor_loadings"] = result.loadings
    adata.uns["sparsefactor"] = {
        "params": {
            "nf": result.nf,
            "seed": result.seed,
            "start": start,
            "prune_underflow": prune_underflow,
        },
        "factors": result.factors,
        "iterations": result.iterations,
        "converged": result.converged,
        "nonzero": result.nonzero,
    }


def fit(
    Y,
    nf=50,
    seed=None,
    genes_in_rows=False,
    threads=None,
    prune_underflow=False,
    out=None,
    progress=None,
    store=True,
    start="pca",
):
    """Fits the sparse factor model to Y and returns a FitResult.

    Y               samples x genes (genes x samples with genes_in_rows=True):
                    a numpy array, a pandas DataFrame (its index and columns
                    name the samples and genes) or an AnnData (genes as
                    variables, its .X made dense if sparse; genes_in_rows=True
                    is an error)
    nf              the number of factors to start from (a whole number); the
                    fit removes the ones the data does not need
    seed            the seed of the start's random numbers; None draws one
                    (result.seed)
    threads         the number of threads the fit runs on, fixed, as
                    OMP_NUM_THREADS fixes it for the command line, and at
                    most the processors this process may run on. None (the
                    default) lets the team follow the cores that other
                    programs leave free, re-sized as they start and end
                    (or fixes it at OMP_NUM_THREADS, when set). The results are the
                    same, bit for bit, on any number of threads
    prune_underflow remove a factor whose shrinkage leaves the double range
    out             an existing directory for the command line's result files
                    (nothing is printed on standard output)
    progress        callable(iteration, K, nonzero) after every iteration;
                    None shows a progress line when sys.stderr is a terminal
    start           where the loadings start: "pca" (the default), the data's
                    principal components rotated towards sparse, independent
                    factors, which gives one factor per gene module; or
                    "random", independent normal draws, as earlier versions
                    did (the command line's --start)
    store           for an AnnData: keep the fit in it, the scores in
                    obsm["X_sparsefactor"], the loadings in
                    varm["sparsefactor_loadings"], the factor table and the
                    options in uns["sparsefactor"]; False leaves it unchanged.
                    The fit is returned either way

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
    if out is not None and "\0" in str(os.fspath(out)):
        raise ValueError(f"out {os.fspath(out)!r} holds a NUL byte, which no path can hold")
    if _sparsefactor.forked_after_fit():
        _note(
            "this process was forked after a fit, and OpenMP's threads do not survive a fork: "
            "the fit runs on one thread (multiprocessing's 'spawn' start method gives each "
            "process its own threads)"
        )
    array, genes_in_rows, genes, samples = _matrix(Y, genes_in_rows)
    result = _sparsefactor.fit(
        array,
        genes_in_rows=bool(genes_in_rows),
        nf=nf,
        seed=seed,
        threads=threads or 0,
        prune_underflow=bool(prune_underflow),
        start=start if isinstance(start, str) else repr(start),
        out="" if out is None else os.fspath(out),
        genes=genes,
        samples=samples,
        progress=progress,
        progress_line=progress is None and _stderr_is_terminal(),
    )
    result = FitResult(result, nf, genes, samples)
    if threads and result.threads[1] < threads and not _sparsefactor.forked_after_fit():
        _note(f"threads={threads} is more than the {result.threads[1]} processors this process "
              f"may run on: the fit ran on {result.threads[1]}")
    if store and _module_of(Y) == "anndata":
        _store_in_anndata(Y, result, bool(prune_underflow), start)
    return result
