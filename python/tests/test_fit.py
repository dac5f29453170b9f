"""sparsefactor.fit against the command line program, which is the reference:
the same matrix, seed and options must give the same numbers bit for bit.
Run by ctest with PYTHONPATH at the build's package and SPARSEFACTOR_EXE at
the program."""

import fcntl
import importlib.util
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


def run_command_line(matrix_file, out, *options):
    subprocess.run(
        [os.environ["SPARSEFACTOR_EXE"], "--y", str(matrix_file), "--out", str(out),
         "--nf", str(NF), "--seed", str(SEED), "--restarts", "1", *options],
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


def unaligned(Y):
    """Y, C-ordered, at an address 8 bytes past a 16-byte boundary."""
    memory = np.empty(Y.size + 2)
    offset = 1 if memory.ctypes.data % 16 == 0 else 0
    view = memory[offset:offset + Y.size].reshape(Y.shape)
    view[...] = Y
    return view


# Read in place: the fit's own memory order (in any alignment), and what it
# reaches through; copied: every other order or dtype.
IN_PLACE = {
    "c_order": lambda Y: (np.ascontiguousarray(Y), {}),
    "c_order_unaligned": lambda Y: (unaligned(Y), {}),
    "fortran_genes_in_rows": lambda Y: (np.asfortranarray(Y.T), {"genes_in_rows": True}),
    "anndata": lambda Y: (annotated(Y), {}),
}
COPIED = {
    "fortran_order": lambda Y: (np.asfortranarray(Y), {}),
    "strided": lambda Y: (np.repeat(Y, 2, axis=1)[:, ::2], {}),
    "float32": lambda Y: (Y.astype(np.float32), {}),
}


@pytest.mark.parametrize("form", list(IN_PLACE) + list(COPIED))
def test_the_callers_matrix_is_read_in_place_or_copied_once_and_never_changed(form, example):
    Y, options = {**IN_PLACE, **COPIED}[form](example)
    X = Y.X if type(Y).__name__ == "AnnData" else Y
    before = X.copy()
    result = sparsefactor.fit(Y, nf=NF, seed=SEED, threads=2, store=False, **options)
    assert X.dtype == before.dtype and np.array_equal(X, before)
    # Against the copying path (a Fortran-ordered samples x genes array) on
    # the same values: a float32 matrix's, widened, are not the example's.
    values = before.T if options.get("genes_in_rows") else before
    copied = sparsefactor.fit(np.asfortranarray(values, dtype=np.float64), nf=NF, seed=SEED,
                              threads=2)
    assert result.iterations == copied.iterations
    assert np.array_equal(result.loadings, copied.loadings)
    assert np.array_equal(result.scores, copied.scores)
    assert np.array_equal(result.psi, copied.psi)


def test_the_random_start_equals_the_command_lines(example, tmp_path):
    reference = run_command_line(EXAMPLE, tmp_path, "--start", "random")
    result = sparsefactor.fit(example, nf=NF, seed=SEED, start="random")
    _, loadings = read_table(reference / "loadings.tsv")
    assert result.iterations == int((reference / "itr").read_text())
    assert np.array_equal(result.loadings, loadings)
    default = sparsefactor.fit(example, nf=NF, seed=SEED)
    assert default.iterations != result.iterations


def test_restarts_equal_the_command_lines(example, tmp_path):
    # The later --restarts wins over run_command_line's single fit.
    reference = run_command_line(EXAMPLE, tmp_path, "--restarts", "10")
    result = sparsefactor.fit(example, nf=NF, seed=SEED, restarts=10)
    _, loadings = read_table(reference / "loadings.tsv")
    assert np.array_equal(result.loadings, loadings)
    assert result.restarts == 10 and result.found >= result.K > 0
    found = list(result.factors["found"])
    assert all(0.5 <= share <= 1.0 for share in found)
    assert f"{result.found} factors found in at least half of 10 restarts" in repr(result)
    with pytest.raises(ValueError, match="restarts 0 is out of range"):
        sparsefactor.fit(example, nf=NF, seed=SEED, restarts=0)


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
    with_na = named(example).astype({"g3": "Float64"})
    with_na.loc["s5", "g3"] = pd.NA
    cases = [
        # Positions count from 0, as the array's do.
        (with_value(example, 3, 5, np.nan), {}, ValueError,
         "gene 5, sample 3: the value is not-a-number; every value must be finite"),
        (named(with_value(example, 3, 5, -np.inf)), {}, ValueError,
         'gene "g6", sample "s4": the value is infinity'),
        (zero_gene, {}, ValueError, "2 genes are 0.0 in every sample (genes 2, 40)"),
        (np.ones((1, 1)), {}, ValueError, "one gene in one sample is too small to fit"),
        (with_na, {}, ValueError, 'column "g3" (Float64) holds a missing value (NA) at row "s5"'),
        (named(example).rename(columns={"g2": "g\0"}), {}, ValueError,
         "the name of gene 1, 'g\\x00', holds a NUL byte"),
        (example, {"out": "res\0ults"}, ValueError, "holds a NUL byte"),
        (example[0], {}, ValueError, "the matrix must have two dimensions"),
        (np.zeros((2, 2, 2)), {}, ValueError, "this one has 3"),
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
        # From random loadings, which take longer to converge than the data's own start.
        sparsefactor.fit(long_fit, nf=50, seed=SEED, out=tmp_path, start="random")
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


def test_threads_fix_the_team_and_none_lets_it_follow_the_free_cores(example, capfd):
    fixed = sparsefactor.fit(example, nf=NF, seed=SEED, threads=2)
    assert fixed.threads == (2, 2)
    # No more than the machine runs, and the fit says what ran.
    capfd.readouterr()
    many = sparsefactor.fit(example, nf=NF, seed=SEED, threads=10**6)
    assert many.threads[0] == many.threads[1] <= os.cpu_count()
    assert f"threads=1000000 is more than the {many.threads[1]} processors" in capfd.readouterr().err
    assert sparsefactor.fit(example, nf=NF, seed=SEED, threads=1.0).threads == (1, 1)
    following = sparsefactor.fit(example, nf=NF, seed=SEED)
    assert 1 <= following.threads[0] <= following.threads[1] <= os.cpu_count()
    assert np.array_equal(following.loadings, fixed.loadings)


def test_a_fit_that_keeps_no_factor_returns_empty_results(tmp_path):
    # One gene leaves no factor anything to explain.
    result = sparsefactor.fit(pd.DataFrame([[2.5], [1.0], [-0.5]], index=["s1", "s2", "s3"],
                                           columns=["g1"]), nf=3, seed=SEED, out=tmp_path)
    assert result.K == 0 and result.nonzero == 0
    assert result.loadings.shape == (1, 0) and result.scores.shape == (3, 0)
    assert result.z.shape == (2, 0) and result.exx.shape == (0, 0)
    assert len(result.factors) == 0
    assert list(result.loadings_frame.index) == ["g1"] and result.loadings_frame.shape == (1, 0)
    assert (tmp_path / "final").exists()
    text = repr(result)
    assert 'fitted 3 samples by 1 gene (samples "s1", "s2", ...; genes "g1")\n' in text
    assert "0 of 3 factors kept\nno factor was kept: " in text
    assert "samples enough for the genes (3 samples here)" in text


def test_frames_carry_the_names(example):
    result = sparsefactor.fit(named(example), nf=NF, seed=SEED)
    loadings, scores = result.loadings_frame, result.scores_frame
    factors = [f"factor{k + 1}" for k in range(result.K)]
    assert list(loadings.index) == result.genes and list(loadings.columns) == factors
    assert list(scores.index) == result.samples and list(scores.columns) == factors
    assert np.array_equal(loadings.to_numpy(), result.loadings)
    assert np.array_equal(scores.to_numpy(), result.scores)
    # Without names, pandas' own numbering from 0.
    plain = sparsefactor.fit(example, nf=NF, seed=SEED).scores_frame
    assert list(plain.index) == list(range(example.shape[0]))


def test_an_anndata_keeps_its_fit_unless_told_not_to(example, tmp_path):
    adata = annotated(example)
    result = sparsefactor.fit(adata, nf=NF, seed=SEED)
    assert np.array_equal(adata.obsm["X_sparsefactor"], result.scores)
    assert np.array_equal(adata.varm["sparsefactor_loadings"], result.loadings)
    stored = adata.uns["sparsefactor"]
    assert stored["params"] == {
        "nf": NF, "seed": SEED, "start": "pca", "prune_underflow": False, "centre": False,
        "restarts": 1,
    }
    assert stored["factors"].equals(result.factors)
    assert stored["iterations"] == result.iterations and stored["converged"]
    # What scanpy users do next: save it and read it back.
    anndata = pytest.importorskip("anndata")
    adata.write_h5ad(tmp_path / "fit.h5ad")
    back = anndata.read_h5ad(tmp_path / "fit.h5ad")
    assert np.array_equal(back.obsm["X_sparsefactor"], result.scores)
    assert list(back.obs_names) == result.samples and list(back.var_names) == result.genes

    untouched = annotated(example)
    sparsefactor.fit(untouched, nf=NF, seed=SEED, store=False)
    assert "X_sparsefactor" not in untouched.obsm and "sparsefactor" not in untouched.uns
    assert "sparsefactor_loadings" not in untouched.varm


def test_out_prints_nothing_on_standard_output(example, tmp_path, capfd):
    sparsefactor.fit(example, nf=NF, seed=SEED, out=tmp_path)
    assert capfd.readouterr().out == ""
    assert (tmp_path / "final").exists()
    # The host's own printing goes on as before.
    print("after", flush=True)
    assert capfd.readouterr().out == "after\n"


def test_the_version_is_the_programs():
    program = subprocess.run([os.environ["SPARSEFACTOR_EXE"], "--version"],
                             check=True, capture_output=True, text=True).stdout
    assert sparsefactor.__version__ in program.split()
    cmake = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    assert f"project(sparsefactor VERSION {sparsefactor.__version__} " in cmake


def test_options_and_inputs_are_checked_with_clear_messages(example):
    cases = [
        ("counts.tsv", {}, "expected a matrix (a 2-dimensional numpy array, a pandas DataFrame "
         "or an AnnData); got a str ('counts.tsv'); to fit a file, read it first"),
        (None, {}, "expected a matrix"),
        (example, {"nf": 2.5}, "nf 2.5 is not a whole number"),
        (example, {"nf": "5"}, "nf '5' is a str, not a whole number"),
        (example, {"seed": 2.0**60}, "seed 1.152921504606847e+18 is a float above 2**53"),
        (example, {"threads": 0}, "threads 0 is out of range: give at least one thread, or None"),
        (example, {"start": "PCA"}, 'start "PCA" is not a start: use "pca" or "random"'),
    ]
    if importlib.util.find_spec("anndata"):
        cases.append((annotated(example), {"genes_in_rows": True},
                      "genes_in_rows=True does not apply to an AnnData"))
    for Y, options, message in cases:
        with pytest.raises(ValueError) as raised:
            sparsefactor.fit(Y, **{"seed": SEED, **options})
        assert message in str(raised.value)
    # A float that holds a whole number is that number.
    assert sparsefactor.fit(example, nf=float(NF), seed=float(SEED)).seed == SEED


def test_centre_and_other_units_equal_the_command_line(example, tmp_path):
    """centre=True is --centre, and a matrix in other units is fitted as the
    command line fits it, in the data's units; the extremes are fitted or
    refused with a ValueError, never a crash."""
    matrix_file = tmp_path / "tiny.tsv"
    tiny = example * 2.0**-1000
    np.savetxt(matrix_file, tiny, delimiter="\t", fmt="%.17g")
    reference = run_command_line(matrix_file, tmp_path, "--centre")
    result = sparsefactor.fit(tiny, nf=NF, seed=SEED, centre=True)
    _, loadings = read_table(reference / "loadings.tsv")
    assert np.array_equal(result.loadings, loadings)
    assert result.scale_exponent != 0
    means = np.array([float(line.split("\t")[1])
                      for line in (reference / "gene_means.tsv").read_text().splitlines()[1:]])
    assert np.array_equal(result.gene_means, means)
    # Loadings in the data's units: the centred example's root mean square
    # lies in [1, 2), so the tiny matrix is scaled back to it exactly, and
    # its fit is the example's with every loading 2^-1000 times as large.
    plain = sparsefactor.fit(example, nf=NF, seed=SEED, centre=True)
    assert plain.scale_exponent == 0 and result.scale_exponent == 1000
    assert np.array_equal(result.loadings * 2.0**1000, plain.loadings)
    assert np.array_equal(result.scores, plain.scores)
    assert "multiplied by 2^1000 for the fit" in repr(result)

    bound = np.sqrt(np.finfo(np.float64).max / example.size)
    for value, fitted in [(1e-300, True), (bound, True), (np.nextafter(bound, np.inf), False)]:
        Y = example.copy() if value != 1e-300 else example * 1e-300
        if value != 1e-300:
            Y[0, 0] = value
        if fitted:
            assert sparsefactor.fit(Y, nf=3, seed=SEED).iterations > 0
        else:
            with pytest.raises(ValueError, match="is too large for the fit"):
                sparsefactor.fit(Y, nf=3, seed=SEED)


def test_warnings_name_the_option_and_the_figures(example):
    with pytest.warns(UserWarning, match=r"means are large .* centre=True subtracts"):
        sparsefactor.fit(example + 100.0, nf=3, seed=SEED)
    with pytest.warns(UserWarning, match=r"not on a log scale.*log\(1 \+ x\)"):
        sparsefactor.fit(np.exp2(example * 3), nf=3, seed=SEED, centre=True)


def test_nullable_pandas_columns_are_numbers(example):
    frame = named(example)
    result = sparsefactor.fit(frame.astype("Float64"), nf=NF, seed=SEED)
    assert np.array_equal(result.loadings, sparsefactor.fit(frame, nf=NF, seed=SEED).loadings)
    counts = frame.round().astype("Int64")
    assert sparsefactor.fit(counts, nf=NF, seed=SEED).genes == list(frame.columns)


def _fit_in_a_worker(Y):
    return sparsefactor.fit(Y, nf=NF, seed=SEED).loadings


def test_a_pool_forked_after_a_fit_fits_on_one_thread(example):
    """OpenMP's thread pool is the parent's alone after a fork: a child that
    asked it for a team would wait for ever."""
    import multiprocessing

    parent = sparsefactor.fit(example, nf=NF, seed=SEED, threads=2).loadings
    with multiprocessing.get_context("fork").Pool(2) as pool:
        children = pool.map_async(_fit_in_a_worker, [example, example]).get(timeout=120)
    for loadings in children:
        assert np.array_equal(loadings, parent)
