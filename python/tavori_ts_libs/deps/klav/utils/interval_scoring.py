""" A utility file ; scoring utility """
# Window-tolerant scores of predicted event points against ground-truth event
# points.  An entry equal to 1 is an event point, every other value (-1
# included) a non-event; positions count from 0 in iteration order.  Windows
# around an event at x, for `window` w, n = len(predicted), m = len(ground_truth):
#   backward  max(x - w, 0) .. x
#   forward   x .. min(x + w, n - 1)
#   two-sided max(x - w, 0) .. min(x + w, m - 1)
# The two sequences may differ in length: each length is read only where a
# window is clipped at its end.  Windows are held as `range` objects and
# combined by interval arithmetic and binary search, so the cost grows with
# the number of events, not with w.
import bisect
import math

import numpy as np


def _event_positions(sequence):
    """Ascending positions of the entries equal to 1."""
    return [k for k, value in enumerate(sequence) if value == 1]


def _length(sequence, name):
    try:
        return len(sequence)
    except TypeError:
        raise TypeError(f"{name} must be a sequence with a length (list, tuple, 1-D array or "
                        f"series), not {type(sequence).__name__}") from None


def _window(start, stop, window):
    try:
        return range(start, stop)
    except TypeError:
        raise TypeError(f"window must be an integer number of time steps, not "
                        f"{type(window).__name__} ({window!r})") from None


def _backward(x, window):
    return _window(max(x - window, 0), x + 1, window)


def _forward(x, window, n):
    return _window(x, min(x + window, n - 1) + 1, window)


def _two_sided(x, window, m):
    return _window(max(x - window, 0), min(x + window, m - 1) + 1, window)


def _union(windows):
    """Sorted, disjoint [start, stop) intervals covering the given ranges."""
    merged = []
    for r in sorted((r for r in windows if r.stop > r.start), key=lambda r: r.start):
        if merged and r.start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], r.stop)
        else:
            merged.append([r.start, r.stop])
    return merged


def _size(intervals):
    return sum(stop - start for start, stop in intervals)


def _overlap(a, b):
    """Number of positions in both interval lists."""
    i = j = total = 0
    while i < len(a) and j < len(b):
        total += max(0, min(a[i][1], b[j][1]) - max(a[i][0], b[j][0]))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return total


def _covered(position, intervals, starts):
    """Whether position lies in the interval list (starts: its start positions)."""
    k = bisect.bisect_right(starts, position) - 1
    return k >= 0 and position < intervals[k][1]


def _share_covered(positions, intervals):
    """Share of ``positions`` (a non-empty list) that lie in the sorted,
    disjoint ``intervals``."""
    starts = [start for start, _ in intervals]
    covered = [p for p in positions if _covered(p, intervals, starts)]
    return len(covered) / float(len(positions))


def _events_in(events, window_range):
    """The events (ascending positions) that lie in a range."""
    lo = bisect.bisect_left(events, window_range.start)
    hi = bisect.bisect_left(events, window_range.stop)
    return events[lo:hi]


def get_window_accuracy(predicted, ground_truth, window):
    """Get the Accuracy :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    predicted_index = _event_positions(predicted)
    ground_truth_index = _event_positions(ground_truth)
    n = _length(predicted, "predicted") if predicted_index else 0
    range_window_ground_truth = _union([_backward(g, window) for g in ground_truth_index])
    range_window_predicted = _union([_forward(p, window, n) for p in predicted_index])
    num1 = _overlap(range_window_ground_truth, range_window_predicted)
    num2 = _size(range_window_ground_truth) + _size(range_window_predicted) - num1
    if num2 == 0:
        return np.nan
    return num1 * 1.0 / num2


def get_window_precision(predicted, ground_truth, window):
    """Get the Precision :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    predicted_index = _event_positions(predicted)
    if not predicted_index:
        return np.nan
    ground_truth_index = _event_positions(ground_truth)
    range_window_ground_truth = _union([_backward(g, window) for g in ground_truth_index])
    return _share_covered(predicted_index, range_window_ground_truth)


def get_window_recall(predicted, ground_truth, window):
    """Get the Recall :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    predicted_index = _event_positions(predicted)
    ground_truth_index = _event_positions(ground_truth)
    if not ground_truth_index:
        return np.nan
    n = _length(predicted, "predicted") if predicted_index else 0
    range_window_predicted = _union([_forward(p, window, n) for p in predicted_index])
    return _share_covered(ground_truth_index, range_window_predicted)


def get_window_f1_score(predicted, ground_truth, window):
    """Get the f1 score :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
    """
    precision = get_window_precision(predicted, ground_truth, window)
    recall = get_window_recall(predicted, ground_truth, window)
    f1_score = np.nan
    if precision + recall > 0:
        f1_score = 2.0 * (precision * recall) / (precision + recall)
    elif precision + recall == 0 or precision == 0 or recall == 0:
        f1_score = 0
    return f1_score


def get_missed_failures(predicted, ground_truth, window):
    """Internal Helper function to get the failures that are missed"""
    predicted_index = _event_positions(predicted)
    ground_truth_index = _event_positions(ground_truth)
    m = _length(ground_truth, "ground_truth") if ground_truth_index else 0
    final_range_window_ground_truth = []
    for g in ground_truth_index:
        if not _events_in(predicted_index, _two_sided(g, window, m)):
            final_range_window_ground_truth.append(g)
    return list(dict.fromkeys(final_range_window_ground_truth))


def _distance_weight(x):
    """2 / (1 + e^-x) - 1 for a signed distance x; -1.0 where e^-x overflows (x below about -709)."""
    try:
        return 2.0 * (1.0 / (1.0 + math.exp(-x))) - 1.0
    except OverflowError:
        return -1.0


def get_change_point_weight(predicted, ground_truth, window):
    """Internal Helper function to detect the weight"""
    predicted_index = _event_positions(predicted)
    ground_truth_index = _event_positions(ground_truth)
    n = _length(predicted, "predicted") if predicted_index else 0

    # A true event answered by several warnings keeps only the first of them.
    eliminated_change_point = set()
    for g in ground_truth_index:
        warnings_before = _events_in(predicted_index, _backward(g, window))
        if len(warnings_before) > 1:
            eliminated_change_point.update(warnings_before[1:])

    forward_weight = []
    backward_weight = []
    for p in predicted_index:
        ahead = _events_in(ground_truth_index, _forward(p, window, n))
        forward_weight.append(ahead[0] if ahead else np.nan)
        behind = _events_in(ground_truth_index, _backward(p, window))
        backward_weight.append(behind[0] if behind else np.nan)

    weight_contribution = []
    for k, p in enumerate(predicted_index):
        if p in eliminated_change_point:
            weight_contribution.append(np.nan)
        elif not math.isnan(forward_weight[k]):
            weight_contribution.append(_distance_weight(forward_weight[k] - p))
        elif not math.isnan(backward_weight[k]):
            weight_contribution.append(_distance_weight(backward_weight[k] - p))
        else:
            weight_contribution.append(np.nan)
    return weight_contribution


def anomaly_score(predicted, ground_truth, window, false_negative_importance=0.1):
    """Get the Anomaly Score :
    Args:
        predicted: list of prediction
        ground_truth: list of ground truth
        window: the length of window for testing
        false_negative_importance: as name suggests, value between 0-1
    """
    influence_score = get_change_point_weight(predicted, ground_truth, window)
    missed_failure = get_missed_failures(predicted, ground_truth, window)
    average_score = np.nansum(influence_score) + (-len(missed_failure)) * false_negative_importance
    return average_score
