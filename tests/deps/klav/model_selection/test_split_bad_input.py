"""Bad settings and labels given to the splitters raise errors that name the
argument and what it may be."""
import numpy as np
import pytest

from tavori_ts_libs.deps.klav.model_selection._split import (
    ADTrainTestSplit, RandomTimeSeriesForecastSplit, TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit, TimeSeriesPredictionSplit, TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit, TimeSeriesTumblingWindowSplit, TrainKFold)

X = np.zeros((40, 1))
Y = np.r_[np.zeros(20), np.ones(20)]

# call, exception, message fragment
CASES = [
    # the base constructor's own refusal, unchanged
    pytest.param(lambda: TimeSeriesADSplit(None), ValueError,
                 "number of folds must be of Integral type. None", id="ad-n_splits-None"),
    pytest.param(lambda: TimeSeriesADSplit(1.5), ValueError, r"Integral type. 1\.5",
                 id="ad-n_splits-float"),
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


# call, exception, message fragment: each error keeps the type the plain
# computation gives (a count checked against the data before its type, the
# seed refused by the random module, lengths compared at construction)
KEPT_TYPES = [
    pytest.param(lambda: next(TimeSeriesKFoldSlidingSplit(-1).split(X)), ZeroDivisionError,
                 r"\(n_splits\)=-1: n_splits \+ 1 = 0 folds", id="kfold-sliding-minus-one"),
    pytest.param(lambda: next(TrainKFold(0).split(X)), ZeroDivisionError,
                 r"\(n_splits\)=0 smaller than 1: no fold", id="train-kfold-zero"),
    pytest.param(lambda: next(TimeSeriesKFoldSlidingSplit(5.0).split(X[:3])), ValueError,
                 "number of folds =6.0 greater than the number of samples: 3", id="kfold-sliding-float"),
    pytest.param(lambda: next(TimeSeriesTumblingWindowSplit(20.0, 3).split(X[:10])), ValueError,
                 r"\(n_splits\*split_size\)=60.0 greater", id="tumbling-float"),
    pytest.param(lambda: next(TimeSeriesTrainTestSplit(20.0).split(X[:10])), ValueError,
                 "size of test data = 20.0 greater than the number of samples: 10", id="hold-out-float"),
    pytest.param(lambda: next(TimeSeriesPredictionSplit(20.0).split(X[:10])), ValueError,
                 r"\(n_prediction\)=20.0 greater", id="prediction-float"),
    pytest.param(lambda: next(RandomTimeSeriesForecastSplit(2, 20.0).split(X[:10])), ValueError,
                 r"\(pred_win\)=20.0 greater", id="random-pred-win-float"),
    pytest.param(lambda: next(RandomTimeSeriesForecastSplit(random_state=np.int64(42)).split(X)),
                 TypeError, "The only supported seed types are", id="random-seed-numpy-int"),
    pytest.param(lambda: RandomTimeSeriesForecastSplit(n_splits="a"), ValueError,
                 "^The number of folds must be of Integral type. a of type", id="random-n_splits-text"),
    pytest.param(lambda: TimeSeriesSlidingSplit(training_len=None), TypeError, "'<' not supported",
                 id="sliding-length-None"),
    pytest.param(lambda: TimeSeriesSlidingSplit(10, "4"), TypeError, "'<' not supported",
                 id="sliding-length-text"),
]


@pytest.mark.parametrize("call, error, fragment", KEPT_TYPES)
def test_errors_keep_the_type_of_the_plain_computation(call, error, fragment):
    with pytest.raises(error, match=fragment) as raised:
        call()
    if error is ZeroDivisionError:  # and stays a refused setting
        assert isinstance(raised.value, ValueError)
