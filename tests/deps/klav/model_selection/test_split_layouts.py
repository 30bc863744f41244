"""Fold layouts of the time-series splitters, their laziness, inputs and seeding."""
import logging
import random

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.klav.model_selection._split import (
    ADTrainTestSplit, RandomTimeSeriesForecastSplit, TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit, TimeSeriesPredictionSplit, TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit, TimeSeriesTumblingWindowSplit, TrainKFold)


def r(start, stop):
    return list(range(start, stop))


def labels(n, first_anomaly):
    y = np.zeros(n)
    y[first_anomaly] = 1
    y[-1] = 1  # later anomalies do not move the split
    return y


def with_setting(splitter, **settings):
    for name, value in settings.items():
        setattr(splitter, name, value)
    return splitter


def folds(splitter, n, **kw):
    return [(list(tr), list(te)) for tr, te in splitter.split(np.zeros((n, 2)), **kw)]


# splitter, rows, split keywords, expected (train, test) pairs
LAYOUTS = [
    (TimeSeriesSlidingSplit(), 20, {},
     [(r(0, 10), r(10, 14)), (r(4, 14), r(14, 18)), (r(8, 18), [18, 19])]),
    (TimeSeriesSlidingSplit(), 14, {}, [(r(0, 10), r(10, 14))]),
    (TimeSeriesSlidingSplit(10, 4, 2), 20, {}, [(r(0, 10), r(12, 16)), (r(4, 14), r(16, 20))]),
    (TimeSeriesSlidingSplit(10, 4, 3), 20, {}, [(r(0, 10), r(13, 17)), (r(4, 14), [17, 18, 19])]),
    (TimeSeriesSlidingSplit(6, 2), 10, {}, [(r(0, 6), [6, 7]), (r(2, 8), [8, 9])]),
    (TimeSeriesKFoldSlidingSplit(), 10, {},
     [(r(0, 4), [4, 5]), (r(2, 6), [6, 7]), (r(4, 8), [8, 9])]),
    (TimeSeriesKFoldSlidingSplit(), 11, {},
     [(r(0, 5), [5, 6]), (r(2, 7), [7, 8]), (r(4, 9), [9, 10])]),
    (TimeSeriesKFoldSlidingSplit(2), 12, {}, [(r(0, 4), r(4, 8)), (r(4, 8), r(8, 12))]),
    (TimeSeriesKFoldSlidingSplit(), 4, {}, [([0], [1]), ([1], [2]), ([2], [3])]),
    (TimeSeriesTumblingWindowSplit(), 21, {},
     [([0], r(1, 6)), (r(0, 6), r(6, 11)), (r(0, 11), r(11, 16)), (r(0, 16), r(16, 21))]),
    (TimeSeriesTumblingWindowSplit(1, 3), 4, {}, [([0], [1, 2, 3])]),
    (TimeSeriesPredictionSplit(), 20, {},
     [(r(0, 12), r(12, 17)), (r(0, 13), r(13, 18)), (r(0, 14), r(14, 19)),
      (r(0, 15), r(15, 20))]),
    (TimeSeriesPredictionSplit(3, 1), 10, {}, [(r(0, 7), [7]), (r(0, 8), [8]), (r(0, 9), [9])]),
    (TimeSeriesTrainTestSplit(), 25, {}, [(r(0, 15), r(15, 25))]),
    (TimeSeriesTrainTestSplit(), 20, {}, [(r(0, 10), r(10, 20))]),
    (TrainKFold(2), 4, {}, [([2, 3], [2, 3]), ([0, 1], [0, 1])]),
    (TrainKFold(2), 5, {}, [([3, 4], [3, 4]), ([0, 1, 2], [0, 1, 2])]),
    (TrainKFold(3), 10, {},
     [(r(4, 10), r(4, 10)), (r(0, 4) + r(7, 10), r(0, 4) + r(7, 10)), (r(0, 7), r(0, 7))]),
    (TrainKFold(1), 5, {}, [(r(0, 5), r(0, 5))]),
    (TimeSeriesADSplit(), 20, {"y": labels(20, 12)},
     [(r(0, 4), [14, 15]), (r(4, 8), [16, 17]), (r(8, 12), [18, 19])]),
    (TimeSeriesADSplit(), 20, {"y": labels(20, 12), "prefailure_window": 2},
     [([0, 1, 2], [11, 12, 13]), ([3, 4, 5], [14, 15, 16]), ([6, 7, 8], [17, 18, 19])]),
    (TimeSeriesADSplit(2), 10, {"y": labels(10, 5)}, [([0, 1], [6, 7]), ([2, 3], [8, 9])]),
    (TimeSeriesADSplit(2), 10, {"y": labels(10, 8)}, [(r(0, 4), [8]), (r(4, 8), [9])]),
]


