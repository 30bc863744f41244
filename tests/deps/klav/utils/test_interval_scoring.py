"""Window-tolerant accuracy, precision, recall, F1, change-point weights and anomaly score."""
import math

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.deps.klav.utils import interval_scoring as isc

NAN = np.nan

# predicted, ground_truth, window, (accuracy, precision, recall, f1)
RATIO_CASES = [
    ([0, 0, 1, 0, 0], [0, 0, 0, 1, 0], 1, (1.0, 1.0, 1.0, 1.0)),  # one step early
    ([0, 0, 0, 0, 1], [0, 0, 0, 1, 0], 1, (0.0, 0.0, 0.0, 0)),  # one step late
    ([0, 0, 0, 1, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0], 2, (0.2, 1.0, 1.0, 1.0)),
    ([0, 0, 0, 1, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0], 0, (1.0, 1.0, 1.0, 1.0)),
    ([0, 1, 0, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0], 2, (1.0, 1.0, 1.0, 1.0)),
    ([0, 1, 1, 0, 0, 0], [0, 0, 0, 1, 0, 0], 2, (0.75, 1.0, 1.0, 1.0)),
    ([0, 0, 0], [0, 0, 0], 1, (NAN, NAN, NAN, NAN)),
    ([0, 0, 0, 0], [0, 1, 0, 0], 1, (0.0, NAN, 0.0, 0)),
    ([0, 1, 0, 0], [0, 0, 0, 0], 1, (0.0, 0.0, NAN, 0)),
    ([1, 0, 0, 0], [1, 0, 0, 0], 3, (0.25, 1.0, 1.0, 1.0)),
    ([0, 0, 0, 1], [0, 0, 0, 1], 3, (0.25, 1.0, 1.0, 1.0)),
    ([1.0, True, -1, 0], [0, 1, 0, 1], 0, (1 / 3, 0.5, 0.5, 0.5)),
    ([1, 1, 0, 0, 1], [1, 0, 1, 0, 1], 0, (0.5, 2 / 3, 2 / 3, 2 / 3)),
    ([0, 1, 0], [0, 1, 0], -1, (NAN, 0.0, 0.0, 0)),
    # the forward window stops at the end of the series
    ([1, 0, 0, 0, 0], [0, 0, 0, 0, 1], 5, (1.0, 1.0, 1.0, 1.0)),
    ([0, 0, 0, 0, 1], [1, 0, 0, 0, 0], 5, (0.0, 0.0, 0.0, 0)),
]


def _set_reference(predicted, ground_truth, window):
    """Accuracy, precision and recall straight from position sets."""
    n = len(predicted)
    pred = [k for k, v in enumerate(predicted) if v == 1]
    truth = [k for k, v in enumerate(ground_truth) if v == 1]
    back = {q for g in truth for q in range(max(g - window, 0), g + 1)}
    fwd = {q for p in pred for q in range(p, min(p + window, n - 1) + 1)}
    acc = len(back & fwd) / len(back | fwd) if back | fwd else NAN
    prec = sum(p in back for p in pred) / len(pred) if pred else NAN
    rec = sum(g in fwd for g in truth) / len(truth) if truth else NAN
    return acc, prec, rec


@pytest.mark.parametrize("predicted, ground_truth, window, expected", RATIO_CASES)
def test_ratio_metrics(predicted, ground_truth, window, expected):
    got = (isc.get_window_accuracy(predicted, ground_truth, window),
           isc.get_window_precision(predicted, ground_truth, window),
           isc.get_window_recall(predicted, ground_truth, window),
           isc.get_window_f1_score(predicted, ground_truth, window))
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    if expected[3] == 0 and isinstance(expected[3], int):
        assert isinstance(got[3], int)


def test_ratio_metrics_match_position_sets_on_random_sequences():
    rng = np.random.default_rng(3)
    for _ in range(60):
        n = int(rng.integers(1, 40))
        predicted = (rng.random(n) < 0.2).astype(int)
        ground_truth = np.where(rng.random(n) < 0.15, 1, rng.choice([0, -1], n))
        window = int(rng.integers(-1, 6))
        got = (isc.get_window_accuracy(predicted, ground_truth, window),
               isc.get_window_precision(predicted, ground_truth, window),
               isc.get_window_recall(predicted, ground_truth, window))
        np.testing.assert_allclose(got, _set_reference(predicted, ground_truth, window))


def test_sequences_are_read_by_position():
    predicted = pd.Series([0, 0, 1, 0, 0], index=[9, 8, 7, 6, 5])
    ground_truth = np.array([0, 0, 0, 1, 0])
    assert isc.get_window_recall(predicted, ground_truth, 1) == 1.0
    assert isc.anomaly_score(predicted, ground_truth, 1) == pytest.approx(0.4621171572600098)


