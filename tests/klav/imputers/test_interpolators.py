"""Interpolation imputers, the best-interpolator choice and the lag-row
reshaping, held to pandas and to direct numpy references."""
import pickle
import random
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.imputers.interpolators import (
    AkimaImputer,
    BaryCentricImputer,
    CubicImputer,
    InterpolateImputer,
    LinearImputer,
    PolynomialImputer,
    PreMLImputer,
    QuadraticImputer,
    SplineImputer,
)
from tavori_ts_libs.utils.messages.messages import Messages

def test_module_binds_the_names_it_is_built_from():
    import math

    from sklearn.metrics import mean_absolute_error
    from sklearn.utils.validation import check_array

    from tavori_ts_libs.klav.imputers import base, interpolators

    expected = {"warnings": warnings, "random": random, "math": math, "sample": random.sample,
                "pd": pd, "np": np, "mean_absolute_error": mean_absolute_error,
                "check_array": check_array, "TSImputer": base.TSImputer, "Messages": Messages}
    assert {name: getattr(interpolators, name) for name in expected} == expected


GAPPY = np.array([[np.nan, 1.0], [2.0, np.nan], [3.0, 3.0], [np.nan, 4.0], [5.0, 5.0],
                  [6.0, np.nan], [7.0, 7.0]])


# --- InterpolateImputer and the fixed-method classes --------------------------------

def _params(est):
    """Parameters as text, so that NaN markers compare equal."""
    return repr(sorted(est.get_params().items()))


def test_interpolation_matches_pandas_and_leaves_leading_gaps_without_fill():
    got = InterpolateImputer().fit(GAPPY).transform(GAPPY)
    want = pd.DataFrame(GAPPY).interpolate(method="linear").values
    np.testing.assert_array_equal(got, want)
    assert np.isnan(got[0, 0])


def test_fixed_method_fills_leading_gap_backward():
    got = LinearImputer().fit_transform(GAPPY)
    assert got[0, 0] == 2.0 and not np.isnan(got).any()


@pytest.mark.parametrize("wrap", [
    lambda a: a.astype(">f8"),                      # big-endian floats
    lambda a: a[:, 0],                              # one series as a 1-D array
])
def test_one_dimensional_and_big_endian_series_are_filled(wrap):
    column = GAPPY[:, [0]]
    want = LinearImputer().fit_transform(column)
    got = LinearImputer().fit(column).transform(wrap(column))
    np.testing.assert_array_equal(got, want)


def test_a_pandas_series_is_filled_as_a_series():
    """A series is filled with the frame operations it offers and comes back as
    its one-dimensional values; a short one cannot take the two-axis history."""
    column = GAPPY[:, [0]]
    imputer = LinearImputer().fit(column)
    got = imputer.transform(pd.Series(column[:, 0], index=np.arange(len(column)) * 10))
    np.testing.assert_array_equal(got, LinearImputer().fit_transform(column)[:, 0])
    with pytest.raises(ValueError, match="dimensions"):
        imputer.transform(pd.Series([1.0, np.nan, 3.0]))


@pytest.mark.parametrize("series", [GAPPY[:, 0], pd.Series(GAPPY[:, 0])])
def test_fit_on_a_one_dimensional_series_fails_at_its_two_axis_history(series):
    with pytest.raises(IndexError, match="got a 1-D series; pass it as one column"):
        LinearImputer().fit(series)


_NULLABLE = pd.DataFrame({"a": pd.array([1, None, 3, 4, 5, None, 7, 8], dtype="Int64"),
                          "b": pd.array([1.0, 2.0, None, 4.0, 5.0, 6.0, 7.0, 8.0], dtype="Float64")})


