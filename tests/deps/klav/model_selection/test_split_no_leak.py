"""Forecasting folds never test on a row earlier than a training row; with sizes and
counts of at least 1 (and, for the prediction split, a series long enough), they are
never empty."""
import numpy as np
from hypothesis import given, settings
from hypothesis import strategies as st

from tavori_ts_libs.deps.klav.model_selection._split import (
    RandomTimeSeriesForecastSplit, TimeSeriesKFoldSlidingSplit, TimeSeriesPredictionSplit,
    TimeSeriesSlidingSplit, TimeSeriesTrainTestSplit, TimeSeriesTumblingWindowSplit)

# Mostly usable sizes, some that must be refused; sampled_from spreads the draws
# where integers() would favour the bounds.
size = st.sampled_from(range(-1, 13))


@st.composite
def sliding(draw):
    # the constructor refuses a training window shorter than the test window
    test_len = draw(size)
    training_len = test_len + draw(st.sampled_from(range(13)))
    return TimeSeriesSlidingSplit(training_len, test_len, draw(size))


SPLITTERS = st.one_of(
    sliding(),
    st.builds(TimeSeriesKFoldSlidingSplit, size),
    st.builds(TimeSeriesTumblingWindowSplit, size, size),
    st.builds(TimeSeriesTrainTestSplit, st.sampled_from(range(-1, 61))),
    st.builds(RandomTimeSeriesForecastSplit, st.sampled_from(range(2, 13)), size,
              st.integers(0, 99)),
)


@settings(max_examples=150, deadline=None)
@given(splitter=SPLITTERS, n=st.sampled_from(range(151)))
def test_forecasting_folds_are_in_time_order_and_not_empty(splitter, n):
    X = np.zeros((n, 1))
    try:
        pairs = list(splitter.split(X))
    except ValueError as error:  # refused settings name what is wrong
        assert "Cannot have" in str(error) or "too short" in str(error)
        return
    assert len(pairs) == max(splitter.get_n_splits(X), 0)  # a negative count gives none
    if _usable(splitter, n):
        assert pairs and all(train.size and test.size for train, test in pairs)
    for train, test in pairs:
        # parts the layouts leave empty for counts and sizes below 1 hold no row
        assert np.all(np.diff(train) == 1) and np.all(np.diff(test) == 1)
        if train.size and test.size:
            assert 0 <= train[0] and train[-1] < test[0] and test[-1] < n


# the settings of each splitter that count folds or rows
_COUNTS = {TimeSeriesSlidingSplit: ("training_len", "test_len"),
           TimeSeriesKFoldSlidingSplit: ("n_splits",),
           TimeSeriesTumblingWindowSplit: ("n_splits", "split_size"),
           TimeSeriesTrainTestSplit: ("n_test_size",),
           RandomTimeSeriesForecastSplit: ("n_splits", "pred_win")}


def _usable(splitter, n):
    """Counts and sizes of at least 1, and a training part left by the hold-out split."""
    if isinstance(splitter, TimeSeriesTrainTestSplit) and splitter.n_test_size >= n:
        return False
    return all(getattr(splitter, name) >= 1 for name in _COUNTS[type(splitter)])


@settings(max_examples=150, deadline=None)
@given(n_prediction=size, step=size, n=st.sampled_from(range(40)))
def test_prediction_folds_never_test_before_training(n_prediction, step, n):
    """On short series the prediction split may leave a part empty, as its
    slicing gives; a part that is there is a run of rows after the training rows."""
    X = np.zeros((n, 1))
    splitter = TimeSeriesPredictionSplit(n_prediction, step)
    if n_prediction > n:
        return
    pairs = list(splitter.split(X))
    assert len(pairs) == max(n_prediction, 0)
    for train, test in pairs:
        assert np.all(np.diff(train) == 1) and np.all(np.diff(test) == 1)
        assert len(test) <= max(step, 0) and (not test.size or test[-1] < n)
        if train.size and test.size:
            assert train[0] == 0 and train[-1] < test[0]