def test_sequences_of_different_lengths_are_scored():
    # the forward window of the prediction ends at the end of `predicted` (position 2)
    predicted, ground_truth = [1, 0, 0], [0, 0, 0, 0, 1]
    assert isc.get_window_accuracy(predicted, ground_truth, 5) == pytest.approx(0.6)
    assert isc.get_window_precision(predicted, ground_truth, 5) == 1.0
    assert isc.get_window_recall(predicted, ground_truth, 5) == 0.0
    f1 = isc.get_window_f1_score(predicted, ground_truth, 5)
    assert f1 == 0.0 and isinstance(f1, float)
    # the two-sided window of the true event at 3 ends at the end of `ground_truth`
    predicted, ground_truth = [0, 0, 1], [0, 0, 0, 1]
    assert np.isnan(isc.get_change_point_weight(predicted, ground_truth, 3)).all()
    assert isc.get_missed_failures(predicted, ground_truth, 3) == []
    assert isc.anomaly_score(predicted, ground_truth, 3) == 0.0
    # a longer `predicted`: recall reaches the true event, the two-sided
    # window stops at the end of `ground_truth` before the late prediction
    assert isc.get_window_recall([0, 1, 0, 0, 0, 1], [0, 0, 1], 2) == 1.0
    assert isc.get_missed_failures([0, 0, 0, 0, 1], [0, 0, 1], 2) == [2]


def test_precision_never_asks_for_a_length():
    assert isc.get_window_precision(iter([0, 1, 0]), [0, 0, 1], 1) == 1.0


def test_window_must_be_an_integer_where_a_window_is_built():
    with pytest.raises(TypeError, match="window must be an integer"):
        isc.get_window_precision([0, 1, 0, 0, 0], [0, 0, 0, 1, 0], 1.5)
    # no event point: no window is built
    assert math.isnan(isc.get_window_precision([0, 0], [0, 1], 1.5))
    # every bound clipped to the ends of the series
    assert isc.get_window_accuracy([1, 0], [1, 0], 5.0) == 0.5


def test_a_multi_column_row_is_not_an_event_test():
    with pytest.raises(ValueError):
        isc.get_window_precision(np.ones((3, 2)), np.ones((3, 2)), 1)


W1, W2, W3 = 0.4621171572600098, 0.7615941559557646, 0.9051482536448667

# predicted, ground_truth, window, weights, missed, score (false_negative_importance 0.1)
CHANGE_POINT_CASES = [
    ([0, 0, 0, 1, 0, 0], [0, 0, 0, 1, 0, 0], 2, [0.0], [], 0.0),
    ([0, 0, 1, 0, 0, 0], [0, 0, 0, 1, 0, 0], 2, [W1], [], W1),
    ([0, 1, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0], 2, [W2], [], W2),
    ([0, 0, 0, 0, 1, 0], [0, 0, 0, 1, 0, 0], 2, [-0.4621171572600098], [], -0.4621171572600098),
    ([0, 0, 0, 0, 0, 0, 1], [0, 0, 0, 1, 0, 0, 0], 2, [NAN], [3], -0.1),
    ([0, 1, 1, 0, 0, 0], [0, 0, 0, 1, 0, 0], 2, [W2, NAN], [], W2),
    ([1, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 1], 2, [NAN], [7], -0.1),
    ([0, 0, 0, 0], [0, 1, 0, 1], 1, [], [1, 3], -0.2),
    ([0, 1, 0, 0], [0, 0, 0, 0], 1, [NAN], [], 0.0),
    ([0, 0, 0, 0], [0, 0, 0, 0], 1, [], [], 0.0),
    ([0, 0, 0, 0, 1, 0, 0], [0, 1, 0, 1, 0, 0, 0], 3, [-0.9051482536448664], [], -0.9051482536448664),
    ([0, 0, 0, 1, 0, 1, 0, 0], [0, 0, 0, 0, 0, 1, 0, 1], 3, [W2, NAN], [], W2),
    ([0, 0, 1, 0, 0], [0, 1, 0, 1, 0], 1, [W1], [], W1),
    ([0, 1, 0, 1], [0, 1, 1, 0], 0, [0.0, NAN], [2], -0.1),
    ([0, 1, 0, 1], [0, 1, 0, 1], -1, [NAN, NAN], [1, 3], -0.2),
    ([0, 0, 1, 0], [0, 0, 0, 1], 3, [W1], [], W1),
]


@pytest.mark.parametrize("predicted, ground_truth, window, weights, missed, score",
                         CHANGE_POINT_CASES)
def test_change_point_weights_missed_failures_and_score(predicted, ground_truth, window,
                                                        weights, missed, score):
    # Exact values: the weight is computed in one fixed order of operations.
    np.testing.assert_array_equal(isc.get_change_point_weight(predicted, ground_truth, window),
                                  weights)
    assert sorted(isc.get_missed_failures(predicted, ground_truth, window)) == missed
    assert isc.anomaly_score(predicted, ground_truth, window) == pytest.approx(score, abs=1e-15)


@pytest.mark.parametrize("importance, score", [(1, -2.0), (0, 0.0), (0.1, -0.2)])
def test_missed_failures_cost_their_importance(importance, score):
    assert isc.anomaly_score([0, 0, 0, 0], [0, 1, 0, 1], 1, importance) == pytest.approx(score)


def test_weights_of_distances():
    expected = {1: W1, 2: W2, 3: W3, 5: 0.9866142981514305, -1: -0.4621171572600098,
                -2: -0.7615941559557649, -3: -0.9051482536448664}
    for x, weight in expected.items():
        assert isc._distance_weight(x) == weight


def test_very_late_prediction_weighs_minus_one_without_overflow():
    n = 2000
    ground_truth, predicted = np.zeros(n, int), np.zeros(n, int)
    ground_truth[10], predicted[1500] = 1, 1
    assert isc.get_change_point_weight(predicted, ground_truth, 1600) == [-1.0]
    assert isc.anomaly_score(predicted, ground_truth, 1600) == -1.0
