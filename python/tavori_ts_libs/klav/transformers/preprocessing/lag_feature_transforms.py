"""Lag-window transformers.

`TimeTensorTransformer` cuts a series matrix (rows are time steps in time order,
columns are series) into look-back windows, the target rows that follow each
window and the rows of look-ahead columns over the same horizon; `Flatten` turns
every window into one regression row.  The cutting itself is done by the C++
gather of ``tavori_ts_libs._native.window``: each block is a list of taps (a row
offset from the window position and a column) gathered for every window in one
pass, keeping the element type of the data.
"""
import numbers

import numpy as np
import pandas as pd
from scipy import sparse
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    DataTransformer,
    TargetTransformer,  # noqa: F401  (base of the per-series flatteners)
)
from tavori_ts_libs.utils.messages.messages import Messages


# ---------------------------------------------------------------------------
# Window gathering shared by the lag-window transformers
# ---------------------------------------------------------------------------

def _index_array(columns):
    """Column positions as an int64 array, refusing non-integer indices as numpy does."""
    cols = np.asarray(columns)
    if cols.size == 0:
        return np.zeros(0, dtype=np.int64)
    if cols.ndim != 1 or cols.dtype.kind not in "iu":
        raise IndexError(
            f"column indices must be a list of integers, got {list(np.ravel(cols))!r}"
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
    columns for one step) into one row per window, step by step."""
    if pred_win == 1:
        if n_columns > 1:
            return values.reshape(-1, n_columns)
        return values.flatten().reshape(-1, 1)
    if n_columns == 1:
        return values.reshape(-1, pred_win)
    return values.reshape(-1, pred_win * n_columns)


def _as_dense_array(X, dtype):
    """Validate the data of a lag-window transformer; sparse matrices are refused."""
    if isinstance(X, pd.DataFrame):
        X = X.values
    if sparse.issparse(X):
        raise TypeError(
            "Lag windows need dense data: X is a sparse matrix, and cutting windows "
            "out of it is not supported. Convert it with X.toarray() first."
        )
    if dtype is None:
        return check_array(X, accept_sparse=False, dtype=None)
    return check_array(X, accept_sparse=False)


def _check_lookback_entries(lookback_win, feature_col_index):
    """Refuse per-feature look-backs and lags below 1 (they select no rows of a window)."""
    if not isinstance(lookback_win, list):
        return
    for idx, entry in enumerate(lookback_win):
        column = feature_col_index[idx] if idx < len(feature_col_index) else None
        for value in entry if isinstance(entry, list) else [entry]:
            if not isinstance(value, numbers.Integral):
                raise TypeError(
                    f"lookback_win entry {idx} (feature column {column}) is {entry!r}: an entry "
                    "must be an integer look-back or a list of integer lags"
                )
            if value < 1:
                what = "a lag" if isinstance(entry, list) else "a look-back"
                raise ValueError(
                    f"lookback_win entry {idx} (feature column {column}) is {entry!r}: "
                    f"{what} must be at least 1"
                )


class TimeTensorTransformer(DataTransformer):
    """Cut a series matrix into lag windows.

    Parameters
    ----------
    feature_col_index : list of int
        Columns whose values form each look-back window, in window column order.
    target_col_index : list of int
        Columns whose rows after a window are its targets.
    look_ahead_fcol_index : list of int or None, default=None
        Exogenous columns whose values over the prediction horizon are known;
        None means none.
    lookback_win : int or list, default=1
        Look-back window L.  A list holds one entry per feature column: an
        integer look-back or a list of lags; the window then spans the largest
        of them (a lag list counts as its largest lag plus one).  -1 or less
        gives the flat form (no windows).
    pred_win : int, default=1
        Number of consecutive target rows per window.
    skip_observation : int, default=0
        Leading rows that no window covers.

    ``transform(X)`` returns ``(windows, targets, look_ahead)``: windows of
    shape (W, L, features), targets (W, targets) for ``pred_win`` 1 or
    (W, pred_win, targets), and look-ahead rows (W, pred_win, look-ahead
    columns) or an empty array.  Window w ends before row
    ``L + skip_observation + w``, which is its first target row.
    """

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        self.feature_col_index = feature_col_index
        self.target_col_index = target_col_index
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.look_ahead_fcol_index = [] if look_ahead_fcol_index is None else look_ahead_fcol_index
        self._input_data_dim = (None, len(feature_col_index))
        self._output_data_dim = (None, (lookback_win, len(feature_col_index)))

    def _check_meta_data(self, data_shape):
        """Check that the column lists are set and that ``data_shape`` has
        enough rows for one window."""
        if self.feature_col_index is None:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0027E"))
        if self.target_col_index is None:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0028E"))
        if hasattr(self, "skip_observation"):
            overall_lookback = (
                get_max_lookback(self.lookback_win) + self.pred_win + self.skip_observation
            )
        else:
            overall_lookback = self.lookback_win + self.pred_win
        if overall_lookback > data_shape[0]:
            raise Exception(
                Messages.get_message(
                    str(self.lookback_win),
                    str(self.pred_win),
                    str(data_shape[0]),
                    message_id="TAVORITSLIBS0029E",
                )
            )

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Replace the feature and target column lists (None gives an empty list)."""
        self.feature_col_index = [] if feature_columns is None else feature_columns
        self.target_col_index = [] if target_columns is None else target_columns

    def _check_window_params(self):
        """Check the window settings themselves.

        Raises
        ------
        Exception
            For a per-feature list whose length differs from the feature
            columns, a look-back or horizon at or below the object's
            ``lookback_win_min`` / ``pred_win_min``, or a negative
            ``skip_observation``.
        ValueError
            For a per-feature look-back or a lag below 1.
        TypeError
            For a per-feature entry that is neither an integer nor a list of them.
        """
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(
            self.feature_col_index
        ):
            raise Exception("1 or more feature columns should have mapping lookback window")
        if hasattr(self, "lookback_win_min"):
            if get_max_lookback(self.lookback_win) <= self.lookback_win_min:
                raise Exception(
                    Messages.get_message(str(self.lookback_win_min), message_id="TAVORITSLIBS0030E")
                )
        if hasattr(self, "pred_win_min"):
            if self.pred_win <= self.pred_win_min:
                raise Exception(
                    Messages.get_message(str(self.pred_win_min), message_id="TAVORITSLIBS0031E")
                )
        if self.skip_observation < 0:
            raise Exception("skip observation should be greater than 0")
        _check_lookback_entries(self.lookback_win, self.feature_col_index)

    def fit(self, X, y=None):
        """Check the settings against ``X`` and record its number of columns.

        Returns
        -------
        self
        """
        self._check_meta_data(X.shape)
        if hasattr(self, "skip_observation"):
            self._check_window_params()
            X = _as_dense_array(X, dtype=None)
        else:
            X = _as_dense_array(X, dtype="numeric")
        self.n_features_ = X.shape[1]
        return self

    def _validated(self, X, dtype):
        """``X`` as a checked dense array with the column count seen by ``fit``."""
        X = _as_dense_array(X, dtype=dtype)
        check_is_fitted(self, "n_features_")
        if X.shape[1] != self.n_features_:
            raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0032E"))
        return X

    def _cut(self, X, lookback, skip, look_ahead):
        """The window triple of ``X`` for an integer look-back of at least 1."""
        pred_win = self.pred_win
        first, count = _window.window_positions(X.shape[0], lookback, pred_win, skip)
        features = _index_array(self.feature_col_index)
        look_ahead = _index_array(look_ahead)
        _x = _gather(X, first, count, _window.block_taps(-lookback, lookback, features))
        _x = _x.reshape(count, lookback, len(features))
        _y = self._targets(X, first, count)
        if len(look_ahead):
            _lx = _gather(X, first, count, _window.block_taps(0, pred_win, look_ahead))
            _lx = _lx.reshape(count, pred_win, len(look_ahead))
        else:
            _lx = np.array([])
        return _x, _y, _lx

    def _targets(self, X, first, count):
        """Target rows of the windows at positions ``first`` .. ``first + count - 1``:
        (count, pred_win, targets) for ``pred_win`` above 1, else the single row
        ``position + pred_win - 1`` as (count, targets)."""
        pred_win = self.pred_win
        targets = _index_array(self.target_col_index)
        if pred_win > 1:
            _y = _gather(X, first, count, _window.block_taps(0, pred_win, targets))
            return _y.reshape(count, pred_win, len(targets))
        return _gather(X, first, count, _window.block_taps(pred_win - 1, 1, targets))

    def _flat_values(self, X, skip):
        """The flat form: feature values of rows ``skip`` on, row after row, and a copy."""
        features = _index_array(self.feature_col_index)
        count = max(X.shape[0] - skip, 0)
        _x = _gather(X, skip, count, _window.block_taps(0, 1, features)).ravel()
        return _x, _x.copy()

    def _window_triple(self, X):
        """Windows, targets and look-ahead rows of validated data."""
        lookback = get_max_lookback(self.lookback_win)
        if lookback > 0:
            triple = self._cut(X, lookback, self.skip_observation, self.look_ahead_fcol_index)
        elif lookback <= -1:
            triple = (*self._flat_values(X, self.skip_observation), np.array([]))
        else:
            raise Exception(
                Messages.get_message(str(self.lookback_win), message_id="TAVORITSLIBS0033E")
            )
        return tuple(_as_float_if_object(values) for values in triple)

    def o_transform(self, X, y=None):
        """Windows and targets of objects saved before skipped rows and
        look-ahead columns existed (integer look-back only)."""
        self._check_meta_data(X.shape)
        X = self._validated(X, dtype="numeric")
        lookback = self.lookback_win
        if lookback > 0:
            _x, _y, _ = self._cut(X, lookback, 0, [])
        elif lookback <= -1:
            _x, _y = self._flat_values(X, 0)
        else:
            raise Exception(
                Messages.get_message(str(self.lookback_win), message_id="TAVORITSLIBS0033E")
            )
        return _x, _y

    def transform(self, X, y=None):
        """Cut ``X`` into lag windows; ``y`` is ignored.

        Returns
        -------
        tuple
            ``(windows, targets, look_ahead)``; objects without
            ``skip_observation`` (saved by older versions and not restored
            through ``__setstate__``) return ``(windows, targets)``.
        """
        if hasattr(self, "skip_observation"):
            return self.n_transform(X, y)
        return self.o_transform(X, y)

    def n_transform(self, X, y=None):
        """Windows, targets and look-ahead rows of ``X`` (``y`` is ignored).

        Raises
        ------
        Exception
            When the column lists are unset, ``X`` has too few rows, or the
            largest look-back is 0.
        ValueError
            When ``X`` has another number of columns than at ``fit``.
        TypeError
            When ``X`` is a sparse matrix.
        """
        self._check_meta_data(X.shape)
        X = self._validated(X, dtype=None)
        return self._window_triple(X)

    def __setstate__(self, state):
        """Restore a pickled transformer; objects saved before skipped rows and
        look-ahead columns existed get ``skip_observation`` 0 and no look-ahead."""
        super().__setstate__(state)
        if not hasattr(self, "skip_observation"):
            self.skip_observation = 0
        if not hasattr(self, "look_ahead_fcol_index"):
            self.look_ahead_fcol_index = []


