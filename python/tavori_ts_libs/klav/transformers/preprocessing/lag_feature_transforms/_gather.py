"""Window cutting of the lag-window transformers: column lists as index arrays,
the C++ gather of taps for a run of window positions, and the window triple
(look-back windows, targets, look-ahead rows) of a checked series matrix."""
import numpy as np

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.utils.messages.messages import Messages

from ._checks import _rows


def _index_array(columns, name="column indices"):
    """Column positions as an int64 array, refusing non-integer indices as numpy
    does (IndexError), the message naming the setting ``name``."""
    cols = np.asarray(columns)
    if cols.size == 0:
        return np.zeros(0, dtype=np.int64)
    if cols.ndim != 1 or cols.dtype.kind not in "iu":
        raise IndexError(
            f"{name} must be a list of integers, got {list(np.ravel(cols))!r}"
        )
    return cols.astype(np.int64, copy=False)


def _gather(X, first, count, taps):
    """Values of ``X`` at ``taps`` for the windows at positions ``first`` ..
    ``first + count - 1``: a new ``(count, len(taps))`` array of X's dtype."""
    row_offsets, columns = taps
    if not X.dtype.hasobject:
        return _window.gather(X, first, count, row_offsets, columns)
    # The C++ gather copies fixed-size values only; arrays of Python objects
    # take numpy's fancy indexing over the same taps.
    rows = first + np.arange(count, dtype=np.int64)[:, None] + row_offsets[None, :]
    if rows.size and (rows.min() < 0 or rows.max() >= X.shape[0]):
        raise IndexError(
            f"windows read rows {rows.min()} to {rows.max()}, outside the "
            f"{X.shape[0]} rows of the data"
        )
    return X[rows, columns[None, :]]


def _join_taps(*taps):
    return (np.concatenate([t[0] for t in taps]), np.concatenate([t[1] for t in taps]))


def _as_float_if_object(values):
    return values.astype(float) if values.dtype == np.dtype(object) else values


def _flat_block(values, pred_win, n_columns):
    """Reshape per-window blocks (windows x pred_win x columns, or windows x
    columns for one step) into one row per window, step by step.

    Raises
    ------
    ValueError
        For a ``pred_win`` below 1: such rows hold no target step.
    """
    if pred_win < 1:
        raise ValueError(f"pred_win must be at least 1 to lay out target rows (the steps "
                         f"after each window); got {pred_win}")
    pred_win = _rows(pred_win)
    if pred_win == 1:
        if n_columns > 1:
            return values.reshape(-1, n_columns)
        return values.flatten().reshape(-1, 1)
    if n_columns == 1:
        return values.reshape(-1, pred_win)
    return values.reshape(-1, pred_win * n_columns)


def _targets(transformer, X, first, count):
    """Target rows of the windows at positions ``first`` .. ``first + count - 1``:
    (count, pred_win, targets) for ``pred_win`` above 1, else the single row
    ``position + pred_win - 1`` as (count, targets)."""
    pred_win = _rows(transformer.pred_win)
    targets = _index_array(transformer.target_col_index, "target_col_index")
    if pred_win > 1:
        _y = _gather(X, first, count, _window.block_taps(0, pred_win, targets))
        return _y.reshape(count, pred_win, len(targets))
    return _gather(X, first, count, _window.block_taps(pred_win - 1, 1, targets))


def _look_ahead_rows(X, first, count, pred_win, look_ahead):
    """The look-ahead block of ``count`` windows from row ``first``: (count, pred_win, columns),
    or an empty array without look-ahead columns."""
    if not len(look_ahead):
        return np.array([])
    rows = _gather(X, first, count, _window.block_taps(0, pred_win, look_ahead))
    return rows.reshape(count, pred_win, len(look_ahead))


def _cut(transformer, X, lookback, skip, look_ahead):
    """The window triple of ``X`` for an integer look-back of at least 1."""
    lookback, skip, pred_win = _rows(lookback), _rows(skip), _rows(transformer.pred_win)
    first, count = _window.window_positions(X.shape[0], lookback, pred_win, skip)
    features = _index_array(transformer.feature_col_index, "feature_col_index")
    look_ahead = _index_array(look_ahead, "look_ahead_fcol_index")
    _x = _gather(X, first, count, _window.block_taps(-lookback, lookback, features))
    _x = _x.reshape(count, lookback, len(features))
    _y = _targets(transformer, X, first, count)
    _lx = _look_ahead_rows(X, first, count, pred_win, look_ahead)
    return _x, _y, _lx


def _cut_span(transformer, X, lookback, skip, look_ahead):
    """`_cut` with the windows left uncut: ``(span, targets, look-ahead)``, where
    ``span`` holds the feature columns of the rows the windows cover and window
    w is its rows w .. w + lookback - 1, so that the windows' values are held
    once rather than ``lookback`` times.  None when there is no window."""
    lookback, skip, pred_win = _rows(lookback), _rows(skip), _rows(transformer.pred_win)
    first, count = _window.window_positions(X.shape[0], lookback, pred_win, skip)
    if count < 1:
        return None
    features = _index_array(transformer.feature_col_index, "feature_col_index")
    look_ahead = _index_array(look_ahead, "look_ahead_fcol_index")
    span = _gather(X, first - lookback, count + lookback - 1, _window.block_taps(0, 1, features))
    _y = _targets(transformer, X, first, count)
    _lx = _look_ahead_rows(X, first, count, pred_win, look_ahead)
    return tuple(_as_float_if_object(values) for values in (span, _y, _lx))


def _flat_values(transformer, X, skip):
    """The flat form: feature values of rows ``skip`` on, row after row, and a copy."""
    features = _index_array(transformer.feature_col_index, "feature_col_index")
    skip = _rows(skip)
    count = max(X.shape[0] - skip, 0)
    _x = _gather(X, skip, count, _window.block_taps(0, 1, features)).ravel()
    return _x, _x.copy()


def _window_triple(transformer, X):
    """Windows, targets and look-ahead rows of validated data."""
    lookback = get_max_lookback(transformer.lookback_win)
    skip = transformer.skip_observation
    if lookback > 0:
        triple = _cut(transformer, X, lookback, skip, transformer.look_ahead_fcol_index)
    elif lookback <= -1:
        triple = (*_flat_values(transformer, X, skip), np.array([]))
    else:
        raise Exception(
            Messages.get_message(str(transformer.lookback_win), message_id="TAVORITSLIBS0033E")
        )
    return tuple(_as_float_if_object(values) for values in triple)