@pytest.mark.parametrize("splitter, n, kw, expected", LAYOUTS)
def test_fold_layouts(splitter, n, kw, expected):
    assert folds(splitter, n, **kw) == expected


# call, result: settings the splitters take as they are (a negative prefailure
# window starts the test part after the first anomaly; a prediction split on
# a short series keeps every split that has both parts)
ACCEPTED = [
    pytest.param(lambda: ADTrainTestSplit.ad_train_test_split(None, np.array([0, 0, 1, 0, 1]), -1),
                 (0, 3), id="prefailure-negative"),
    pytest.param(lambda: folds(TimeSeriesADSplit(2), 20, y=labels(20, 8), prefailure_window=-2),
                 [(r(0, 5), r(10, 15)), (r(5, 10), r(15, 20))], id="ad-split-prefailure-negative"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(1, 5), 3), [([0], [1, 2])],
                 id="prediction-longer-than-series"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(1, 4), 3), [([0, 1], [2])],
                 id="prediction-start-before-series"),
    # the prediction split cuts its parts by slicing: on short series a part may be empty
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(), 8),
                 [([], r(0, 5)), ([0], r(1, 6)), ([0, 1], r(2, 7)), ([0, 1, 2], r(3, 8))],
                 id="prediction-first-training-part-empty"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(), 6),
                 [(r(0, 4), []), (r(0, 5), []), ([], r(0, 5)), ([0], r(1, 6))],
                 id="prediction-negative-starts"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(5, 1), 5),
                 [([], [0]), ([0], [1]), ([0, 1], [2]), ([0, 1, 2], [3]), ([0, 1, 2, 3], [4])],
                 id="prediction-as-many-as-samples"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(4, 0), 10),
                 [(r(0, 7), []), (r(0, 8), []), (r(0, 9), []), (r(0, 10), [])],
                 id="prediction-step-zero"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(0), 10), [], id="prediction-none"),
    pytest.param(lambda: folds(TimeSeriesPredictionSplit(-2), 10), [], id="prediction-negative"),
    pytest.param(lambda: folds(TimeSeriesSlidingSplit(4, -2), 10), [], id="sliding-test-negative"),
    pytest.param(lambda: folds(with_setting(TimeSeriesSlidingSplit(6, 2), training_len=0), 10),
                 [([], [0, 1]), ([], [2, 3]), ([], [4, 5]), ([], [6, 7]), ([], [8, 9])],
                 id="sliding-training-zero"),
    # no split for no folds, and the parts the layouts give for sizes of 0 or below
    pytest.param(lambda: folds(TimeSeriesKFoldSlidingSplit(0), 10), [], id="kfold-sliding-none"),
    pytest.param(lambda: folds(TimeSeriesKFoldSlidingSplit(-3), 10), [],
                 id="kfold-sliding-negative"),
    pytest.param(lambda: folds(TimeSeriesTumblingWindowSplit(0), 10), [], id="tumbling-none"),
    pytest.param(lambda: folds(TimeSeriesTumblingWindowSplit(-2), 10), [],
                 id="tumbling-negative"),
    pytest.param(lambda: folds(TimeSeriesTumblingWindowSplit(2, -3), 10),
                 [(r(0, 10), []), (r(0, 10), [])], id="tumbling-size-negative"),
    pytest.param(lambda: folds(TimeSeriesTrainTestSplit(10), 10), [([], r(0, 10))],
                 id="train-test-all-tested"),
    pytest.param(lambda: folds(TimeSeriesTrainTestSplit(0), 5), [(r(0, 5), [])],
                 id="train-test-none-tested"),
    pytest.param(lambda: folds(TimeSeriesTrainTestSplit(-3), 10), [(r(0, 10), [])],
                 id="train-test-size-negative"),
    pytest.param(lambda: [len(te) for _, te in RandomTimeSeriesForecastSplit(2, 0).split(
        np.zeros((6, 1)))], [0, 0], id="random-horizon-zero"),
    pytest.param(lambda: [(len(tr), len(te)) for tr, te in RandomTimeSeriesForecastSplit(
        4, -2, random_state=0).split(np.zeros((6, 1)))],
        [(min(s, 6), 0) for s in random.Random(0).sample(range(3, 8), 4)],
        id="random-horizon-negative"),
    pytest.param(lambda: folds(with_setting(RandomTimeSeriesForecastSplit(2), n_splits=0), 10),
                 [], id="random-none"),
]


