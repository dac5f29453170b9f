"""sparsefactor.fit against the command line program, which is the reference:
the same matrix, seed and options must give the same numbers bit for bit.
Run by ctest with PYTHONPATH at the build's package and SPARSEFACTOR_EXE at
the program."""

import fcntl
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import sparsefactor

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "expression.tsv"
SEED = 7
NF = 12


def read_table(path):
    """The names and values of loadings.tsv or scores.tsv, exactly."""
    lines = Path(path).read_text().splitlines()
    rows = [line.split("\t") for line in lines[1:]]
    return [row[0] for row in rows], np.array([[float(v) for v in row[1:]] for row in rows])


def run_command_line(matrix_file, out):
    subprocess.run(
        [os.environ["SPARSEFACTOR_EXE"], "--y", str(matrix_file), "--out", str(out),
         "--nf", str(NF), "--seed", str(SEED)],
        check=True, capture_output=True)
    return out


@pytest.fixture(scope="module")
def example():
    return np.loadtxt(EXAMPLE)


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    return run_command_line(EXAMPLE, tmp_path_factory.mktemp("cli"))


def named(Y):
    return pd.DataFrame(Y, index=[f"s{j + 1}" for j in range(Y.shape[0])],
                        columns=[f"g{i + 1}" for i in range(Y.shape[1])])


def annotated(Y, sparse=False):
    """An AnnData of the example (observations are samples, variables genes)."""
    anndata = pytest.importorskip("anndata")
    X = Y
    if sparse:
        X = pytest.importorskip("scipy.sparse").csr_matrix(Y)
    frame = named(Y)
    # Older AnnData makes X float32 unless told otherwise.
    return anndata.AnnData(X=X, obs=pd.DataFrame(index=frame.index),
                           var=pd.DataFrame(index=frame.columns), dtype=np.float64)


# Each way of handing over the example matrix (samples x genes).
INPUTS = {
    "c_order": lambda Y: (np.ascontiguousarray(Y), {}),
    "fortran_order": lambda Y: (np.asfortranarray(Y), {"threads": 1}),
    "genes_in_rows": lambda Y: (Y.T, {"genes_in_rows": True, "threads": 3}),
    "data_frame": lambda Y: (named(Y), {}),
    "data_frame_genes_in_rows": lambda Y: (named(Y).T, {"genes_in_rows": True}),
    "anndata": lambda Y: (annotated(Y), {}),
    "anndata_sparse": lambda Y: (annotated(Y, sparse=True), {}),
}


@pytest.mark.parametrize("form", INPUTS)
def test_fit_equals_the_command_line(form, example, reference):
    Y, options = INPUTS[form](example)
    seen = []
    result = sparsefactor.fit(Y, nf=NF, seed=SEED, progress=lambda *a: seen.append(a), **options)

    _, loadings = read_table(reference / "loadings.tsv")
    _, scores = read_table(reference / "scores.tsv")
    assert result.iterations == int((reference / "itr").read_text())
    assert result.converged and (reference / "final").exists()
    assert result.loadings.shape == loadings.shape and result.scores.shape == scores.shape
    assert np.array_equal(result.loadings, loadings)
    assert np.array_equal(result.scores, scores)
    assert result.seed == SEED
    K = loadings.shape[1]
    P, N = loadings.shape[0], scores.shape[0]
    shapes = {"z": (2, K), "psi": (P,), "phi": (K,), "tau": (K,), "theta": (P, K),
              "delta": (P, K), "exx": (K, K), "logv": (2,)}
    for name, shape in shapes.items():
        assert getattr(result, name).shape == shape, name
        assert getattr(result, name).dtype == np.float64, name
    assert [s[0] for s in seen] == list(range(result.iterations + 1))
    assert seen[-1] == (result.iterations, K, np.count_nonzero(loadings))

    factors_tsv = (reference / "factors.tsv").read_text().splitlines()[1:]
    top_genes = [line.split("\t")[6] for line in factors_tsv]
    if isinstance(Y, pd.DataFrame) or type(Y).__name__ == "AnnData":
        # The command line numbers the genes from 1; the input names them g1, g2, ...
        top_genes = [",".join(g[0] + "g" + g[1:] for g in t.split(",")) for t in top_genes]
        assert result.genes == [f"g{i + 1}" for i in range(P)]
        assert result.samples == [f"s{j + 1}" for j in range(N)]
    assert list(result.factors["top_genes"]) == top_genes


