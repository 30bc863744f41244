import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs._compat.scikeras import KerasRegressor
from tavori_ts_libs.klav.estimators.utils import series_prep
from tavori_ts_libs.klav.estimators.utils.series_prep import (
    MODEL_TYPES_SUPPORTED_AS_ESTIMATOR,
    MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING,
    check_model_type_is_dl,
    check_object_is_estimator,
    get_max_lookback,
    get_optimized_n_jobs,
)


@pytest.mark.parametrize(
    "lookback_win, expected",
    [
        (5, 5),
        (0, 0),
        (-1, -1),
        ([3, 7, 2], 7),
        ([3, [0, 4], 2], 5),
        ([[0, 1, 2], [5]], 6),
        ([2, [9], 4], 10),
        ([[0], [0]], 1),
        ([], -1),
        ([-3, -2], -1),
    ],
)
def test_get_max_lookback(lookback_win, expected):
    assert get_max_lookback(lookback_win) == expected
    assert get_max_lookback(lookback_win=lookback_win) == expected


@pytest.mark.parametrize("value", [(3, 7), "abc", np.array([3, 7]), None, 2.5])
def test_get_max_lookback_returns_non_lists_unchanged(value):
    assert get_max_lookback(value) is value


@pytest.mark.parametrize(
    "lookback_win, error",
    [([[]], ValueError), ([3, (1, 2)], TypeError), ([3, None], TypeError)],
)
def test_get_max_lookback_errors(lookback_win, error):
    with pytest.raises(error):
        get_max_lookback(lookback_win)


@pytest.mark.parametrize(
    "n_jobs, no_outputs, expected",
    [
        (-1, 1, 1),
        (-1, 20, 7),
        (-1, 100, 7),
        (0, 20, 1),
        (-3, 20, 1),
        (-5, 12, 1),
        (4, 3, 3),
        (16, 20, 16),
        (12, 12, 12),
        (1, 0, 0),
    ],
)
def test_get_optimized_n_jobs_on_eight_processors(monkeypatch, n_jobs, no_outputs, expected):
    monkeypatch.setattr(series_prep, "cpu_count", lambda: 8)
    assert get_optimized_n_jobs(n_jobs, no_outputs) == expected
    assert get_optimized_n_jobs(no_outputs=no_outputs, n_jobs=n_jobs) == expected


def test_get_optimized_n_jobs_reads_processor_count_at_each_call(monkeypatch):
    counts = iter([1, 4, 16])
    monkeypatch.setattr(series_prep, "cpu_count", lambda: next(counts))
    assert [get_optimized_n_jobs(-1, 100) for _ in range(3)] == [1, 3, 15]


def test_get_optimized_n_jobs_defaults_and_ties():
    assert get_optimized_n_jobs() == 1
    tie = get_optimized_n_jobs(12.0, 12)
    assert tie == 12 and type(tie) is int


@pytest.mark.parametrize("args, name", [((None, 3), "n_jobs"), (("4", 3), "n_jobs"),
                                        ((2, None), "no_outputs")])
def test_get_optimized_n_jobs_unorderable_is_type_error(args, name):
    with pytest.raises(TypeError, match=f"{name} must be a number"):
        get_optimized_n_jobs(*args)


@pytest.mark.parametrize(
    "call",
    [
        lambda: get_max_lookback(),
        lambda: get_max_lookback(3, 4),
        lambda: get_optimized_n_jobs(1, 2, 3),
        lambda: get_optimized_n_jobs(jobs=2),
        lambda: check_model_type_is_dl(),
        lambda: check_object_is_estimator(Ridge(), Ridge()),
    ],
)
def test_signatures_are_exact(call):
    with pytest.raises(TypeError):
        call()


class _MyKeras(KerasRegressor):
    pass


@pytest.mark.parametrize(
    "model, is_estimator, is_dl",
    [
        (Ridge(), True, False),
        (Pipeline([("s", StandardScaler()), ("r", Ridge())]), True, False),
        (BaseEstimator(), True, False),
        (KerasRegressor(), True, True),
        (_MyKeras(), True, True),
        (Ridge, False, False),
        (KerasRegressor, False, False),
        (len, False, False),
        (lambda x: x, False, False),
        (3, False, False),
        (None, False, False),
    ],
)
def test_model_type_checks(model, is_estimator, is_dl):
    assert check_object_is_estimator(model) is is_estimator
    assert check_model_type_is_dl(model) is is_dl


def test_model_type_lists():
    assert MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING == [KerasRegressor]
    assert MODEL_TYPES_SUPPORTED_AS_ESTIMATOR == [KerasRegressor, BaseEstimator]