class Flatten(TimeTensorTransformer):
    """Turn every lag window into one regression row.

    Takes the settings of `TimeTensorTransformer`.  ``transform(X)`` returns
    ``(rows, targets)``: one row per window holding its look-back values (the
    window read step by step for an integer ``lookback_win``; for a per-feature
    list, feature by feature, the last k values for an integer entry k or the
    value ``lag`` rows before the window position for each lag of a lag list),
    then, with look-ahead columns, their values over the prediction horizon step
    by step.  A target row holds the ``pred_win`` target steps, each over the
    target columns.
    """

    def __init__(
        self,
        feature_col_index,
        target_col_index,
        look_ahead_fcol_index=None,
        lookback_win=1,
        pred_win=1,
        skip_observation=0,
    ):
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            look_ahead_fcol_index=look_ahead_fcol_index,
            skip_observation=skip_observation,
        )
        self._input_data_dim = (None, len(self.feature_col_index))
        self._output_data_dim = (None, self.lookback_win * len(self.feature_col_index))

    def old_transform(self, X, y=None):
        """Rows and targets of objects without ``skip_observation`` (integer
        look-back, no skipped rows, no look-ahead columns)."""
        _x, _y = TimeTensorTransformer.transform(self, X)
        rows = _x.reshape(len(_x), -1) if _x.ndim == 3 else _x.reshape(-1, 1)
        return rows, _flat_block(_y, self.pred_win, len(self.target_col_index))

    def transform(self, X, y=None):
        """Flatten the lag windows of ``X`` into ``(rows, targets)``; ``y`` is ignored."""
        if hasattr(self, "skip_observation"):
            return self.new_transform(X, y)
        return self.old_transform(X, y)

    def new_transform(self, X, y=None):
        """Rows and targets of ``X`` (``y`` is ignored).

        The rows are gathered straight from ``X``, so a per-feature look-back
        never builds the full windows.  Integer data keeps its element type
        under an integer ``lookback_win``; per-feature rows are 64-bit floats.

        Raises
        ------
        ValueError
            For a ``pred_win`` below 1, besides the errors of
            `TimeTensorTransformer.n_transform`.
        """
        self._check_meta_data(X.shape)
        X = self._validated(X, dtype=None)
        lookback = get_max_lookback(self.lookback_win)
        n_targets = len(self.target_col_index)
        if not lookback > 0:
            # flat form (one value per row), or the look-back error
            _x, _y, _ = self._window_triple(X)
            return _x.reshape(-1, 1), _flat_block(_y, self.pred_win, n_targets)

        pred_win = self.pred_win
        first, count = _window.window_positions(
            X.shape[0], lookback, pred_win, self.skip_observation
        )
        _y = _flat_block(_as_float_if_object(self._targets(X, first, count)), pred_win, n_targets)
        features = _index_array(self.feature_col_index)
        per_feature = isinstance(self.lookback_win, list)
        if per_feature:
            taps = _window.feature_taps(self.lookback_win, features)
        else:
            taps = _window.block_taps(-lookback, lookback, features)
        look_ahead = _index_array(self.look_ahead_fcol_index)
        if len(look_ahead) and count:
            taps = _join_taps(taps, _window.block_taps(0, pred_win, look_ahead))
        rows = _as_float_if_object(_gather(X, first, count, taps))
        if per_feature:
            rows = rows.astype(np.result_type(np.float64, rows.dtype), copy=False)
        return rows, _y

    def __setstate__(self, state):
        """Restore a pickled flattener (see `TimeTensorTransformer.__setstate__`)."""
        super().__setstate__(state)
        if not hasattr(self, "look_ahead_fcol_index"):
            self.look_ahead_fcol_index = []
        if not hasattr(self, "skip_observation"):
            self.skip_observation = 0
