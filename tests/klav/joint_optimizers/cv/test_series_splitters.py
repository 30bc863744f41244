import logging

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.model_selection import cross_val_score

from tavori_ts_libs.klav.joint_optimizers.cv.series_splitters import TimeSeriesTrainTestSplit
from tavori_ts_libs.utils.messages.messages import Messages

LOGGER_NAME = "tavori_ts_libs.klav.joint_optimizers.cv.series_splitters"
WARNING_TEXT = Messages.get_message(message_id="TAVORITSLIBS0001W")


def _only_pair(splitter, n_rows, **kwargs):
    pairs = list(splitter.split(np.zeros((n_rows, 2)), **kwargs))
    assert len(pairs) == 1
    return pairs[0]


def _warnings(caplog):
    return [r for r in caplog.records if r.name == LOGGER_NAME and r.levelno == logging.WARNING]


@pytest.mark.parametrize(
    "n_rows, kwargs, train_end, test_start, warns",
    [
        (100, dict(n_test_size=30, overlap_len=5), 70, 65, False),
        (100, dict(n_test_size=60), 40, 40, True),
        (15, dict(), 5, 5, True),  # the defaults: 10 test rows, no overlap
        (20, dict(n_test_size=10), 10, 10, False),
        (19, dict(n_test_size=10), 9, 9, True),
        (12, dict(n_test_size=12), 0, 0, True),
        (12, dict(n_test_size=0), 12, 12, False),
        (12, dict(n_test_size=0, overlap_len=3), 12, 9, False),
        (10, dict(n_test_size=4, overlap_len=6), 6, 0, False),
        # An overlap longer than the training part starts the test part at row 0.
        (10, dict(n_test_size=6, overlap_len=7), 4, 0, True),
        (10, dict(n_test_size=2, overlap_len=50), 8, 0, False),
    ],
)
def test_split_positions(caplog, n_rows, kwargs, train_end, test_start, warns):
    caplog.set_level(logging.WARNING, logger=LOGGER_NAME)
    train, test = _only_pair(TimeSeriesTrainTestSplit(**kwargs), n_rows)
    np.testing.assert_array_equal(train, np.arange(train_end))
    np.testing.assert_array_equal(test, np.arange(test_start, n_rows))
    assert train.dtype.kind == "i" and test.dtype.kind == "i"
    logged = _warnings(caplog)
    assert [r.getMessage() for r in logged] == ([WARNING_TEXT] if warns else [])


@pytest.mark.parametrize("kwargs", [
    dict(n_test_size=11),
    # The size check comes before the count checks of either setting.
    dict(n_test_size=11.5),
    dict(n_test_size=11, overlap_len=1.5),
    dict(n_test_size=11, overlap_len=-1),
])
def test_too_large_test_size_fails_lazily(kwargs):
    splitter = TimeSeriesTrainTestSplit(**kwargs)
    pairs = splitter.split(np.zeros((10, 1)))  # nothing checked yet
    with pytest.raises(ValueError) as err:
        next(pairs)
    expected = Messages.get_message(kwargs["n_test_size"], 10, message_id="TAVORITSLIBS0018E")
    assert str(err.value) == expected


@pytest.mark.parametrize("kwargs, error, name", [
    (dict(n_test_size=-3), ValueError, "n_test_size"),     # would test on nothing
    (dict(n_test_size=2.5), TypeError, "n_test_size"),
    (dict(n_test_size="3"), TypeError, "n_test_size"),
    (dict(overlap_len=-2), ValueError, "overlap_len"),     # would leave rows out of both parts
    (dict(overlap_len=1.5), TypeError, "overlap_len"),
])
def test_sizes_that_are_not_counts_are_refused(kwargs, error, name):
    with pytest.raises(error, match=name):
        next(TimeSeriesTrainTestSplit(**kwargs).split(np.zeros((20, 1))))


def test_inputs_of_different_lengths_fail():
    with pytest.raises(ValueError):
        next(TimeSeriesTrainTestSplit(3).split(np.zeros((10, 1)), np.zeros(9)))


def test_constructor_stores_settings_and_n_splits_is_reported_only():
    splitter = TimeSeriesTrainTestSplit(7, 3, 2)
    assert (splitter.n_test_size, splitter.n_splits, splitter.overlap_len) == (7, 3, 2)
    assert splitter.get_n_splits() == 3
    assert TimeSeriesTrainTestSplit().get_n_splits() == 1
    assert len(list(splitter.split(np.zeros((20, 1))))) == 1
    # Repeated calls give the same pair; repr shows the settings.
    first = _only_pair(splitter, 20)
    second = _only_pair(splitter, 20)
    for a, b in zip(first, second):
        np.testing.assert_array_equal(a, b)
    assert "n_test_size=7" in repr(splitter)


def test_works_as_cv_of_a_search():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 3))
    y = X @ np.array([1.0, -2.0, 0.5])
    scores = cross_val_score(Ridge(alpha=1e-6), X, y, cv=TimeSeriesTrainTestSplit(n_test_size=10))
    assert scores.shape == (1,)
    np.testing.assert_allclose(scores, 1.0, atol=1e-6)


@pytest.mark.parametrize("kwargs, error", [
    (dict(n_test_size=15.0), TypeError),
    (dict(n_test_size=15, overlap_len=-1), ValueError),
])
def test_short_training_warning_is_logged_before_a_refused_size(caplog, kwargs, error):
    caplog.set_level(logging.WARNING, logger=LOGGER_NAME)
    with pytest.raises(error):
        next(TimeSeriesTrainTestSplit(**kwargs).split(np.zeros((20, 1))))
    assert [r.getMessage() for r in _warnings(caplog)] == [
        Messages.get_message(message_id="TAVORITSLIBS0001W")]