@pytest.mark.filterwarnings("ignore:Error in PolynomialImputer")  # eight rows are few for PreMLImputer
def test_the_best_interpolator_reads_a_frame_through_its_array_as_float64():
    """pandas' missing marker pd.NA is no number: the float64 read of the frame's
    array refuses it; nullable columns without it are read as numbers."""
    with pytest.raises(TypeError, match="NAType"):
        PreMLImputer().transform(_NULLABLE)
    with pytest.raises(TypeError):
        PreMLImputer(missing_values=-9).transform(_NULLABLE)
    complete = _NULLABLE.fillna(2)
    want = PreMLImputer().transform(complete.astype("float64"))
    np.testing.assert_array_equal(PreMLImputer().transform(complete), want)


@pytest.mark.parametrize("make", [LinearImputer, CubicImputer])
def test_a_fixed_method_takes_a_frame_as_it_is(make):
    """pandas does not interpolate nullable columns: the first failure warns and
    the second attempt, with the history in front, fails as pandas fails."""
    imputer = make().fit(_NULLABLE)
    with pytest.warns(UserWarning, match="Error in " + make.__name__ + " imputation"):
        with pytest.raises(TypeError, match="object-dtype"):
            imputer.transform(_NULLABLE)


@pytest.mark.parametrize("cls, method, order", [
    (PolynomialImputer, "polynomial", 1), (SplineImputer, "spline", 1), (CubicImputer, "cubic", None),
    (QuadraticImputer, "quadratic", None), (AkimaImputer, "akima", None),
    (LinearImputer, "linear", None), (BaryCentricImputer, "barycentric", None),
])
def test_fixed_method_classes(cls, method, order):
    imp = cls()
    assert imp.method == method and imp.enable_fillna is True
    assert imp.kwargs == ({} if order is None else {"order": order})
    with pytest.raises(TypeError):
        cls(method="linear")
    # clone and pickle keep every setting
    for copy in (clone(imp), pickle.loads(pickle.dumps(imp))):
        assert _params(copy) == _params(imp) and copy.kwargs == imp.kwargs


def test_order_is_fixed_at_construction_but_follows_set_params():
    imp = SplineImputer(order=2)
    imp.order = 4
    assert imp.kwargs == {"order": 2}
    imp.set_params(order=3)
    assert imp.kwargs == {"order": 3} and imp.order == 3
    with pytest.raises(TypeError):
        CubicImputer(order=3)


def test_further_keywords_survive_clone():
    imp = InterpolateImputer(method="polynomial", order=2)
    assert clone(imp).kwargs == {"order": 2}
    imp.set_params(order=3)
    assert imp.kwargs == {"order": 3}


def test_short_input_gets_history_and_keeps_its_rows():
    train = np.arange(20.0).reshape(10, 2)
    imp = LinearImputer().fit(train)
    short = np.array([[np.nan, 21.0], [22.0, np.nan], [24.0, 25.0]])
    got = imp.transform(short)
    assert got.shape == (3, 2)
    np.testing.assert_allclose(got, [[20.0, 21.0], [22.0, 23.0], [24.0, 25.0]])


def test_short_input_without_fit_is_not_fitted():
    with pytest.raises(NotFittedError):
        LinearImputer().transform(np.array([[np.nan], [1.0]]))
    # no missing cell: no history needed
    np.testing.assert_array_equal(LinearImputer().transform(np.array([[np.inf], [1.0]])),
                                  [[np.inf], [1.0]])


def test_history_is_a_copy_and_short_refit_keeps_it():
    train = np.arange(10.0).reshape(10, 1)
    imp = LinearImputer().fit(train)
    train[:] = -1.0
    np.testing.assert_array_equal(imp.X_last_[:, 0], [5, 6, 7, 8, 9])
    imp.fit(np.zeros((3, 1)))
    np.testing.assert_array_equal(imp.X_last_[:, 0], [5, 6, 7, 8, 9])


def test_missing_marker_is_never_written_to_the_callers_data():
    frame = pd.DataFrame({"a": [1.0, 0.0, 3.0, 4.0, 5.0, 6.0]})
    array = frame["a"].to_numpy().reshape(-1, 1).copy()
    for data in (frame, array):
        got = LinearImputer(missing_values=0).fit(data).transform(data)
        np.testing.assert_allclose(got[:, 0], [1, 2, 3, 4, 5, 6])
    assert frame["a"].tolist() == [1.0, 0.0, 3.0, 4.0, 5.0, 6.0]
    assert array[1, 0] == 0.0


