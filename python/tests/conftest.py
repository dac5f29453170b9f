"""The suite's fits are single fits (restarts=1), as the command line's
--restarts 1, unless a test asks for restarts: the consensus of ten would
make every test ten times as long, and most test something else."""

import functools

import pytest

import sparsefactor


@pytest.fixture(autouse=True)
def single_fits(monkeypatch):
    monkeypatch.setattr(sparsefactor, "fit", functools.partial(sparsefactor.fit, restarts=1))