@pytest.mark.parametrize("call, expected", ACCEPTED)
def test_settings_taken_as_they_are(call, expected):
    assert call() == expected


def test_random_forecast_origins_are_the_candidates_in_seeded_order():
    # reference: the process-wide generator seeded and sampled the plain way
    saved = random.getstate()
    try:
        random.seed(42)
        origins = random.sample(range(10, 20), 10)
        random.seed(7)
        few = random.sample(range(12, 23), 10)  # 11 candidates, 10 drawn
    finally:
        random.setstate(saved)
    assert sorted(origins) == r(10, 20)
    assert folds(RandomTimeSeriesForecastSplit(), 21) == [(r(0, s), [s]) for s in origins]
    assert folds(RandomTimeSeriesForecastSplit(10, 2, random_state=7), 25) == \
        [(r(0, s), [s, s + 1]) for s in few]


def test_random_forecast_leaves_the_process_generator_alone_and_repeats():
    splitter = RandomTimeSeriesForecastSplit(random_state=42)
    before = random.getstate()
    first, second = folds(splitter, 40), folds(splitter, 40)
    assert random.getstate() == before
    assert first == second == folds(RandomTimeSeriesForecastSplit(), 40)


def test_random_forecast_defaults_construct_and_carry_the_base_attributes():
    splitter = RandomTimeSeriesForecastSplit()
    assert (splitter.n_splits, splitter.pred_win, splitter.random_state, splitter.shuffle) == \
        (10, 1, 42, False)
    assert repr(splitter) == \
        "RandomTimeSeriesForecastSplit(n_splits=10, pred_win=1, random_state=42)"
    assert not hasattr(TimeSeriesSlidingSplit(), "shuffle")
    assert TimeSeriesADSplit().random_state is None


@pytest.mark.parametrize("labels_, prefailure, expected", [
    (np.array([0, 0, 1, 0, 1]), 0, (0, 2)),
    (np.array([0, 0, 1, 0, 1]), 2, (0, 0)),
    (pd.Series([0, 0, 1, 0, 1], index=range(100, 105)), 1, (0, 1)),
    (np.array([0.0, 0.5, 1.9]), 0, (0, 2)),          # labels are truncated to integers
    (np.array([[0], [1], [0]]), 0, (0, 1)),           # one label column
    (np.array([True, False, True]), 0, (0, 0)),
])
def test_ad_train_test_split_finds_the_test_start(labels_, prefailure, expected):
    assert ADTrainTestSplit.ad_train_test_split(None, labels_, prefailure) == expected


SHORT = [  # every splitter on data too short for it
    (TimeSeriesSlidingSplit(), 13, {}),
    (TimeSeriesKFoldSlidingSplit(), 3, {}),
    (TimeSeriesTumblingWindowSplit(), 20, {}),
    (TimeSeriesPredictionSplit(), 3, {}),
    (TimeSeriesTrainTestSplit(), 9, {}),
    (RandomTimeSeriesForecastSplit(), 20, {}),
    (TrainKFold(5), 3, {}),
    (TimeSeriesADSplit(), 2, {"y": np.array([0, 1])}),
]