def test_out_writes_the_command_lines_files(example, reference, tmp_path):
    (tmp_path / "plain").mkdir()
    sparsefactor.fit(example, nf=NF, seed=SEED, out=tmp_path / "plain")
    for name in ["itr", "LAM", "EX", "PSI", "loadings.tsv", "scores.tsv", "factors.tsv", "final"]:
        assert (tmp_path / "plain" / name).read_bytes() == (reference / name).read_bytes(), name
    # A frame's names name the lines of the tables.
    result = sparsefactor.fit(named(example), nf=NF, seed=SEED, out=tmp_path)
    genes, loadings = read_table(tmp_path / "loadings.tsv")
    samples, _ = read_table(tmp_path / "scores.tsv")
    assert genes == result.genes and samples == result.samples
    assert np.array_equal(loadings, result.loadings)


def test_integers_are_converted_once_with_a_note(example, tmp_path, capfd):
    counts = np.rint(np.abs(example) * 10).astype(np.int32)
    np.savetxt(tmp_path / "counts.tsv", counts, fmt="%d", delimiter="\t")
    reference = run_command_line(tmp_path / "counts.tsv", tmp_path)
    result = sparsefactor.fit(counts, nf=NF, seed=SEED)
    assert "converting the matrix from int32 to float64" in capfd.readouterr().err
    assert np.array_equal(result.loadings, read_table(reference / "loadings.tsv")[1])


def with_value(Y, sample, gene, value):
    Y = Y.copy()
    Y[sample, gene] = value
    return Y


def test_bad_inputs_raise_errors(example, tmp_path):
    zero_gene = example.copy()
    zero_gene[:, [2, 40]] = 0.0
    text_frame = named(example[:, :3]).assign(g2="x")
    cases = [
        (with_value(example, 3, 5, np.nan), {}, ValueError,
         "gene 6, sample 4: the value is not-a-number; every value must be finite"),
        (named(with_value(example, 3, 5, -np.inf)), {}, ValueError,
         'gene "g6", sample "s4": the value is infinity'),
        (zero_gene, {}, ValueError, "2 genes are 0.0 in every sample (genes 3, 41)"),
        (example[0], {}, ValueError, "the matrix must have two dimensions"),
        (np.zeros((0, 5)), {}, ValueError, "the matrix has 5 genes and 0 samples"),
        (np.array([["1", "2"], ["3", "4"]]), {}, ValueError, "every value must be a number"),
        (text_frame, {}, ValueError, 'column "g2" holds values of type object'),
        (example, {"nf": 0}, ValueError, "nf 0 is out of range"),
        (example, {"seed": -1}, ValueError, "seed -1 is out of range"),
        # 2 PB: more than the address space, whatever the memory settings.
        (np.broadcast_to(1.0, (2**24, 2**24)), {}, MemoryError,
         "cannot allocate Y (16777216 x 16777216 doubles"),
        (example, {"nf": 2**31 - 1}, MemoryError, "cannot allocate"),
        (example, {"out": tmp_path / "missing"}, OSError,
         f'--out directory "{tmp_path / "missing"}" cannot be used: No such file or directory'),
    ]
    for Y, options, error, message in cases:
        with pytest.raises(error) as raised:
            sparsefactor.fit(Y, **{"seed": SEED, **options})
        assert message in str(raised.value)


def test_a_locked_directory_is_refused(example, tmp_path):
    with open(tmp_path / ".sparsefactor.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(OSError, match="is in use by another run"):
            sparsefactor.fit(example, nf=NF, seed=SEED, out=tmp_path)
    assert not (tmp_path / "command.txt").exists()


def test_ctrl_c_stops_the_fit_between_iterations(example, tmp_path):
    seen = []

    def interrupt_at_five(iteration, K, nonzero):
        seen.append(iteration)
        if iteration == 5:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        sparsefactor.fit(example, nf=NF, seed=SEED, progress=interrupt_at_five)
    assert seen == list(range(6))


def test_ctrl_c_reaches_a_long_fit_that_runs_without_the_gil(example, tmp_path):
    noise = np.random.default_rng(0).standard_normal((200, 2000))
    long_fit = np.tile(example, (2, 4)) + 0.5 * noise

    def interrupt_once_started():
        # The run record is written just before the fit starts.
        while not (tmp_path / "command.txt").exists():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=interrupt_once_started)
    thread.start()
    with pytest.raises(KeyboardInterrupt):
        sparsefactor.fit(long_fit, nf=50, seed=SEED, out=tmp_path)
    thread.join()
    assert not (tmp_path / "final").exists()
    assert not list(tmp_path.glob("*.tmp"))
    # The caller's floating-point mode is back: a denormal result is not
    # flushed to zero.
    assert sys.float_info.min / 4 != 0.0
    # The lock is released: the directory takes the next fit.
    assert sparsefactor.fit(example, nf=NF, seed=SEED, out=tmp_path).converged


def test_an_error_in_the_progress_callable_stops_the_fit(example):
    def fail(iteration, K, nonzero):
        raise RuntimeError(f"stop at {iteration}")

    with pytest.raises(RuntimeError, match="stop at 0"):
        sparsefactor.fit(example, nf=NF, seed=SEED, progress=fail)
