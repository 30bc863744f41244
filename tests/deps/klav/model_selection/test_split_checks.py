"""Settings and labels that would give empty, broken or leaking folds are refused."""
import logging

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.klav.model_selection._split import (
    ADTrainTestSplit, RandomTimeSeriesForecastSplit, TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit, TimeSeriesPredictionSplit, TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit, TimeSeriesTumblingWindowSplit, TrainKFold)

PREFAILURE = "prefailure window is set to a value higher than             number of prefailure"


def with_setting(splitter, **settings):
    for name, value in settings.items():
        setattr(splitter, name, value)
    return splitter


def first_split(splitter, n, y=None, **kw):
    args = (np.zeros((n, 1)),) if y is None else (np.zeros((n, 1)), y)
    return next(splitter.split(*args, **kw))


# splitter, rows, message
BAD_SETTINGS = [
    (TrainKFold(0), 10, r"\(n_splits\)=0 smaller than 1"),
    (TrainKFold(-2), 10, r"\(n_splits\)=-2 smaller than 1"),
    (TrainKFold(1), 0, "number of folds =1 greater than the number of samples: 0"),
    (TimeSeriesKFoldSlidingSplit(-1), 10, r"\(n_splits\)=-1: n_splits \+ 1 = 0 folds"),
    (TimeSeriesTumblingWindowSplit(4, 0), 10, r"\(split_size\)=0: test blocks of no samples"),
    (TimeSeriesSlidingSplit(0, 0), 10, r"\(test_len\)=0: test windows of no samples"),
    (TimeSeriesSlidingSplit(4, 0), 10, r"\(test_len\)=0: test windows of no samples"),
    (TimeSeriesSlidingSplit(4, 2, -1), 10, r"\(time_gap\)=-1 smaller than 0"),
    (TimeSeriesPredictionSplit(5), 4, r"\(n_prediction\)=5 greater than the number of samples: 4"),
    (TimeSeriesTrainTestSplit(11), 10, "size of test data = 11 greater than the number of samples"),
    (with_setting(RandomTimeSeriesForecastSplit(2), n_splits=-1), 10,
     r"\(n_splits\)=-1 smaller than 0"),
    (TimeSeriesKFoldSlidingSplit(-3), 0, r"\(n_splits\)=-3 over 0 samples"),
    (RandomTimeSeriesForecastSplit(2, 9), 8, r"\(pred_win\)=9 greater than the number of samples"),
    (RandomTimeSeriesForecastSplit(2, 8), 8, "Time Series is too short for the given parameters"),
]


@pytest.mark.parametrize("splitter, n, message", BAD_SETTINGS)
def test_settings_that_give_empty_folds_raise_value_error(splitter, n, message):
    generator = splitter.split(np.zeros((n, 1)))  # nothing is checked yet
    with pytest.raises(ValueError, match="Cannot have|too short") as raised:
        next(generator)
    raised.match(message)


@pytest.mark.parametrize("splitter, name", [
    (TimeSeriesTumblingWindowSplit(2, 2.5), "split_size"),
    (TimeSeriesKFoldSlidingSplit(2.0), "n_splits"),
    (TimeSeriesTrainTestSplit(2.5), "n_test_size"),
    (TimeSeriesPredictionSplit(2, 1.0), "prediction_step"),
    (RandomTimeSeriesForecastSplit(2, 1.0), "pred_win"),
    (TrainKFold(2.5), "n_splits"),
    (TimeSeriesSlidingSplit(10.0, 4), "training_len"),
    (with_setting(TimeSeriesSlidingSplit(10, 4), time_gap=1.5), "time_gap"),
])
def test_non_integer_settings_are_named(splitter, name):
    with pytest.raises(TypeError, match=f"{name} must be an integer"):
        first_split(splitter, 20)


def test_unseedable_random_state_gets_the_random_modules_error():
    splitter = RandomTimeSeriesForecastSplit(2, random_state=np.random.RandomState(0))
    with pytest.raises(TypeError, match="The only supported seed types are"):
        first_split(splitter, 20)


def test_sliding_split_refuses_a_test_window_longer_than_training():
    with pytest.raises(ValueError, match=r"\(training_len\)=3 smaller than \(test_len\)=4"):
        TimeSeriesSlidingSplit(3, 4)
    assert TimeSeriesSlidingSplit(5, 5).training_len == 5


@pytest.mark.parametrize("y, prefailure, message", [
    (np.zeros(5), 0, "^no anomaly$"),
    (np.array([0, -1, 2, 0.9]), 0, "^no anomaly$"),
    (np.array([], dtype=float), 0, "^no anomaly$"),
    (np.array([0, 0, 1, 0, 1]), 3, PREFAILURE),
])
def test_anomaly_test_start_faults_are_value_errors(y, prefailure, message):
    with pytest.raises(ValueError, match=message):
        ADTrainTestSplit.ad_train_test_split(None, y, prefailure_window=prefailure)
    if len(y) >= 3:  # the splitter passes the same error on instead of ending silently
        with pytest.raises(ValueError, match=message):
            list(TimeSeriesADSplit(2).split(np.zeros((len(y), 1)), y,
                                            prefailure_window=prefailure))


