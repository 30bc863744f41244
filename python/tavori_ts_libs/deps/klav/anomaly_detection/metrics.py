"""Anomaly label metrics that read time stamps beside the true labels.

A scorer hands its score function only the true labels and the predictions,
so the time stamps travel with the true labels, in one of these forms:

- a pandas Series of labels whose index holds the time stamps (the form that
  threshold scorers need, since scikit-learn checks that their truth is one
  column);
- a pandas DataFrame with the column `time_column` (by name, else by
  position) and one label column;
- a 2-D array with the time stamps in column `time_column` and the labels in
  the other column.

A 1-D array carries no time stamps and is scored as it is.  Rows that share a
time stamp (overlapping windows, several detectors' rows) are folded into one
row per time stamp, in time order: a label or predicted label is the anomaly
label when any folded row holds it, else the first row's value; continuous
scores (values that are not all among the label values) keep their maximum.
"""
import numpy as np
import pandas as pd
from sklearn.metrics import accuracy_score, balanced_accuracy_score

from tavori_ts_libs.anomaly_detection.estimators.constants import ANOMALY


def split_time_column(y_true, time_column):
    """Split true labels into (time stamps, labels); time stamps None for a plain 1-D array.

    Raises
    ------
    ValueError
        When a 2-D `y_true` does not hold exactly the time column and one
        label column, or `time_column` does not name one of its columns.
    """
    if isinstance(y_true, pd.Series):
        return y_true.index.to_numpy(), y_true.to_numpy()
    if isinstance(y_true, pd.DataFrame):
        if time_column in y_true.columns:
            times = y_true[time_column]
            rest = y_true.drop(columns=[time_column])
        elif isinstance(time_column, (int, np.integer)) and 0 <= time_column < y_true.shape[1]:
            times = y_true.iloc[:, time_column]
            rest = y_true.drop(columns=[y_true.columns[time_column]])
        else:
            raise ValueError(f"time_column {time_column!r} is not a column of y_true "
                             f"(columns {list(y_true.columns)})")
        if rest.shape[1] != 1:
            raise ValueError(f"y_true must hold the time column and one label column, "
                             f"got {y_true.shape[1]} columns")
        return times.to_numpy(), rest.iloc[:, 0].to_numpy()
    values = np.asarray(y_true)
    if values.ndim == 1:
        return None, values
    if values.ndim != 2 or values.shape[1] != 2:
        raise ValueError(f"y_true must be 1-D labels or 2-D with the time column and one label "
                         f"column, got shape {values.shape}")
    if not isinstance(time_column, (int, np.integer)) or time_column not in (0, 1):
        raise ValueError(f"time_column must be 0 or 1 for a two-column array y_true, "
                         f"got {time_column!r}")
    return values[:, time_column], values[:, 1 - time_column]


def fold_by_time(times, y_true, y_pred, pos_label=ANOMALY):
    """One row per time stamp, in time order, of the true labels and the predictions."""
    y_true = np.asarray(y_true)
    y_pred = np.asarray(y_pred)
    if len(y_pred) != len(y_true):
        raise ValueError(f"y_pred must have one row per label, got {len(y_pred)} for "
                         f"{len(y_true)} labels")
    groups = pd.Series(times).reset_index(drop=True)

    def fold_labels(values):
        values = pd.Series(values)
        grouped = (values == pos_label).groupby(groups, sort=True)
        first = values.groupby(groups, sort=True).first()
        return np.where(grouped.any().to_numpy(), pos_label, first.to_numpy())

    labels = fold_labels(y_true)
    label_values = set(np.unique(y_true).tolist()) | {pos_label}
    if set(np.unique(y_pred).tolist()) <= label_values:
        predictions = fold_labels(y_pred)
    else:
        predictions = pd.Series(y_pred).groupby(groups, sort=True).max().to_numpy()
    return labels, predictions


def _time_folded(y_true, y_pred, time_column, pos_label=ANOMALY):
    times, labels = split_time_column(y_true, time_column)
    if times is None:
        return labels, np.asarray(y_pred)
    return fold_by_time(times, labels, y_pred, pos_label)


def accuracy_score_with_time_column(y_true, y_pred, time_column=None, **kwargs):
    """scikit-learn's accuracy over one row per time stamp (see the module text)."""
    labels, predictions = _time_folded(y_true, y_pred, time_column)
    return accuracy_score(labels, predictions, **kwargs)


def balanced_accuracy_score_with_time_column(y_true, y_pred, time_column=None, **kwargs):
    """scikit-learn's balanced accuracy over one row per time stamp (see the module text)."""
    labels, predictions = _time_folded(y_true, y_pred, time_column)
    return balanced_accuracy_score(labels, predictions, **kwargs)
