import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms import PartialCorrelationCheck as pcc_module
from tavori_ts_libs.deps.zolt.ml.causal_modeling.algorithms.PartialCorrelationCheck import PartialCorrelationCheck


@pytest.mark.parametrize("data,message", [
    ([[1, 2], [3, 4]], "can be initialized only with a numpy ndarray"),
    (np.zeros(3), "needs a 2-D array"),
    (np.zeros((2, 2, 2)), "needs a 2-D array"),
])
def test_set_data_checks(data, message):
    with pytest.raises(AssertionError, match=message):
        PartialCorrelationCheck().set_data(data)


@pytest.mark.parametrize("args,message", [
    ((3, 4, []), "x should be"), ((2, 3, []), "y should be"), ((0, 1, None), "z should be"),
    ((0, 1, np.array([2])), "z should be"), ((0, 1, [], 0), "tau_max should be at least 1"),
])
def test_run_test_checks(args, message):
    check = PartialCorrelationCheck()
    check.set_data(np.zeros((6, 3)))
    with pytest.raises(AssertionError, match=message):
        check.run_test(*args)


def test_lagged_matrix_and_names(monkeypatch):
    seen = {}

    def record(self, array_tested, x, y, z):
        seen.update(array=array_tested, x=x, y=y, z=z)
        return 0.5

    monkeypatch.setattr(PartialCorrelationCheck, "call_pnb_linear_correlation", record)
    data = np.arange(18.0).reshape(6, 3)
    check = PartialCorrelationCheck()
    check.set_data(data)
    assert check.run_test(0, 1, (2,), tau_max=2) == 0.5
    rows = seen["array"][np.argsort(seen["array"][:, 0])]
    expected = np.column_stack([data[0:4, 0], data[2:6, 1], data[1:5, 1], data[0:4, 1], data[1:5, 2], data[0:4, 2]])
    np.testing.assert_array_equal(rows, expected)
    assert (seen["x"], seen["y"], seen["z"]) == ("0", "1", ["2", "3", "4", "5"])


def test_pvalue_detects_lagged_influence():
    rng = np.random.default_rng(0)
    n = 400
    x = rng.normal(size=n)
    y = np.zeros(n)
    y[1:] = 0.8 * x[:-1] + 0.3 * rng.normal(size=n - 1)
    z = rng.normal(size=n)
    check = PartialCorrelationCheck()
    check.set_data(np.column_stack([x, y, z]))
    assert check.run_test(0, 1, []) < 1e-6
    assert check.run_test(2, 1, [0]) > 0.01


def test_stand_in_matches_direct_partial_correlation():
    pd = pytest.importorskip("pandas")
    stats = pytest.importorskip("scipy.stats")
    rng = np.random.default_rng(5)
    arr = rng.normal(size=(50, 3))
    arr[:, 1] += 0.4 * arr[:, 0] + 0.5 * arr[:, 2]
    frame = pd.DataFrame(arr, columns=["0", "1", "2"])
    z = np.column_stack([np.ones(50), arr[:, 2]])
    rx = arr[:, 0] - z @ np.linalg.lstsq(z, arr[:, 0], rcond=None)[0]
    ry = arr[:, 1] - z @ np.linalg.lstsq(z, arr[:, 1], rcond=None)[0]
    r = np.corrcoef(rx, ry)[0, 1]
    t = r * np.sqrt(47 / (1 - r * r))
    expected = 2 * stats.t.sf(abs(t), 47)
    assert pcc_module.LinearCorrelation(frame).pvalue("0", "1", "2") == pytest.approx(expected, rel=1e-9)
    assert "pybnesian" not in pcc_module.LinearCorrelation.__module__.split(".")[0]


@pytest.mark.parametrize("columns", [
    lambda n, rng: [np.full(n, 3.7), np.full(n, -1.3), rng.normal(size=n)],  # constant columns
    lambda n, rng: [np.full(n, 0.1), rng.normal(size=n), rng.normal(size=n)],  # one constant column
])
def test_constant_columns_show_no_dependence(columns):
    # a constant column explains nothing: rounding residue of its fit must not read as perfect correlation
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(1)
    frame = pd.DataFrame(np.column_stack(columns(60, rng)), columns=["0", "1", "2"])
    assert pcc_module.LinearCorrelation(frame).pvalue("0", "1", "2") == 1.0
    assert pcc_module.LinearCorrelation(frame).pvalue("0", "1") == 1.0


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_stand_in_refuses_values_that_are_not_finite(bad):
    pd = pytest.importorskip("pandas")
    from tavori_ts_libs._compat.pybnesian import LinearCorrelation

    frame = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0, 5.0], "y": [2.0, 1.0, 4.0, 3.0, 6.0],
                          "z": [0.0, 1.0, bad, 1.0, 0.0]})
    with pytest.raises(ValueError, match="column 'z' holds NaN or infinite values"):
        LinearCorrelation(frame).pvalue("x", "y", "z")


@pytest.mark.parametrize("offset", [0.0, 1e11, 1.7e12])
def test_dependence_is_seen_around_a_large_offset(offset):
    # a column varying by units around 1e11 or more is not a constant one
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(0)
    a, z = rng.normal(size=200), rng.normal(size=200)
    frame = pd.DataFrame({"0": a + offset, "1": a + 0.1 * rng.normal(size=200), "2": z + offset})
    assert pcc_module.LinearCorrelation(frame).pvalue("0", "1") < 1e-100
    assert pcc_module.LinearCorrelation(frame).pvalue("0", "1", "2") < 1e-100