def test_fill_steps_clear_empty_columns_and_infinities():
    data = np.array([[np.nan, np.inf], [np.nan, 1.0], [np.nan, np.nan], [np.nan, 2.0],
                     [np.nan, -np.inf]])
    got = LinearImputer().fit(data).transform(data)
    np.testing.assert_array_equal(got, [[0, 0], [0, 1], [0, 1.5], [0, 2], [0, 0]])


def test_failure_warns_retries_with_history_then_raises():
    imp = QuadraticImputer().fit(np.arange(10.0).reshape(-1, 1))
    one_value = np.array([[np.nan], [np.nan], [3.0], [np.nan], [np.nan], [np.nan]])
    with pytest.warns(UserWarning, match="^Error in QuadraticImputer imputation. May be"):
        got = imp.transform(one_value)
    assert got.shape == (6, 1) and not np.isnan(got).any()
    # both attempts fail
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(Exception, match="^Error in QuadraticImputer imputation. Please check data!$"):
            QuadraticImputer().fit(np.full((6, 1), np.nan)).transform(one_value)


def test_none_and_one_dimensional_input():
    assert InterpolateImputer().transform(None) is None
    got = LinearImputer().fit(np.zeros((5, 1))).transform(np.array([1.0, np.nan, 3.0, 4.0, 5.0]))
    np.testing.assert_array_equal(got, [[1], [2], [3], [4], [5]])


# --- PreMLImputer: construction and choice ------------------------------------------

def test_constructor_and_getters_before_any_transform():
    imp = PreMLImputer(3, -999, 7, 20)
    assert (imp.time_column, imp.missing_values, imp.random_state, imp.random_sample_size) == (3, -999, 7, 20)
    fresh = PreMLImputer()
    with pytest.raises(Exception, match=Messages.get_message(message_id="TAVORITSLIBS0059E")):
        fresh.get_best_imputer()
    assert fresh.fit(None, skip_fit=True) is fresh and not hasattr(fresh, "default_options")
    with pytest.raises(Exception, match=Messages.get_message(message_id="TAVORITSLIBS0063E")):
        fresh.get_performance_score()


@pytest.mark.parametrize("skip", [False, 0, None])
def test_fit_prepares_eleven_fresh_candidates(skip):
    imp = PreMLImputer(time_column=2, missing_values=-1.0).fit([], skip_fit=skip)
    kinds = [(type(c).__name__, c.kwargs.get("order")) for c in imp.default_options]
    assert kinds == [("PolynomialImputer", 1), ("PolynomialImputer", 2), ("PolynomialImputer", 3),
                     ("PolynomialImputer", 5), ("SplineImputer", 3), ("SplineImputer", 4),
                     ("SplineImputer", 5), ("CubicImputer", None), ("LinearImputer", None),
                     ("AkimaImputer", None), ("QuadraticImputer", None)]
    assert all(c.time_column == 2 and c.missing_values == -1.0 for c in imp.default_options)
    first = imp.default_options
    assert not set(map(id, imp.fit(None).default_options)) & set(map(id, first))