@pytest.mark.parametrize("splitter, n, kw", SHORT)
def test_split_checks_only_when_first_advanced(splitter, n, kw):
    generator = splitter.split(np.zeros((n, 1)), **kw)
    with pytest.raises(ValueError, match="Cannot have|too short"):
        next(generator)
    with pytest.raises(StopIteration):  # a generator that raised is finished
        next(generator)


@pytest.mark.parametrize("splitter", [s for s, _, _ in SHORT])
def test_inputs_of_different_lengths_are_refused(splitter):
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        next(splitter.split(np.zeros((40, 1)), np.zeros(39)))


@pytest.mark.parametrize("splitter", [
    TimeSeriesSlidingSplit(), TimeSeriesKFoldSlidingSplit(), TimeSeriesTumblingWindowSplit(),
    TimeSeriesPredictionSplit(), TimeSeriesTrainTestSplit(), RandomTimeSeriesForecastSplit(),
    TrainKFold(3)])
def test_frames_arrays_and_lists_give_the_same_folds(splitter):
    data = np.arange(60.0).reshape(30, 2)
    kinds = [data, pd.DataFrame(data), data.tolist()]
    results = [[(list(tr), list(te)) for tr, te in splitter.split(x)] for x in kinds]
    assert results[0] == results[1] == results[2]


@pytest.mark.parametrize("splitter", [
    TimeSeriesSlidingSplit(6, 2), TimeSeriesKFoldSlidingSplit(), TimeSeriesTumblingWindowSplit(),
    TimeSeriesPredictionSplit(), TimeSeriesTrainTestSplit(), RandomTimeSeriesForecastSplit()])
def test_folds_are_views_of_one_index_array(splitter):
    pairs = list(splitter.split(np.zeros((30, 1))))
    bases = {id(a.base) for pair in pairs for a in pair}
    assert len(bases) == 1
    assert all(a.dtype == np.int64 and a.ndim == 1 for pair in pairs for a in pair)


def test_train_kfold_tests_on_its_training_array():
    pairs = list(TrainKFold(3, shuffle=True, random_state=0).split(np.zeros((10, 1))))
    assert all(tr is te and np.all(np.diff(tr) > 0) for tr, te in pairs)
    again = list(TrainKFold(3, shuffle=True, random_state=0).split(np.zeros((10, 1))))
    assert all(np.array_equal(a[0], b[0]) for a, b in zip(pairs, again))
    # one fold reads only the number of rows of X
    (train, test), = TrainKFold(1).split(np.zeros((5, 1)), np.zeros(3))
    assert train is test


@pytest.mark.parametrize("splitter, stored", [
    (TimeSeriesSlidingSplit(), -1), (TimeSeriesSlidingSplit(n_splits=3), 3),
    (TimeSeriesKFoldSlidingSplit(), 3), (TimeSeriesTumblingWindowSplit(), 4),
    (TimeSeriesPredictionSplit(), 4), (TimeSeriesTrainTestSplit(n_test_size=3), 1),
    (RandomTimeSeriesForecastSplit(), 10), (TrainKFold(1), 1), (TimeSeriesADSplit(), 3)])
def test_get_n_splits_without_data_is_the_stored_setting(splitter, stored):
    assert splitter.get_n_splits() == stored


@pytest.mark.parametrize("n, expected", [(14, 1), (18, 2), (20, 3), (21, 3)])
def test_sliding_split_counts_its_folds_for_given_data(n, expected):
    splitter = TimeSeriesSlidingSplit(n_splits=7)
    assert splitter.get_n_splits(np.zeros((n, 1))) == expected == len(folds(splitter, n))


@pytest.mark.parametrize("n, warned", [(25, False), (20, False), (15, True)])
def test_hold_out_warns_when_training_part_is_shorter(caplog, n, warned):
    with caplog.at_level(logging.WARNING, logger="tavori_ts_libs.deps.klav.model_selection._split"):
        assert len(folds(TimeSeriesTrainTestSplit(), n)) == 1
    assert ("method should use more training data than testing data" in caplog.text) is warned
