"""Sparse Bayesian factor analysis of an expression matrix.

    import sparsefactor
    result = sparsefactor.fit(Y, nf=50, seed=1)
    result.loadings, result.scores, result.factors
    result.loadings_frame, result.scores_frame   # with the genes' and samples' names
    result.factors_by_share                       # the factors, largest share first
    sparsefactor.associate(result, adata.obs)     # which factor goes with which annotation

The fit is the command line program's, run in this process on the same
library: the same matrix, seed and options give the same numbers, bit for
bit.
"""

import os
import sys
import warnings

import numpy as np

from . import _sparsefactor

__all__ = ["fit", "associate", "FitResult", "__version__"]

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


def _gene_symbols(Y, column):
    """The names of an AnnData's genes from a column of its var, or []."""
    if column is None:
        return []
    if _module_of(Y) != "anndata":
        raise ValueError(
            f"gene_symbols={column!r} names a column of an AnnData's var; this is {_given(Y)}"
        )
    if column not in Y.var.columns:
        raise ValueError(
            f"gene_symbols={column!r} is not a column of var (its columns: "
            f"{', '.join(map(str, Y.var.columns)) or 'none'})"
        )
    symbols = Y.var[column]
    return [
        str(name) if symbol is None or symbol != symbol or str(symbol) == "" else str(symbol)
        for name, symbol in zip(Y.var_names, symbols.astype(object))
    ]


def _annotation(name, column):
    """(name, numeric, values) for the library: numbers as floats, NaN when
    missing; anything else as groups, one text per sample, "" when missing."""
    import pandas

    missing = column.isna().to_numpy()
    if pandas.api.types.is_numeric_dtype(column) and not pandas.api.types.is_bool_dtype(column):
        values = column.astype("float64").to_numpy(na_value=np.nan)
        return (str(name), True, [float(v) for v in values])
    texts = column.astype(object).to_numpy()
    return (str(name), False, ["" if gone else str(v) for v, gone in zip(texts, missing)])


def associate(fit, obs):
    """Each annotation of the samples against each factor's scores.

    fit     a FitResult
    obs     a pandas DataFrame of the samples' annotations (an AnnData's
            obs, or a table read from a file): one row per sample, matched
            to the fit's samples by name when both have names, else by
            position. A column of numbers (NaN and NA missing) is tested by
            Spearman's rank correlation; any other column (text, categories,
            booleans) holds groups, each tested against the other samples:
            effect 2AUC-1 (+1 when every sample of the group scores above
            every other, -1 below) and the Mann-Whitney p value.

    Returns a DataFrame with one row per test and factor: annotation, group
    (None for a number), test, factor (its number, from 1, as in
    fit.factors), samples, in_group, effect, p_value, p_adjusted (Benjamini-
    Hochberg over the whole table) and best (True for each annotation's
    best factor). The same numbers as sparsefactor-report's associations.tsv.
    """
    import pandas

    if not isinstance(obs, pandas.DataFrame):
        raise ValueError(f"obs must be a pandas DataFrame of the samples' annotations; got {_given(obs)}")
    N = fit.scores.shape[0]
    if fit.samples is not None and not isinstance(obs.index, pandas.RangeIndex):
        index = [str(label) for label in obs.index]
        known = set(index)
        if not any(sample in known for sample in fit.samples):
            raise ValueError(
                f"no name of obs's index is a sample of the fit (such as {fit.samples[0]!r}; "
                f"obs has {index[0]!r})" if index else "obs has no rows"
            )
        obs = obs.set_axis(index, axis=0)
        obs = obs[~obs.index.duplicated(keep="first")].reindex(fit.samples)
    elif len(obs) != N:
        raise ValueError(
            f"obs has {len(obs)} rows but the fit has {N} samples: give one row per sample, in "
            "the fit's order, or name both"
        )
    columns = [_annotation(name, obs[name]) for name in obs.columns]
    rows = _sparsefactor.associate(np.ascontiguousarray(fit.scores, dtype=np.float64), columns)
    return pandas.DataFrame(rows)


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
                        (every quantity in the data's units: loadings as the
                        values, psi, phi and theta as their squares, tau and
                        delta as their inverse squares)
    scale_exponent      the fit ran on the values times 2**scale_exponent, a
                        power of two that brings their root mean square into
                        the range where the fit works (0 for values whose root
                        mean square lies in 0.25 to 1e4, fitted as they are);
                        the results above are converted back
    gene_means P        the genes' means subtracted before the fit
                        (centre=True), or None
    factors             one record per factor (pandas DataFrame when pandas is
                        installed): nonzero, Z0, phi_floor, share, matches, top_genes,
                        and after restarts found (the share of them that found it)
    factors_by_share    the same, largest share first, with cumulative_share
    restarts, found     the restarts whose consensus started the fit (0 for a
                        single fit) and the factors at least half of them found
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
            columns=["factor", "nonzero", "Z0", "phi_floor", "share", "matches", "top_genes"]
            + (["found"] if self.restarts else []),
        ).astype({"matches": "Int64"})

    @property
    def factors_by_share(self):
        """The factor table, largest share of the data first, with the
        running total of the shares in cumulative_share."""
        order, cumulative = _sparsefactor.order_by_share(list(self.factors["share"]))
        table = self.factors.iloc[order].reset_index(drop=True)
        table.insert(table.columns.get_loc("share") + 1, "cumulative_share", cumulative)
        return table

    @property
    def factor_names(self):
        return [f"factor{k + 1}" for k in range(self.K)]

    def _frame(self, values, names):
        import pandas

        return pandas.DataFrame(values, index=names, columns=self.factor_names)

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
                *(
                    [f"{self.found} factors found in at least half of {self.restarts} "
                     f"restarts (of {self.nf} each)",
                     f"{self.K} of {self.found} factors kept"]
                    if self.restarts
                    else [f"{self.K} of {self.nf} factors kept"]
                ),
                *([self._empty_fit] if self.K == 0 else []),
                *(
                    ["every starting factor was kept: the data may hold more; fit again "
                     "with a larger nf"]
                    if not self.restarts and self.K == self.nf
                    else []
                ),
                f"{kinds['sparse']} sparse and {kinds['dense']} dense, "
                f"{kinds['phi_floor']} with PHI held at the floor, "
                f"{kinds['matching_groups']} groups of factors with matching scores "
                f"(see .factors)",
                f"{self.nonzero} non-zero loadings",
                *(
                    ["each gene's mean over the samples was subtracted before the fit"]
                    if self.gene_means is not None
                    else []
                ),
                *(
                    [f"the values were multiplied by 2^{self.scale_exponent} for the fit; "
                     "the results are in the data's units"]
                    if self.scale_exponent
                    else []
                ),
                f"seed {self.seed} (repeat the fit with seed={self.seed})",
            ]
        )


