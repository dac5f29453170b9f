"""sparsefactor.associate, the factor table by share and the gene symbols,
on the fixture of tests/data that the command line's report is tested on
too: the expected numbers are worked by hand (see the C++ tests of the
associations)."""

import math
import types
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import sparsefactor

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "expression.tsv"


def two_sided_normal(z):
    return math.erfc(z / math.sqrt(2.0))


# Group A (s1-s3) against B on factor 1 (scores 1..6): U = 0, sigma^2 = 5.25.
PERFECT = two_sided_normal(4.0 / math.sqrt(5.25))
MIXED = two_sided_normal(2.0 / math.sqrt(5.25))
# dose on factor 1 over s1-s5: rho 0.8, t / sqrt(3) = 4/3 with 3 degrees of freedom.
DOSE_P = 2.0 * (0.5 - (math.atan(4.0 / 3.0) + 12.0 / 25.0) / math.pi)


@pytest.fixture()
def fixture():
    scores = pd.read_csv(DATA / "association-scores.tsv", sep="\t", index_col=0)
    obs = pd.read_csv(DATA / "association-samples.tsv", sep="\t", index_col=0)
    fit = types.SimpleNamespace(scores=scores.to_numpy(), samples=list(scores.index))
    return fit, obs


def test_associate_by_hand(fixture):
    fit, obs = fixture
    table = sparsefactor.associate(fit, obs)
    assert list(table.columns) == ["annotation", "group", "test", "factor", "samples",
                                   "in_group", "effect", "p_value", "p_adjusted", "best"]
    expected = [
        ("kind", "A", 1, 6, -1.0, PERFECT, True),
        ("kind", "A", 2, 6, -5 / 9, MIXED, False),
        ("kind", "B", 1, 6, 1.0, PERFECT, False),
        ("kind", "B", 2, 6, 5 / 9, MIXED, False),
        ("dose", None, 1, 5, 0.8, DOSE_P, True),
    ]
    for row, (annotation, group, factor, samples, effect, p, best) in zip(
            table.itertuples(), expected):
        assert (row.annotation, row.group, row.factor, row.samples, row.best) == (
            annotation, group, factor, samples, best)
        assert row.effect == pytest.approx(effect, abs=1e-15)
        assert row.p_value == pytest.approx(p, abs=1e-12)
    # Adjusted over the whole table: the perfect ones take dose's 2 p.
    assert table.p_adjusted[0] == pytest.approx(2 * DOSE_P, abs=1e-12)
    # Perfect separation: the largest effect and the smallest p.
    assert table.p_value.min() == pytest.approx(PERFECT) and table.effect.abs().max() == 1.0


def test_annotations_as_users_hold_them(fixture):
    fit, obs = fixture
    reference = sparsefactor.associate(fit, obs)
    # Rows matched by name, not position; categories, pandas' nullable
    # numbers with NA, and an obs with rows the fit does not have.
    shuffled = obs.iloc[::-1].astype({"kind": "category", "dose": "Int64"})
    shuffled.loc["extra"] = ["B", 9]
    assert sparsefactor.associate(fit, shuffled).equals(reference)
    # Without names on the fit, by position.
    unnamed = types.SimpleNamespace(scores=fit.scores, samples=None)
    assert sparsefactor.associate(unnamed, obs.reset_index(drop=True)).equals(reference)
    # Booleans are groups.
    flags = sparsefactor.associate(fit, pd.DataFrame({"high": obs.kind == "B"}, index=obs.index))
    assert list(flags.group.unique()) == ["False", "True"]
    assert flags.effect[0] == -1.0


def test_associate_errors(fixture):
    fit, obs = fixture
    unnamed = types.SimpleNamespace(scores=fit.scores, samples=None)
    cases = [
        (unnamed, obs.reset_index(drop=True).iloc[:4], "obs has 4 rows but the fit has 6"),
        (fit, obs.set_axis([f"x{n}" for n in range(6)]), "no name of obs's index is a sample"),
        (fit, obs.to_numpy(), "obs must be a pandas DataFrame"),
    ]
    for result, table, message in cases:
        with pytest.raises(ValueError, match=message):
            sparsefactor.associate(result, table)


@pytest.fixture(scope="module")
def adata():
    anndata = pytest.importorskip("anndata")
    Y = np.loadtxt(EXAMPLE)
    var = pd.DataFrame({"symbol": [f"SYM{i + 1}" if i % 2 == 0 else None
                                   for i in range(Y.shape[1])]},
                       index=[f"ENSG{i + 1:05d}" for i in range(Y.shape[1])])
    obs = pd.DataFrame(index=[f"s{j + 1}" for j in range(Y.shape[0])])
    return anndata.AnnData(X=Y, obs=obs, var=var, dtype=np.float64)


def test_factors_by_share_and_gene_symbols(adata):
    result = sparsefactor.fit(adata, nf=12, seed=7, gene_symbols="symbol")
    table = result.factors_by_share
    assert list(table.share) == sorted(result.factors.share, reverse=True)
    assert np.allclose(table.cumulative_share, np.cumsum(table.share), rtol=0, atol=1e-15)
    assert table.columns.get_loc("cumulative_share") == table.columns.get_loc("share") + 1
    assert sorted(table.factor) == list(result.factors.factor)
    # Odd genes (from 1) have a symbol; the even ones keep their id.
    genes = [gene.lstrip("+-") for text in result.factors.top_genes for gene in text.split(",")]
    assert genes and all(
        g.startswith("SYM") and int(g[3:]) % 2 == 1 or g.startswith("ENSG") and int(g[4:]) % 2 == 0
        for g in genes)
    # The stored fit names its columns.
    assert adata.uns["sparsefactor"]["factor_names"] == [f"factor{k + 1}" for k in range(result.K)]
    assert adata.obsm["X_sparsefactor"].shape[1] == result.K

    with pytest.raises(ValueError, match="'gene_short_name' is not a column of var"):
        sparsefactor.fit(adata, nf=12, seed=7, gene_symbols="gene_short_name", store=False)
    with pytest.raises(ValueError, match="names a column of an AnnData's var"):
        sparsefactor.fit(np.asarray(adata.X), nf=12, seed=7, gene_symbols="symbol")