def _series(n=60, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return np.c_[np.sin(t / 4.0) + 0.05 * rng.standard_normal(n), 0.1 * t]


def _expected_draw(sample_copy, seed):
    """The positions a seeded module-level `random.sample` draws (the reference)."""
    known = [(i, j) for i in range(sample_copy.shape[0]) for j in range(sample_copy.shape[1])
             if not np.isnan(sample_copy[i, j])]
    state = random.getstate()
    try:
        random.seed(seed)
        return sorted(random.sample(known, int(np.ceil(0.1 * len(known)))))
    finally:
        random.setstate(state)


class _Recorder:
    """A candidate that records what it is given and fills by linear interpolation."""

    def __init__(self, shift=0.0):
        self.shift, self.seen = shift, []

    def fit_transform(self, X):
        self.seen.append(X.copy())
        return pd.DataFrame(X).interpolate().bfill().values + self.shift


def test_blanks_seeded_draws_and_keeps_the_global_generator():
    X = _series()
    X[[3, 10], 0] = np.nan
    imp = PreMLImputer(random_state=5)
    rec = _Recorder()
    imp.default_options = [rec]
    random.seed(123)
    before = random.random()
    random.seed(123)
    imp.transform(X)
    assert random.random() == before  # the process-wide generator is untouched
    blanked = np.argwhere(np.isnan(rec.seen[0]) & ~np.isnan(X))
    assert sorted(map(tuple, blanked)) == _expected_draw(X, 5)


@pytest.mark.parametrize("shift", [0.0, 1.5])
def test_score_is_the_mean_absolute_error_over_the_known_cells_only(shift):
    """Blanked cells count against their true values and kept known cells against
    their own (a shifted candidate pays for those too); cells missing in the input
    have no true value and are left out, rather than being compared with 0."""
    X = _series() + 10.0  # a candidate's fill of a missing cell is far from 0
    X[[3, 10, 11], 0] = np.nan
    imp = PreMLImputer(random_state=5)
    rec = _Recorder(shift)
    imp.default_options = [rec]
    imp.transform(X)
    filled = pd.DataFrame(rec.seen[0]).interpolate().bfill().values + shift
    per_column = [np.mean(np.abs(filled[~np.isnan(x), j] - x[~np.isnan(x)]))
                  for j, x in enumerate(X.T)]
    assert imp.options_score[0] == pytest.approx(np.mean(per_column))


class _ZeroFill:
    """A candidate that fills every missing cell with 0 and keeps the known ones."""

    def fit_transform(self, X):
        return np.nan_to_num(X, nan=0.0)


# reference, cells blanked, score: the error of each column over its known cells,
# averaged over the columns that have any
@pytest.mark.parametrize("reference, blanked, score", [
    ([[1, 10], [2, np.nan], [3, np.nan], [4, np.nan]], [(0, 0)], 0.125),
    ([[1, 10], [2, 20], [3, 30], [4, 40]], [(0, 0)], 0.125),
    ([[4, np.nan], [2, np.nan]], [(0, 0), (1, 0)], 3.0),
    ([[1, 10, 100], [3, 30, np.nan]], [(1, 0), (0, 2)], 1.0 / 3.0 * (1.5 + 0.0 + 100.0)),
])
def test_score_averages_the_columns_errors(reference, blanked, score):
    reference = np.array(reference, dtype=np.float64)
    holed = reference.copy()
    for cell in blanked:
        holed[cell] = np.nan
    assert PreMLImputer()._score(_ZeroFill(), reference, holed) == pytest.approx(score)


def test_score_of_a_table_without_known_cells_is_zero_for_every_candidate():
    imp = PreMLImputer()
    imp.default_options = [_Recorder(), _Recorder(1.0)]
    imp.transform(np.full((6, 2), np.nan))
    assert imp.options_score == [0.0, 0.0] and list(imp.selected_options) == [0, 1]


def test_same_seed_same_choice_and_the_callers_array_is_untouched():
    X = _series()
    X[X[:, 1] == 1.0, 1] = -999.0
    original = X.copy()
    imp = PreMLImputer(missing_values=-999.0)
    first = imp.transform(X)
    scores = list(imp.options_score)
    second = imp.transform(X)
    np.testing.assert_array_equal(X, original)
    np.testing.assert_array_equal(first, second)
    assert imp.options_score == scores and not np.isnan(first).any()


@pytest.mark.parametrize("size, rows", [(None, 10), (4, 4), (50, 10), (0.25, 3)])
def test_random_sample_size_bounds_the_scoring_rows_and_is_never_changed(size, rows):
    imp = PreMLImputer(random_sample_size=size)
    rec = _Recorder()
    imp.default_options = [rec]
    out = imp.transform(_series(10))
    assert rec.seen[0].shape[0] == rows and out.shape == (10, 2)
    assert imp.random_sample_size == size and type(imp.random_sample_size) is type(size)


def test_float_sample_size_uses_double_precision_ceiling():
    imp = PreMLImputer(random_sample_size=0.07)
    rec = _Recorder()
    imp.default_options = [rec]
    imp.transform(_series(100))
    assert rec.seen[0].shape[0] == 8


@pytest.mark.parametrize("size", [0, -1, -50, 0.0, -0.5, -0.01, False, np.int64(0)])
def test_sample_size_of_no_rows_fails_every_candidate_and_the_first_fills(size):
    # No rows to score on: every candidate scores NaN, the first one fills the
    # whole input, and the warning tells so.
    imp = PreMLImputer(random_sample_size=size)
    first, second = _Recorder(), _Recorder(1.0)
    imp.default_options = [first, second]
    X = _series(10)
    X[4, 0] = np.nan
    with pytest.warns(RuntimeWarning, match="Every candidate"):
        out = imp.transform(X)
    assert [seen.shape[0] for seen in first.seen] == [0, 10] and second.seen[0].shape == (0, 2)
    assert np.isnan(imp.options_score).all() and imp.selected_options == [0]
    np.testing.assert_array_equal(out, _Recorder().fit_transform(X))
    assert imp.random_sample_size is size


@pytest.mark.parametrize("size", [float("nan"), "all"])
def test_bad_sample_size_is_refused(size):
    # NaN rows cannot be rounded up to a count; text is no count at all.
    with pytest.raises(ValueError, match="random_sample_size"):
        PreMLImputer(random_sample_size=size).transform(_series(10))


def test_ties_pick_the_lowest_position_and_all_failing_warns():
    imp = PreMLImputer()
    a, b, c = _Recorder(1.0), _Recorder(), _Recorder()
    imp.default_options = [a, b, c]
    imp.transform(_series(20))
    assert list(imp.selected_options) == [1, 2] and imp.get_best_imputer()[0] is b
    assert [p[0] for p in imp.get_performance_score()] == [a, b, c]

    class Broken:
        def fit_transform(self, X):
            raise RuntimeError("no")

    imp.default_options = [Broken(), Broken()]
    with pytest.warns(RuntimeWarning, match="Every candidate"):
        with pytest.raises(RuntimeError):
            imp.transform(_series(20))
    assert imp.selected_options == [0] and np.isnan(imp.options_score).all()


def test_transform_works_on_frames_and_one_dimensional_input():
    imp = PreMLImputer()
    assert imp.transform(None) is None and not hasattr(imp, "default_options")
    y = np.sin(np.arange(20) / 3.0)
    y[[4, 5]] = np.nan
    out = imp.transform(y)
    assert out.shape == (20, 1) and not np.isnan(out).any()
    assert isinstance(imp.transform(pd.DataFrame(_series(20))), np.ndarray)
    assert pickle.loads(pickle.dumps(imp)).get_best_imputer()[1] == imp.get_best_imputer()[1]


# --- lag rows ----------------------------------------------------------------------

def _direct_lag_matrix(X, order):
    return np.array([X[w:w + order].ravel() for w in range(X.shape[0] - order + 1)])


def _direct_fold(M, n, d, nan_ignoring=False):
    order = M.shape[1] // d
    out = np.full((n, d), np.nan)
    for i in range(n):
        for j in range(d):
            copies = [M[w, (i - w) * d + j] for w in range(max(0, i - order + 1), min(i, M.shape[0] - 1) + 1)]
            out[i, j] = np.nanmean(copies) if nan_ignoring else np.mean(copies)
    return out


def test_worked_example():
    X = np.c_[np.arange(10), np.arange(40, 50)]
    imp = PreMLImputer()
    M = imp.get_X(X, 3)
    assert M.shape == (8, 6) and M.dtype == X.dtype
    np.testing.assert_array_equal(M[0], [0, 40, 1, 41, 2, 42])
    np.testing.assert_array_equal(M[-1], [7, 47, 8, 48, 9, 49])
    got = imp.get_TS(M)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, X)
    np.testing.assert_array_equal(imp.get_TS(M, 7), got)