@pytest.mark.parametrize("n, first_anomaly, k, message", [
    (6, 2, 3, "number of folds =3 greater than the number of samples before the test part: 2"),
    (10, 0, 2, "number of folds =2 greater than the number of samples before the test part: 0"),
    (10, 9, 3, "number of folds =3 greater than the number of samples in the test part: 1"),
    (3, 1, 3, "number of folds =3 greater than the number of samples before the test part: 1"),
])
def test_anomaly_folds_that_would_be_empty_are_refused(n, first_anomaly, k, message):
    y = np.zeros(n)
    y[first_anomaly] = 1
    with pytest.raises(ValueError, match=message):
        first_split(TimeSeriesADSplit(k), n, y)


def test_anomaly_split_needs_at_least_two_folds_at_construction():
    with pytest.raises(ValueError):
        TimeSeriesADSplit(n_splits=1)


# Two faults at once: the size check (or the missing anomaly) is reported
# first, before the count checks of the settings.
@pytest.mark.parametrize("call, message", [
    (lambda: first_split(TrainKFold(2.5), 2), "greater than the number of samples"),
    (lambda: first_split(with_setting(TimeSeriesADSplit(2), n_splits=2.5), 2, np.array([0, 1])),
     "number of folds =2.5 greater than the number of samples: 2"),
    (lambda: ADTrainTestSplit.ad_train_test_split(None, np.zeros(5), prefailure_window=1.5),
     "^no anomaly$"),
    (lambda: ADTrainTestSplit.ad_train_test_split(None, np.array([0, 1, 0]), prefailure_window=1.5),
     PREFAILURE),
])
def test_size_faults_are_reported_before_count_faults(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# A count check of the splitters' own comes after the input preparation and the
# label reading, and a count of 0 keeps the division error it would give.
@pytest.mark.parametrize("call, error, message", [
    (lambda: next(TrainKFold(0).split(3)), TypeError, "valid collection"),
    (lambda: next(TrainKFold(0).split(np.zeros(5), np.zeros(4))), ValueError, "inconsistent"),
    (lambda: first_split(TrainKFold(0), 5), ZeroDivisionError, r"\(n_splits\)=0"),
    (lambda: first_split(with_setting(TimeSeriesADSplit(2), n_splits=0), 10,
                         np.array([0] * 5 + [1] * 5)), ZeroDivisionError, r"\(n_splits\)=0"),
    (lambda: first_split(with_setting(TimeSeriesADSplit(2), n_splits=0), 10, [0] * 5 + [1] * 5),
     AttributeError, "numpy array or pandas Series"),
    (lambda: first_split(with_setting(TimeSeriesADSplit(2), n_splits=-1), 10, np.zeros(10)),
     ValueError, "^no anomaly$"),
    (lambda: first_split(with_setting(TimeSeriesADSplit(2), n_splits=2.5), 10,
                         np.array([0] * 5 + [1] * 5)), TypeError, "n_splits must be an integer"),
    # every length is an integer before any is looked at for its size
    (lambda: first_split(with_setting(TimeSeriesSlidingSplit(10, 4), test_len=0, time_gap=1.5), 20),
     TypeError, "time_gap must be an integer"),
    (lambda: first_split(TimeSeriesTumblingWindowSplit(0, 2.5), 20), TypeError,
     "split_size must be an integer"),
    (lambda: first_split(TimeSeriesPredictionSplit(0, 1.0), 20), TypeError,
     "prediction_step must be an integer"),
    (lambda: first_split(with_setting(RandomTimeSeriesForecastSplit(2, 1.0), n_splits=0), 20),
     TypeError, "pred_win must be an integer"),
    # the seed is taken before the counts are looked at
    (lambda: first_split(RandomTimeSeriesForecastSplit(2, 0, random_state=[1]), 10), TypeError,
     "seed"),
])
def test_count_checks_come_after_the_inputs_and_labels(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("y, expected", [
    (np.array([[0], [0], [1]]), (0, 2)),
    (np.array([[[0]], [[1]], [[1]]]), (0, 1)),
    (pd.Index([0, 0, 1]), (0, 2)),
    (pd.DataFrame({"label": [0, 1]}), KeyError),
    (pd.DataFrame([0, 1]), ValueError),
    (np.array([[0, 1], [1, 1]]), ValueError),
])
def test_labels_are_read_one_row_at_a_time(y, expected):
    if isinstance(expected, tuple):
        assert ADTrainTestSplit.ad_train_test_split(None, y) == expected
    else:
        with pytest.raises(expected):
            ADTrainTestSplit.ad_train_test_split(None, y)


@pytest.mark.parametrize("n_test_size, n, error", [(10, 10, None), (10.0, 15, TypeError),
                                                    (2.5, 4, TypeError)])
def test_hold_out_warns_before_refusing_its_test_size(caplog, n_test_size, n, error):
    with caplog.at_level(logging.WARNING, logger="tavori_ts_libs.deps.klav.model_selection._split"):
        if error is None:  # all rows tested: the split is given, its training part empty
            train, test = first_split(TimeSeriesTrainTestSplit(n_test_size), n)
            assert (train.size, test.size) == (0, n)
        else:
            with pytest.raises(error):
                first_split(TimeSeriesTrainTestSplit(n_test_size), n)
    assert "method should use more training data than testing data" in caplog.text
