"""Bad settings and labels given to the splitters raise errors that name the
argument and what it may be."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.model_selection._split import (
    ADTrainTestSplit, RandomTimeSeriesForecastSplit, TimeSeriesADSplit, TimeSeriesTrainTestSplit)

X = np.zeros((40, 1))
Y = np.r_[np.zeros(20), np.ones(20)]

# call, exception, message fragment
CASES = [
    pytest.param(lambda: TimeSeriesADSplit(None), ValueError,
                 r"n_splits must be an integer of at least 2, got None", id="ad-n_splits-None"),
    pytest.param(lambda: TimeSeriesADSplit(1.5), ValueError, r"n_splits .* got 1\.5",
                 id="ad-n_splits-float"),
    pytest.param(lambda: RandomTimeSeriesForecastSplit(n_splits="a"), ValueError,
                 r"n_splits must be an integer of at least 2, got 'a'", id="random-n_splits-text"),
    pytest.param(lambda: next(TimeSeriesTrainTestSplit(0).split(X)), ValueError,
                 "n_test_size must be at least 1", id="train-test-size-0"),
    pytest.param(lambda: next(TimeSeriesTrainTestSplit(-1).split(X)), ValueError,
                 "smaller than 1: n_test_size", id="train-test-size-negative"),
    # labels without astype keep the AttributeError reading it gave, now saying what y must be
    pytest.param(lambda: ADTrainTestSplit.ad_train_test_split(X, None), AttributeError,
                 "y must be a numpy array or pandas Series of labels", id="labels-None"),
    pytest.param(lambda: ADTrainTestSplit.ad_train_test_split(X, [0, 1]), AttributeError,
                 "y must be .* got list", id="labels-list"),
    pytest.param(lambda: next(TimeSeriesADSplit(2).split(np.zeros((3, 1)), "abc")),
                 AttributeError, "y must be .* got str", id="split-labels-text"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_valid_settings_still_split():
    assert len(list(TimeSeriesADSplit(2).split(X, Y))) == 2
    assert len(list(RandomTimeSeriesForecastSplit(n_splits=3).split(X))) == 3