@pytest.mark.parametrize("n, d, order", [(7, 1, 1), (7, 1, 7), (9, 2, 3), (12, 3, 5), (4, 1, 2)])
def test_lag_rows_and_folds_against_direct_loops(n, d, order):
    rng = np.random.default_rng(n * d + order)
    X = rng.standard_normal((n, d))
    imp = PreMLImputer()
    M = imp.get_X(X, order)
    np.testing.assert_array_equal(M, _direct_lag_matrix(X, order))
    noisy = M + rng.standard_normal(M.shape)
    np.testing.assert_allclose(imp.get_TS(noisy), _direct_fold(noisy, n, d), rtol=1e-12)
    np.testing.assert_allclose(imp.get_TS_old(noisy), _direct_fold(noisy, n, d), rtol=1e-12)


@pytest.mark.parametrize("n, d, order", [(40, 1, 5), (50, 2, 7), (30, 3, 4)])
def test_folds_round_as_their_means_do(n, d, order):
    """Bit for bit: the NaN-ignoring fold is the NaN-ignoring mean over the
    windows shifted to their time steps, earliest window first; the plain
    fold the mean of each time step's copies, latest window first."""
    rng = np.random.default_rng(n)
    imp = PreMLImputer()
    imp.get_X(rng.standard_normal((n, d)), order)
    M = rng.standard_normal((n - order + 1, order * d)) * 1e3
    m, width = M.shape
    holes = M.copy()
    holes[rng.random(M.shape) < 0.1] = np.nan
    shifted = np.full((m, (m - 1) * d + width), np.nan)
    for i in range(m):
        shifted[i, i * d:i * d + width] = holes[i]
    np.testing.assert_array_equal(imp.get_TS_old(holes), np.nanmean(shifted, axis=0).reshape(-1, d))
    want = np.empty((n, d))
    for i in range(n):
        windows = range(min(i, m - 1), max(0, i - order + 1) - 1, -1)
        want[i] = np.array([M[w, (i - w) * d:(i - w + 1) * d] for w in windows]).mean(axis=0)
    np.testing.assert_array_equal(imp.get_TS(M), want)