def _store_in_anndata(adata, result, prune_underflow, start, centre, restarts):
    """The fit where scanpy's tools keep theirs (as its PCA does)."""
    adata.obsm["X_sparsefactor"] = result.scores
    adata.varm["sparsefactor_loadings"] = result.loadings
    adata.uns["sparsefactor"] = {
        # The columns of obsm["X_sparsefactor"] and varm["sparsefactor_loadings"].
        "factor_names": result.factor_names,
        "params": {
            "nf": result.nf,
            "seed": result.seed,
            "start": start,
            "restarts": restarts,
            "prune_underflow": prune_underflow,
            "centre": centre,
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
    gene_symbols=None,
    centre=False,
    restarts=20,
):
    """Fits the sparse factor model to Y and returns a FitResult.

    Y               samples x genes (genes x samples with genes_in_rows=True):
                    a numpy array, a pandas DataFrame (its index and columns
                    name the samples and genes) or an AnnData (genes as
                    variables, its .X made dense if sparse; genes_in_rows=True
                    is an error). The fit reads a C-ordered float64 array of
                    samples x genes (numpy's default order; also an AnnData's
                    .X), or a Fortran-ordered one of genes x samples with
                    genes_in_rows=True, where it lies, without a copy, and
                    never writes into it; any other array (another order or
                    strides, another dtype, a sparse matrix) is copied once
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
    gene_symbols    for an AnnData: the column of var that names the genes in
                    the factor table's top_genes (symbols beside ids in
                    var_names, as scanpy's gene_symbols=); a gene whose
                    symbol is missing keeps its var_name
    centre          subtract each gene's mean over the samples before the fit
                    (result.gene_means holds them); the fit is then that of the
                    centred values, bit for bit. Without it the model describes
                    the values as given, and a warning says when the genes'
                    means are large against their spread
    restarts        fits of four fifths of the samples, each from a seed of its
                    own drawn from seed, whose factors found by at least half
                    of them start the fit of every sample (default 20: factors
                    that hold across samples and seeds); 1 is a single fit
                    (the command line's --restarts)
    store           for an AnnData: keep the fit in it, the scores in
                    obsm["X_sparsefactor"], the loadings in
                    varm["sparsefactor_loadings"], the factor table and the
                    options in uns["sparsefactor"]; False leaves it unchanged.
                    The fit is returned either way

    Values of any size the float64 range allows are fitted: the fit runs on
    them times a power of two that brings their root mean square into the
    range where it works, and gives every result back in the values' units.
    Values that look like counts or intensities not on a log scale (none
    negative, the largest far above the mean) give a warning: the model
    expects log-scale values, such as log(1 + x).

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
    restarts = _whole_number(
        restarts, "restarts", 1, 1001, "give a whole number of restarts from 1 to 1000 (1 is a single fit)"
    )
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable(iteration, K, nonzero) or None")
    if out is not None and os.fspath(out) == "":
        raise ValueError("out is empty: give an existing directory for the results, or None")
    symbols = _gene_symbols(Y, gene_symbols)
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
        centre=bool(centre),
        start=start if isinstance(start, str) else repr(start),
        restarts=restarts,
        out="" if out is None else os.fspath(out),
        genes=genes,
        samples=samples,
        symbols=symbols,
        progress=progress,
        progress_line=progress is None and _stderr_is_terminal(),
    )
    for text in result.pop("warnings"):
        warnings.warn("sparsefactor: " + text, stacklevel=2)
    result = FitResult(result, nf, genes, samples)
    result.gene_symbols = symbols or None
    if threads and result.threads[1] < threads and not _sparsefactor.forked_after_fit():
        _note(f"threads={threads} is more than the {result.threads[1]} processors this process "
              f"may run on: the fit ran on {result.threads[1]}")
    if store and _module_of(Y) == "anndata":
        _store_in_anndata(Y, result, bool(prune_underflow), start, bool(centre), restarts)
    return result