def test_folds_differ_on_nan_copies():
    imp = PreMLImputer()
    M = imp.get_X(np.arange(6.0).reshape(-1, 1), 3)
    M[1, 0] = np.nan  # one copy of time step 1
    assert np.isnan(imp.get_TS(M)[1, 0])
    assert imp.get_TS_old(M)[1, 0] == 1.0
    with pytest.warns(RuntimeWarning, match="Mean of empty slice"):
        all_nan = imp.get_TS_old(np.full_like(M, np.nan))
    assert np.isnan(all_nan).all() and all_nan.shape == (6, 1)


@pytest.mark.parametrize("order", [0, -2, 2.5, "3", None])
def test_a_refused_order_still_records_the_series_shape(order):
    imp = PreMLImputer()
    with pytest.raises((TypeError, ValueError)):
        imp.get_X(np.zeros((5, 2)), order)
    assert imp.original_shape == (5, 2)


@pytest.mark.filterwarnings("ignore:Error in:UserWarning")
def test_lag_rows_edge_cases():
    imp = PreMLImputer()
    X = np.array([[1.0], [np.nan], [3.0]])
    assert imp.get_X(X, 4).shape == (0,)
    np.testing.assert_array_equal(imp.get_X(X, 2), [[1, np.nan], [np.nan, 3]])
    with pytest.raises(ValueError, match="order"):
        imp.get_X(X, 0)
    with pytest.raises(IndexError):
        imp.get_X(np.zeros((6, 1)), 2)
        imp.get_TS(np.zeros((3, 2)))
    imp.transform(np.array([1.0, 2.0, np.nan, 4.0, 5.0, 6.0]))
    np.testing.assert_array_equal(imp.get_X(X, 2, is_imputed=True), [[1, 2], [2, 3]])
    assert imp.original_shape == (3, 1)
