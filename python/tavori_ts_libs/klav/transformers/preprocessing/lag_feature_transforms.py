"""Lag-window transformers.

`TimeTensorTransformer` cuts a series matrix (rows are time steps in time order,
columns are series) into look-back windows, the target rows that follow each
window and the rows of look-ahead columns over the same horizon; `Flatten` turns
every window into one regression row.  The cutting itself is done by the C++
gather of ``tavori_ts_libs._native.window``: each block is a list of taps (a row
offset from the window position and a column) gathered for every window in one
pass, keeping the element type of the data.

The per-series flatteners (`LocalizedFlatten`, `NormalizedFlatten`,
`DifferenceFlatten`, `DifferenceNormalizedFlatten`) give one regression row per
window and series, window by window and series by series; the ones that change
values build their rows, targets and per-row statistics in one pass of
``_native.window.series_rows`` and invert predictions with the statistics of
their latest ``transform``.  The exogenous flatteners (`LocalizedFlattenX`,
`DifferenceFlattenX`, `NormalizedFlattenX`) join such rows of the target series
to the flattened window of the other feature columns, or to the look-ahead
values over the horizon.

The window feature extractors (`WaveletFeatures`, `FFTFeatures`,
`SummaryStatistics`, `AdvancedSummaryStatistics`, `HigherOrderStatistics`,
`TimeSeriesFeatureUnion`, `customTimeSeriesFeatures`, `RandomTimeSeriesFeatures`)
summarise every window into one row of named features: functions of the window
feature function map `mapper` and pandas aggregations, applied to each window
column.  Built-in features are computed for all windows at once by
``tavori_ts_libs._native.features``; a caller's own mapper or feature row builder
runs once per window as a joblib task.  `RandomTimeTensorTransformer` cuts
windows at randomly drawn window ends for training.
"""
import numbers
from multiprocessing import cpu_count

import numpy as np
import pandas as pd
from joblib import Parallel, delayed, effective_n_jobs
from scipy import sparse
from sklearn.utils import check_random_state
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs._native import features as _native_features
from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    DataTransformer,
    TargetTransformer,
)
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map import mapper
from tavori_ts_libs.utils.messages.messages import Messages

# The map the module was loaded with; a replaced `mapper` turns off the batch path.
_BUILTIN_MAPPER = mapper

# Feature lists of the window feature extractors: FUNC_LIST_* name functions of
# `mapper`, PD_FUNC_LIST_* pandas Series aggregations.
PD_FUNC_LIST_SS = ["mean", "max", "min", "median", "sum", "std", "var"]
FUNC_LIST_ASS = [
    "rate_of_change",
    "sum_of_change",
    "absoluate_sum_of_change",
    "trend_slop",
    "abs_energy",
    "mean_abs_change",
    "mean_change",
    "mean_second_derivate_central",
    "count_above_mean",
    "count_below_mean",
    "last_location_of_maximum",
    "first_location_of_maximum",
    "corr_coefficient",
]
FUNC_LIST_WT = ["wavelet_feature_haar"]
FUNC_LIST_FFT = ["fft_coefficient_real"]
FUNC_LIST_HOF = ["quantile_25", "quantile_75", "quantile_range"]
PD_FUNC_LIST_HOF = ["sum", "skew", "kurt"]
FUNC_LIST_UNION = FUNC_LIST_ASS + FUNC_LIST_WT + FUNC_LIST_FFT + FUNC_LIST_HOF
PD_FUNC_LIST_UNION = PD_FUNC_LIST_SS + PD_FUNC_LIST_HOF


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
    """Refuse per-feature entries that select no sensible rows of a window.

    `Flatten` takes each feature's own rows out of the window: the last k rows
    for an integer entry k, the row ``lag`` rows before the window position for
    each lag.  A lag below 1 names a row outside the window (IndexError, as
    indexing past the window would); an integer entry below 1 would take the
    whole window or drop its first rows (ValueError); anything but integers is
    a TypeError.  Raised at ``fit`` already, before anything is fitted.
    """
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
                error, what = (
                    (IndexError, "a lag") if isinstance(entry, list) else (ValueError, "a look-back")
                )
                raise error(
                    f"lookback_win entry {idx} (feature column {column}) is {entry!r}: "
                    f"{what} must be at least 1"
                )


def _validated(transformer, X, dtype):
    """``X`` as a checked dense array with the column count seen by ``fit``."""
    X = _as_dense_array(X, dtype=dtype)
    check_is_fitted(transformer, "n_features_")
    if X.shape[1] != transformer.n_features_:
        raise ValueError(Messages.get_message(message_id="TAVORITSLIBS0032E"))
    return X


def _targets(transformer, X, first, count):
    """Target rows of the windows at positions ``first`` .. ``first + count - 1``:
    (count, pred_win, targets) for ``pred_win`` above 1, else the single row
    ``position + pred_win - 1`` as (count, targets)."""
    pred_win = transformer.pred_win
    targets = _index_array(transformer.target_col_index)
    if pred_win > 1:
        _y = _gather(X, first, count, _window.block_taps(0, pred_win, targets))
        return _y.reshape(count, pred_win, len(targets))
    return _gather(X, first, count, _window.block_taps(pred_win - 1, 1, targets))


def _cut(transformer, X, lookback, skip, look_ahead):
    """The window triple of ``X`` for an integer look-back of at least 1."""
    pred_win = transformer.pred_win
    first, count = _window.window_positions(X.shape[0], lookback, pred_win, skip)
    features = _index_array(transformer.feature_col_index)
    look_ahead = _index_array(look_ahead)
    _x = _gather(X, first, count, _window.block_taps(-lookback, lookback, features))
    _x = _x.reshape(count, lookback, len(features))
    _y = _targets(transformer, X, first, count)
    if len(look_ahead):
        _lx = _gather(X, first, count, _window.block_taps(0, pred_win, look_ahead))
        _lx = _lx.reshape(count, pred_win, len(look_ahead))
    else:
        _lx = np.array([])
    return _x, _y, _lx


def _flat_values(transformer, X, skip):
    """The flat form: feature values of rows ``skip`` on, row after row, and a copy."""
    features = _index_array(transformer.feature_col_index)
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
        ValueError, IndexError, TypeError
            For `Flatten`: a per-feature look-back below 1 (ValueError), a lag
            below 1 (IndexError), or an entry that is neither an integer nor a
            list of them (TypeError).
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
        if isinstance(self, Flatten):
            # only Flatten selects rows per entry; the other transformers use the
            # per-feature list for the window length alone
            _check_lookback_entries(self.lookback_win, self.feature_col_index)

    def _apply_custom_transformer_func(self, func_list, values, col_prefix=""):
        """One-row frame of the `mapper` features of one window column.

        Parameters
        ----------
        func_list : list of str
            Feature names, each resolved by `mapper` at this call.
        values : pandas.Series
            The window column, oldest value first.
        col_prefix : str, default=""
            Put in front of every column name.

        Returns
        -------
        pandas.DataFrame
            One row labelled 0: a single-valued feature gives the column
            ``col_prefix + name``, a list or array result one column per element,
            ``col_prefix + name + "_<position>"``.
        """
        temp, cols = [], []
        for func in func_list:
            t_x = mapper(func)(values)
            if isinstance(t_x, (list, np.ndarray)):
                for i, t_x_i in enumerate(t_x):
                    cols.append(col_prefix + func + "_" + str(i))
                    temp.append(t_x_i)
            else:
                cols.append(col_prefix + func)
                temp.append(t_x)
        return pd.DataFrame(np.array([temp]), columns=cols)

    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        """Feature row of one window frame.

        For every column ``col`` of ``df`` in order, the `mapper` features of
        ``func_list`` and then the pandas aggregations of ``pd_func_list``, named
        ``"c" + str(col) + "_" + name``.  None switches a list off; an empty list
        adds no column.

        Returns
        -------
        pandas.DataFrame or None
            One row labelled 0, or None when ``df`` has no columns or both lists
            are None.
        """
        transformed_df = None
        for col in df.columns:
            col_prefix = "c" + str(col) + "_"
            if func_list is not None:
                features = self._apply_custom_transformer_func(func_list, df[col], col_prefix)
                if not isinstance(transformed_df, pd.DataFrame):
                    transformed_df = features
                else:
                    transformed_df = pd.concat([transformed_df, features], axis=1)
            if pd_func_list is not None:
                new_pd_func_list = [col_prefix + name for name in pd_func_list]
                new_ser = df[col].agg(pd_func_list)
                temp_df = pd.DataFrame(new_ser.tolist(), index=new_pd_func_list)
                if transformed_df is None:
                    transformed_df = temp_df.T
                else:
                    transformed_df = pd.concat([transformed_df, temp_df.T], axis=1)
        return transformed_df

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

    def o_transform(self, X, y=None):
        """Windows and targets of objects saved before skipped rows and
        look-ahead columns existed (integer look-back only)."""
        self._check_meta_data(X.shape)
        X = _validated(self, X, dtype="numeric")
        lookback = self.lookback_win
        if lookback > 0:
            _x, _y, _ = _cut(self, X, lookback, 0, [])
        elif lookback <= -1:
            _x, _y = _flat_values(self, X, 0)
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
        X = _validated(self, X, dtype=None)
        return _window_triple(self, X)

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
            `TimeTensorTransformer.n_transform`; also, on an object without
            ``skip_observation``, which has the earlier two-result windowing.
        IndexError
            For a lag below 1, or a per-feature list whose largest look-back
            is -1 or less (no windows to take the features' rows from).
        """
        if not hasattr(self, "skip_observation"):
            # the earlier windowing gives two results where three are expected
            _x, _y, _lx = TimeTensorTransformer.transform(self, X)
        self._check_meta_data(X.shape)
        X = _validated(self, X, dtype=None)
        lookback = get_max_lookback(self.lookback_win)
        n_targets = len(self.target_col_index)
        per_feature = isinstance(self.lookback_win, list)
        if not lookback > 0:
            # flat form (one value per row), or the look-back error
            _x, _y, _ = _window_triple(self, X)
            if per_feature and _x.size:
                raise IndexError(
                    f"lookback_win {self.lookback_win!r} spans {lookback} rows: there are no "
                    "lag windows to take each feature's rows from"
                )
            return _x.reshape(-1, 1), _flat_block(_y, self.pred_win, n_targets)

        pred_win = self.pred_win
        first, count = _window.window_positions(
            X.shape[0], lookback, pred_win, self.skip_observation
        )
        features = _index_array(self.feature_col_index)
        if per_feature:
            _check_lookback_entries(self.lookback_win, self.feature_col_index)
            taps = _window.feature_taps(self.lookback_win, features)
        else:
            taps = _window.block_taps(-lookback, lookback, features)
        _y = _flat_block(_as_float_if_object(_targets(self, X, first, count)), pred_win, n_targets)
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


# ---------------------------------------------------------------------------
# Per-series flatteners: one regression row per window and series
# ---------------------------------------------------------------------------

def _check_same_columns(feature_col_index, target_col_index):
    """Refuse target columns that are not the feature columns in the same order."""
    if (
        len(feature_col_index) != len(target_col_index)
        or set(feature_col_index) != set(target_col_index)
        or any(f != t for f, t in zip(feature_col_index, target_col_index))
    ):
        raise Exception(Messages.get_message(message_id="TAVORITSLIBS0035E"))


def _series_rows_of_windows(_x, _y, pred_win):
    """Per-series rows and targets of a window pair: window-major, series-minor.

    ``_x`` is (W, L, S); ``_y`` is (W, S), or (W, pred_win, S) for a horizon
    above 1.  Row ``w * S + j`` holds series j of window w.
    """
    rows = np.swapaxes(_x, 1, 2).reshape(-1, _x.shape[1])
    if _y.ndim == 3:
        return rows, np.swapaxes(_y, 1, 2).reshape(-1, pred_win)
    return rows, _y.reshape(-1, 1)


def _series_lookback(transformer):
    """Largest look-back of a per-series flattener; refuses settings without windows.

    Raises
    ------
    Exception
        TAVORITSLIBS0033E for a look-back of 0.
    IndexError
        For a look-back of -1 or less (the flat form holds no windows), and for
        a ``pred_win`` below 1 with several series.
    ValueError
        For a ``pred_win`` below 1 with one series.
    """
    lookback = get_max_lookback(transformer.lookback_win)
    if lookback == 0:
        raise Exception(
            Messages.get_message(str(transformer.lookback_win), message_id="TAVORITSLIBS0033E")
        )
    if lookback < 0:
        raise IndexError(
            f"{type(transformer).__name__} cuts one row per window and series, but "
            f"lookback_win {transformer.lookback_win!r} gives no lag windows"
        )
    _check_series_horizon(transformer)
    return lookback


def _check_series_horizon(transformer):
    """Refuse a ``pred_win`` below 1 with the error numpy gives when such target
    rows are laid out per series: a reshape error (ValueError) for one series,
    an index error for several."""
    if transformer.pred_win < 1:
        error = IndexError if len(transformer.target_col_index) > 1 else ValueError
        raise error(
            f"{type(transformer).__name__}: pred_win must be at least 1, "
            f"got {transformer.pred_win!r}"
        )


def _localized_rows(transformer, X):
    """Plain per-series rows and targets of ``X``, in the data's element type."""
    if not hasattr(transformer, "skip_observation"):
        _x, _y = TimeTensorTransformer.transform(transformer, X)
        _check_series_horizon(transformer)
        return _series_rows_of_windows(_x, _y, transformer.pred_win)
    transformer._check_meta_data(X.shape)
    X = _validated(transformer, X, dtype=None)
    lookback = _series_lookback(transformer)
    pred_win = transformer.pred_win
    first, count = _window.window_positions(
        X.shape[0], lookback, pred_win, transformer.skip_observation
    )
    features = _index_array(transformer.feature_col_index)
    targets = _index_array(transformer.target_col_index)
    rows = _gather(X, first, count, _window.series_taps(-lookback, lookback, features))
    target_rows = _gather(X, first, count, _window.series_taps(0, pred_win, targets))
    return (
        _as_float_if_object(rows.reshape(-1, lookback)),
        _as_float_if_object(target_rows.reshape(-1, pred_win)),
    )


def _kernel_rows(transformer, X, difference, standardize):
    """Per-series rows of ``X`` built by the C++ kernel, as 64-bit floats.

    Returns the kernel's dict: ``rows``, ``targets`` and the per-row columns
    ``last``, ``mean`` and ``scale`` (the last two None without standardizing).
    """
    transformer._check_meta_data(X.shape)
    X = _validated(transformer, X, dtype=None)
    lookback = _series_lookback(transformer)
    if difference and standardize:
        _check_standardized_difference_lookback(transformer, lookback)
    if X.dtype.hasobject:
        X = X.astype(float)
    pred_win = transformer.pred_win
    first, count = _window.window_positions(
        X.shape[0], lookback, pred_win, getattr(transformer, "skip_observation", 0)
    )
    return _window.series_rows(
        X,
        first,
        count,
        lookback,
        pred_win,
        _index_array(transformer.feature_col_index),
        _index_array(transformer.target_col_index),
        difference=difference,
        standardize=standardize,
    )


def _check_standardized_difference_lookback(transformer, lookback):
    """Refuse windows of one row when differences are standardised: such a
    row holds no difference, so its mean and deviation (and with them every
    row, target and inverse) would be not-a-number."""
    if lookback < 2:
        raise ValueError(
            f"{type(transformer).__name__} needs a look-back of at least 2 to standardise "
            f"the differences of a window: lookback_win {transformer.lookback_win!r} spans "
            f"{lookback} row(s), which leaves no difference in any row"
        )


def _prediction_rows(y, pred_win):
    """Predictions as one row per per-series row: one column, or ``pred_win`` columns."""
    y = np.asarray(y)
    return y.reshape(-1, 1) if pred_win == 1 else y.reshape(-1, pred_win)


# Attributes under which a per-series flattener keeps the per-row state of its
# latest transform, in the order of the state tuples of its stateless pair.
_NORMALIZED_STATE = ("_x_mean", "_x_std")
_DIFFERENCE_STATE = ("_x_last",)
_DIFFERENCE_NORMALIZED_STATE = ("_x_last", "_x_mean", "_x_std")


def _keep_state(transformer, names, result, state):
    """Keep the per-row ``state`` of a ``transform`` under the attribute
    ``names``, for a later ``inverse_transform``; returns ``result``."""
    for name, value in zip(names, state):
        setattr(transformer, name, value)
    return result


def _kept_state(transformer, names):
    """The per-row state kept by the latest ``transform``, in ``names`` order."""
    try:
        return tuple(getattr(transformer, name) for name in names)
    except AttributeError:
        raise NotFittedError(
            f"This {type(transformer).__name__} has not transformed any data yet: call "
            "transform on the input whose predictions are to be inverted first."
        ) from None


def _check_state_rows(transformer, y, state):
    """Refuse predictions whose row count differs from the latest transform."""
    if y.shape[0] != state.shape[0]:
        raise ValueError(
            f"{type(transformer).__name__}.inverse_transform got predictions for "
            f"{y.shape[0]} row(s), but the most recent transform produced "
            f"{state.shape[0]} row(s); invert the predictions of the rows of the latest "
            "transform of this object"
        )


def _per_series_settings(transformer, feature_col_index, target_col_index):
    """Check the column lists of a per-series flattener and set its shape pairs."""
    _check_same_columns(feature_col_index, target_col_index)
    n = len(feature_col_index)
    transformer._input_data_dim = (None, n)
    transformer._output_data_dim = (None, transformer.lookback_win * n)


class LocalizedFlatten(TimeTensorTransformer, TargetTransformer):
    """Window every series on its own: one regression row per window and series.

    Parameters
    ----------
    feature_col_index : list of int
        The series; must equal ``target_col_index`` (same columns, same order).
    target_col_index : list of int
        The same columns as ``feature_col_index``.
    lookback_win : int or list, default=1
        Look-back window; a per-feature list only sets the window length (its
        largest entry), every row holds the whole window.
    pred_win : int, default=1
        Number of future values per target row.
    skip_observation : int, default=0
        Leading window positions left out.

    ``transform(X)`` returns ``(rows, targets)``: row ``w * S + j`` holds the
    look-back values of series j in window w (S series), its target row the
    ``pred_win`` values of series j that follow the window.  The data's element
    type is kept.

    Raises
    ------
    Exception
        TAVORITSLIBS0035E when the target columns are not the feature columns
        in the same order.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _per_series_settings(self, feature_col_index, target_col_index)

    def transform(self, X, y=None):
        """Per-series rows and targets of ``X`` (``y`` is ignored).

        Returns
        -------
        tuple of ndarray
            ``(rows, targets)``: (windows x series, L) and (windows x series,
            pred_win).
        """
        return _localized_rows(self, X)

    def inverse_transform(self, y):
        """Predictions as one row per (window, series) pair: one column for a
        ``pred_win`` of 1, else ``pred_win`` columns."""
        return _prediction_rows(y, self.pred_win)


class NormalizedFlatten(TimeTensorTransformer, TargetTransformer):
    """Per-series rows, each standardised by its own mean and standard deviation.

    Takes the settings of `LocalizedFlatten` (``skip_observation`` may be left
    out).  ``transform(X)`` builds the rows of `LocalizedFlatten` and turns each
    row and its targets into ``(value - mean) / std`` with the row's mean and
    population standard deviation (1.0 for a row of equal values); it keeps them
    as ``_x_mean`` and ``_x_std`` (one column, one entry per row) for
    ``inverse_transform``, which maps predictions for the rows of the latest
    ``transform`` back to series values.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _per_series_settings(self, feature_col_index, target_col_index)

    def transform(self, X, y=None):
        """Standardised per-series rows and targets of ``X`` (``y`` is ignored).

        Replaces ``_x_mean`` and ``_x_std``.
        """
        return _keep_state(self, _NORMALIZED_STATE, *self._transform_with_state(X))

    def inverse_transform(self, y):
        """Series values of predictions for the rows of the latest ``transform``.

        Raises
        ------
        ValueError
            When ``y`` holds another number of rows than that transform made.
        sklearn.exceptions.NotFittedError
            Before any ``transform``.
        """
        return self._inverse_with_state(y, None)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), state)``: what ``transform`` returns and the
        per-row ``(mean, std)`` that `_inverse_with_state` needs; the object is
        not changed, so concurrent callers each keep their own state."""
        out = _kernel_rows(self, X, difference=False, standardize=True)
        return (out["rows"], out["targets"]), (out["mean"], out["scale"])

    def _inverse_with_state(self, y, state):
        """Series values of predictions for the rows whose ``state`` is given
        (None: the state kept by the latest ``transform``)."""
        y = _prediction_rows(y, self.pred_win)
        mean, std = _kept_state(self, _NORMALIZED_STATE) if state is None else state
        _check_state_rows(self, y, std)
        return y * std + mean


class DifferenceFlatten(TimeTensorTransformer, TargetTransformer):
    """Per-series rows of first differences; targets as changes from the window's end.

    Takes the settings of `LocalizedFlatten`.  ``transform(X)`` gives, for
    every window and series, the L - 1 first differences of the series in the
    window (no values for a look-back of 1), and as targets the changes from
    the window's last value to each of the next ``pred_win`` values.  The last
    values are kept as ``_x_last`` (one column, one entry per row);
    ``inverse_transform`` adds them back to predicted changes of the rows of the
    latest ``transform``.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )
        _per_series_settings(self, feature_col_index, target_col_index)

    def transform(self, X, y=None):
        """Differenced per-series rows and targets of ``X`` (``y`` is ignored).

        Replaces ``_x_last``.
        """
        return _keep_state(self, _DIFFERENCE_STATE, *self._transform_with_state(X))

    def inverse_transform(self, y):
        """Series values of predicted changes for the rows of the latest ``transform``.

        Raises
        ------
        ValueError
            When ``y`` holds another number of rows than that transform made.
        sklearn.exceptions.NotFittedError
            Before any ``transform``.
        """
        return self._inverse_with_state(y, None)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), state)``: what ``transform`` returns and the
        per-row ``(last,)`` that `_inverse_with_state` needs, without changing
        the object."""
        out = _kernel_rows(self, X, difference=True, standardize=False)
        return (out["rows"], out["targets"]), (out["last"],)

    def _inverse_with_state(self, y, state):
        """Series values of predicted changes for the rows whose ``state`` is
        given (None: the state kept by the latest ``transform``)."""
        y = _prediction_rows(y, self.pred_win)
        (last,) = _kept_state(self, _DIFFERENCE_STATE) if state is None else state
        _check_state_rows(self, y, last)
        return y + last


class DifferenceNormalizedFlatten(DifferenceFlatten):
    """`DifferenceFlatten` whose rows and targets are standardised per row.

    Parameters are those of `DifferenceFlatten` without ``skip_observation``;
    the window must span at least 2 rows (``transform`` refuses shorter ones
    with a ValueError).  Each row of differences and its targets become ``(value - mean) / std`` with
    the mean and population standard deviation of the row's differences (1.0 for
    a row of equal differences), kept with the last window values as
    ``_x_mean``, ``_x_std`` and ``_x_last``.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
        )

    def transform(self, X, y=None):
        """Standardised differenced rows and targets of ``X`` (``y`` is ignored).

        Replaces ``_x_last``, ``_x_mean`` and ``_x_std``.
        """
        return _keep_state(self, _DIFFERENCE_NORMALIZED_STATE, *self._transform_with_state(X))

    def inverse_transform(self, y):
        """Series values of predictions for the rows of the latest ``transform``:
        undo the standardisation, then the differencing."""
        return self._inverse_with_state(y, None)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), (last, mean, std))`` without changing the object."""
        out = _kernel_rows(self, X, difference=True, standardize=True)
        return (out["rows"], out["targets"]), (out["last"], out["mean"], out["scale"])

    def _inverse_with_state(self, y, state):
        """Undo the standardisation, then the differencing, of the rows whose
        ``state`` is given (None: the state kept by the latest ``transform``)."""
        y = _prediction_rows(y, self.pred_win)
        if state is None:
            state = _kept_state(self, _DIFFERENCE_NORMALIZED_STATE)
        last, mean, std = state
        _check_state_rows(self, y, std)
        return DifferenceFlatten._inverse_with_state(self, y * std + mean, (last,))


# ---------------------------------------------------------------------------
# Exogenous flatteners: a per-series block joined to the exogenous window
# ---------------------------------------------------------------------------

def _check_exogenous_columns(transformer):
    """Column checks of the exogenous flatteners."""
    if transformer.feature_col_index is None:
        raise Exception(
            "`feature_col_index` is set to `None`. Set the value for `feature_col_index`"
        )
    if transformer.target_col_index is None:
        raise Exception(
            "`target_col_index` is set to `None`. Set the value for `target_col_index`"
        )
    if not set(transformer.target_col_index).issubset(set(transformer.feature_col_index)):
        raise Exception("1 or more `target_col_index` are not present in `feature_col_index`")


def _check_exogenous_lookback(transformer):
    """A per-feature look-back list must have one entry per feature column."""
    if isinstance(transformer.lookback_win, list) and len(transformer.lookback_win) != len(
        transformer.feature_col_index
    ):
        raise Exception("1 or more feature columns should have mapping lookback window")


def _split_exogenous(transformer, per_series_class, attribute, look_ahead):
    """Build the two inner transformers of an exogenous flattener.

    Sets ``diff_lookback_win_``, ``flatten_lookback_win_``, ``flatten_features_``,
    the per-series flattener under ``attribute`` and the exogenous ``Flatten``
    ``tmp_flatten_``.  Each inner transformer skips as many window positions as
    its own look-back falls short of the largest one, so both cut the same
    windows.  With look-ahead columns the exogenous block is their values over
    the horizon.
    """
    features = transformer.feature_col_index
    targets = transformer.target_col_index
    lookback_win = transformer.lookback_win
    transformer.diff_lookback_win_ = lookback_win
    transformer.flatten_lookback_win_ = lookback_win
    transformer.flatten_features_ = []
    has_look_ahead = len(look_ahead) > 0
    if not has_look_ahead:
        if len(features) > len(targets):
            transformer.flatten_features_.extend(f for f in features if f not in targets)
        else:
            raise Exception("feature columns should be larger")
    if isinstance(lookback_win, list):
        transformer.diff_lookback_win_ = [
            lookback_win[k] for k, f in enumerate(features) if f in targets
        ]
        transformer.flatten_lookback_win_ = [
            lookback_win[k] for k, f in enumerate(features) if f not in targets
        ]
    overall = get_max_lookback(lookback_win)
    target_lookback = get_max_lookback(transformer.diff_lookback_win_)
    target_skip = overall - target_lookback
    flatten_skip = overall - get_max_lookback(transformer.flatten_lookback_win_)
    if has_look_ahead:
        if target_skip != 0:
            raise ValueError(
                f"{type(transformer).__name__}: with look-ahead columns the exogenous block "
                f"uses the target look-back {target_lookback}, but lookback_win "
                f"{lookback_win!r} spans {overall} rows through a feature column that is not "
                "a target, so the two blocks would cut different numbers of windows; give "
                "every non-target feature column a look-back no longer than the targets'"
            )
        transformer.flatten_lookback_win_ = target_lookback
        flatten_skip = 0
    setattr(
        transformer,
        attribute,
        per_series_class(
            feature_col_index=targets,
            target_col_index=targets,
            pred_win=transformer.pred_win,
            lookback_win=transformer.diff_lookback_win_,
            skip_observation=target_skip,
        ),
    )
    transformer.tmp_flatten_ = Flatten(
        feature_col_index=transformer.flatten_features_,
        target_col_index=targets,
        look_ahead_fcol_index=look_ahead,
        pred_win=transformer.pred_win,
        lookback_win=transformer.flatten_lookback_win_,
        skip_observation=flatten_skip,
    )


def _fit_exogenous(transformer, attribute, X, y):
    transformer._check_meta_data()
    transformer._check_window_params()
    transformer._pre_fit(X, y)
    getattr(transformer, attribute).fit(X, y)
    transformer.tmp_flatten_.fit(X, y)
    return transformer


def _transform_exogenous(transformer, attribute, X, y, with_state=False):
    """Per-series rows of the targets, each followed by its window's exogenous
    row, and the per-series targets.

    The per-series step's ``transform`` keeps its per-row state for
    ``inverse_transform``; with ``with_state`` its stateless pair runs instead
    and the result is ``((rows, targets), state)``.
    """
    check_is_fitted(transformer, attribute)
    check_is_fitted(transformer, "tmp_flatten_")
    inner = getattr(transformer, attribute)
    if with_state:
        (_d_x, _d_y), state = inner._transform_with_state(X, y)
    else:
        _d_x, _d_y = inner.transform(X, y)
    _f_x, _ = transformer.tmp_flatten_.transform(X, y)
    _x = np.repeat(_f_x, len(transformer.target_col_index), axis=0)
    result = np.concatenate((_d_x, _x), axis=1), _d_y
    return (result, state) if with_state else result


def _inverse_exogenous(transformer, attribute, y, state=None):
    """Invert predictions with the per-series step: with the given per-row
    ``state``, or (None) with the state of its latest ``transform``."""
    check_is_fitted(transformer, attribute)
    inner = getattr(transformer, attribute)
    if state is None:
        return inner.inverse_transform(y)
    return inner._inverse_with_state(y, state)


_EXOGENOUS_DOC = """
    Parameters
    ----------
    feature_col_index : list of int
        Input columns: the target columns and the exogenous columns.
    target_col_index : list of int
        Target series; each must be a feature column.
{look_ahead}    lookback_win : int or list, default=1
        One look-back for every feature column, or one entry per entry of
        ``feature_col_index``.
    pred_win : int, default=1
        Number of future values per target row.
    skip_observation : int, default=0
        Kept for the shared settings; the inner transformers' skips are derived
        from the look-backs, so it does not shift the windows.

    ``transform(X)`` returns ``(rows, targets)`` with one row per window and
    target series (window-major, series in ``target_col_index`` order): the
    series' per-series row followed by the window's flattened exogenous values.
    ``inverse_transform`` maps predictions for the rows of the latest
    ``transform`` back to series values.
"""

_LOOK_AHEAD_DOC = """    look_ahead_fcol_index : list of int or None, default=None
        Columns whose values over the horizon are known; when given, the
        exogenous block holds their values over the horizon instead of the
        history of the non-target feature columns.
"""


# The default of LocalizedFlattenX's look-ahead columns: an empty list, which
# the constructor never stores itself, so that no two objects share one list.
_NO_LOOK_AHEAD = []


# LocalizedFlattenX: `LocalizedFlatten` rows of the target series joined to the
# exogenous window.  Its published help text is a single blank; the settings
# are those described in _EXOGENOUS_DOC, with _LOOK_AHEAD_DOC.
class LocalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    " "

    def __init__(self, feature_col_index, target_col_index,
                 look_ahead_fcol_index=_NO_LOOK_AHEAD, lookback_win=1, pred_win=1,
                 skip_observation=0):
        if look_ahead_fcol_index is None or look_ahead_fcol_index is _NO_LOOK_AHEAD:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    def _pre_fit(self, X, y=None):
        """Split the columns and look-backs and build the inner transformers."""
        _split_exogenous(self, LocalizedFlatten, "tmp_localized_flatten_",
                         self.look_ahead_fcol_index)

    def _check_window_params(self):
        """Check that a look-back list has one entry per feature column."""
        _check_exogenous_lookback(self)

    def _check_meta_data(self):
        """Check that the column lists are set and the targets are features."""
        _check_exogenous_columns(self)

    def fit(self, X, y=None):
        """Build and fit the per-series and exogenous transformers.

        Raises
        ------
        ValueError
            When look-ahead columns are given and a non-target feature column
            has a longer look-back than every target.
        """
        return _fit_exogenous(self, "tmp_localized_flatten_", X, y)

    def transform(self, X, y=None):
        """Joined rows and the per-series targets of ``X``."""
        return _transform_exogenous(self, "tmp_localized_flatten_", X, y)

    def inverse_transform(self, y):
        """Predictions as one row per (window, target series) pair."""
        return _inverse_exogenous(self, "tmp_localized_flatten_", y)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), state)`` without changing the object (see
        `TargetTransformer._transform_with_state`)."""
        return _transform_exogenous(self, "tmp_localized_flatten_", X, y, with_state=True)

    def _inverse_with_state(self, y, state):
        """Series values of predictions for the rows whose ``state`` is given."""
        return _inverse_exogenous(self, "tmp_localized_flatten_", y, state)


class DifferenceFlattenX(TimeTensorTransformer, TargetTransformer):
    __doc__ = (
        "`DifferenceFlatten` rows of the target series joined to the exogenous window.\n"
        + _EXOGENOUS_DOC.format(look_ahead=_LOOK_AHEAD_DOC)
    )

    def __init__(self, feature_col_index, target_col_index, look_ahead_fcol_index=None,
                 lookback_win=1, pred_win=1, skip_observation=0):
        if look_ahead_fcol_index is None:
            look_ahead_fcol_index = []
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            look_ahead_fcol_index=look_ahead_fcol_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    def _pre_fit(self, X, y=None):
        """Split the columns and look-backs and build the inner transformers."""
        _split_exogenous(self, DifferenceFlatten, "tmp_difference_flatten_",
                         self.look_ahead_fcol_index)

    def _check_meta_data(self):
        """Check that the column lists are set and the targets are features."""
        _check_exogenous_columns(self)

    def _check_window_params(self):
        """Check that a look-back list has one entry per feature column."""
        _check_exogenous_lookback(self)

    def fit(self, X, y=None):
        """Build and fit the per-series and exogenous transformers.

        Raises
        ------
        ValueError
            When look-ahead columns are given and a non-target feature column
            has a longer look-back than every target.
        """
        return _fit_exogenous(self, "tmp_difference_flatten_", X, y)

    def transform(self, X, y=None):
        """Joined rows and the differenced per-series targets of ``X``."""
        return _transform_exogenous(self, "tmp_difference_flatten_", X, y)

    def inverse_transform(self, y):
        """Series values of predicted changes for the rows of the latest ``transform``."""
        return _inverse_exogenous(self, "tmp_difference_flatten_", y)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), state)`` without changing the object (see
        `TargetTransformer._transform_with_state`)."""
        return _transform_exogenous(self, "tmp_difference_flatten_", X, y, with_state=True)

    def _inverse_with_state(self, y, state):
        """Series values of predictions for the rows whose ``state`` is given."""
        return _inverse_exogenous(self, "tmp_difference_flatten_", y, state)


# NormalizedFlattenX: `NormalizedFlatten` rows of the target series joined to
# the exogenous window.  Its published help text is a single blank; the
# settings are those described in _EXOGENOUS_DOC, without look-ahead columns.
class NormalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    " "

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(
            feature_col_index=feature_col_index,
            target_col_index=target_col_index,
            lookback_win=lookback_win,
            pred_win=pred_win,
            skip_observation=skip_observation,
        )

    def _pre_fit(self, X, y=None):
        """Split the columns and look-backs and build the inner transformers."""
        _split_exogenous(self, NormalizedFlatten, "tmp_localized_flatten_", [])

    def _check_meta_data(self):
        """Check that the column lists are set and the targets are features."""
        _check_exogenous_columns(self)

    def _check_window_params(self):
        """Check that a look-back list has one entry per feature column."""
        _check_exogenous_lookback(self)

    def fit(self, X, y=None):
        """Build and fit the per-series and exogenous transformers."""
        return _fit_exogenous(self, "tmp_localized_flatten_", X, y)

    def transform(self, X, y=None):
        """Joined rows and the standardised per-series targets of ``X``."""
        return _transform_exogenous(self, "tmp_localized_flatten_", X, y)

    def inverse_transform(self, y):
        """Series values of predictions for the rows of the latest ``transform``."""
        return _inverse_exogenous(self, "tmp_localized_flatten_", y)

    def _transform_with_state(self, X, y=None):
        """``((rows, targets), state)`` without changing the object (see
        `TargetTransformer._transform_with_state`)."""
        return _transform_exogenous(self, "tmp_localized_flatten_", X, y, with_state=True)

    def _inverse_with_state(self, y, state):
        """Series values of predictions for the rows whose ``state`` is given."""
        return _inverse_exogenous(self, "tmp_localized_flatten_", y, state)


# ---------------------------------------------------------------------------
# Window feature extractors
# ---------------------------------------------------------------------------

# Function-map features whose values are whole numbers on integer data, and
# pandas aggregations that keep integers integer: a request made only of these
# keeps the per-window path, so integer data gives the same element type.
_INTEGER_VALUED_FUNCS = frozenset({"count_above_mean", "count_below_mean"})
_INTEGER_VALUED_AGGS = frozenset({"max", "min", "sum"})
_NATIVE_FUNCS = frozenset(_native_features.function_names())
_NATIVE_AGGS = frozenset(_native_features.aggregation_names())


def _uses_builtin_features(transformer):
    """True when feature rows come from the built-in map and the stock row builder."""
    cls = type(transformer)
    return (
        mapper is _BUILTIN_MAPPER
        and cls._apply_transformer_func is TimeTensorTransformer._apply_transformer_func
        and cls._apply_custom_transformer_func
        is TimeTensorTransformer._apply_custom_transformer_func
    )


def _native_feature_rows(transformer, windows, lists):
    """Feature rows of all windows from the C++ kernel, or None when the
    request needs the per-window path (a caller's own mapper or row builder, a
    name that is not built in, data that is not plain finite numbers)."""
    func_list = lists.get("func_list")
    pd_func_list = lists.get("pd_func_list")
    if func_list is None and pd_func_list is None:
        return None
    if not _uses_builtin_features(transformer):
        return None
    names = [(name, _NATIVE_FUNCS) for name in func_list or ()]
    names += [(name, _NATIVE_AGGS) for name in pd_func_list or ()]
    if not all(isinstance(name, str) and name in known for name, known in names):
        return None
    if not isinstance(windows, np.ndarray) or windows.ndim != 3 or 0 in windows.shape:
        return None
    if windows.dtype.kind in "iu":
        integer_valued = all(name in _INTEGER_VALUED_FUNCS for name in func_list or ()) and all(
            name in _INTEGER_VALUED_AGGS for name in pd_func_list or ()
        )
        # pandas sums integers exactly; floats hold every sum below 2**53.
        if integer_valued or np.abs(windows).max() * windows.shape[1] >= 2.0**53:
            return None
        windows = windows.astype(np.float64)
    elif windows.dtype != np.float64 or not np.isfinite(windows).all():
        return None
    try:
        n_threads = effective_n_jobs(transformer.n_jobs)
    except (ValueError, TypeError):
        return None  # let Parallel report the bad job count
    return _native_features.window_features(windows, func_list, pd_func_list, n_threads)


def _feature_rows(transformer, windows, lists):
    """One feature row per window, stacked in window order.

    ``lists`` maps the keywords handed to ``_apply_transformer_func``
    (``func_list``, ``pd_func_list``) to their name lists.  Built-in features
    of numeric windows are computed for all windows in one C++ call; any other
    request builds one window frame per window and runs
    ``_apply_transformer_func`` on each as a joblib task.  Sets
    ``_output_data_dim`` once all rows exist.
    """
    rows = _native_feature_rows(transformer, windows, lists)
    if rows is not None:
        col_len = rows.shape[1]
    else:
        frames = [pd.DataFrame(np.array(window)) for window in windows]
        transformed_x = Parallel(n_jobs=transformer.n_jobs)(
            delayed(transformer._apply_transformer_func)(frame, **lists) for frame in frames
        )
        col_len = len(transformed_x[0].columns)
        rows = np.array([list(row.values.flatten()) for row in transformed_x])
    transformer._output_data_dim = (None, col_len * len(transformer.feature_col_index))
    return rows


def _extractor_settings(transformer, feature_col_index, n_jobs):
    """Settings every window feature extractor sets after its base constructor."""
    if n_jobs < 1:
        n_jobs = 1
    transformer.n_jobs = n_jobs
    transformer.lookback_win_min = 3
    transformer.pred_win_min = 0
    transformer._input_data_dim = (None, len(feature_col_index))


def _extract(transformer, cls, X, lists):
    """The extractor flow: check the windows, cut every window, summarise each
    into a feature row and shape the targets one row per window."""
    transformer._check_window_params()
    _x, _y, _ = super(cls, transformer).transform(X)
    rows = _feature_rows(transformer, _x, lists())
    return rows, _flat_block(_y, transformer.pred_win, len(transformer.target_col_index))


_EXTRACTOR_PARAMETERS = """
    Parameters
    ----------
    feature_col_index : list of int
        Columns summarised in every window, in window column order.
    target_col_index : list of int
        Columns whose rows after a window are its targets.
    lookback_win : int or list, default=1
        Rows per window (a per-feature list spans its largest entry); must
        exceed 3.
    pred_win : int, default=1
        Target rows per window; must exceed 0.
    n_jobs : int, default=processor count - 1
        Parallel workers of the per-window path; values below 1 mean 1.
"""

_EXTRACTOR_RETURNS = """
    ``transform(X)`` returns ``(rows, targets)``: one row per window holding,
    window column by window column, the features named
    ``c<column>_<feature>`` (expanding features add ``_0``, ``_1``, ...), and
    the window's targets as one row (all targets of the first step, then of
    the second, ...).  Built-in features are computed for all windows in one
    C++ call; otherwise each window is a joblib task.
"""


class WaveletFeatures(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by the Haar wavelet coefficients of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(WaveletFeatures, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, WaveletFeatures, X, lambda: {"func_list": FUNC_LIST_WT})


class FFTFeatures(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by the Fourier magnitudes of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(FFTFeatures, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, FFTFeatures, X, lambda: {"func_list": FUNC_LIST_FFT})


class SummaryStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by mean, max, min, median, sum, std and var of\n"
        "    each column.\n" + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(SummaryStatistics, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, SummaryStatistics, X, lambda: {"pd_func_list": PD_FUNC_LIST_SS})


class AdvancedSummaryStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by change, trend, energy, mean-crossing and\n"
        "    extreme-location features of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(AdvancedSummaryStatistics, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, AdvancedSummaryStatistics, X,
                        lambda: {"func_list": FUNC_LIST_ASS})


class HigherOrderStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by quartiles, interquartile range, sum, skewness\n"
        "    and kurtosis of each column.\n" + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(HigherOrderStatistics, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, HigherOrderStatistics, X, lambda: {
            "func_list": FUNC_LIST_HOF, "pd_func_list": PD_FUNC_LIST_HOF})


class TimeSeriesFeatureUnion(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by all features of the other extractors.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        super(TimeSeriesFeatureUnion, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, TimeSeriesFeatureUnion, X, lambda: {
            "func_list": FUNC_LIST_UNION, "pd_func_list": PD_FUNC_LIST_UNION})


class customTimeSeriesFeatures(TimeTensorTransformer):
    __doc__ = """Summarise every lag window by features the caller names.

    Parameters
    ----------
    feature_col_index : list of int
        Columns summarised in every window, in window column order.
    target_col_index : list of int
        Columns whose rows after a window are its targets.
    func_list : list of str or None
        Names of the window feature function map (None: none).
    pd_func_list : list of str or None
        pandas Series aggregation names (None: none).
    lookback_win : int or list, default=1
        Rows per window; must exceed 3.
    pred_win : int, default=1
        Target rows per window; must exceed 0.
    n_jobs : int, default=processor count - 1
        Parallel workers of the per-window path; values below 1 mean 1.
    """ + _EXTRACTOR_RETURNS

    def __init__(self, feature_col_index, target_col_index, func_list, pd_func_list,
                 lookback_win=1, pred_win=1, n_jobs=cpu_count() - 1):
        super(customTimeSeriesFeatures, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        _extractor_settings(self, feature_col_index, n_jobs)
        self.func_list = func_list
        self.pd_func_list = pd_func_list

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, customTimeSeriesFeatures, X, lambda: {
            "func_list": self.func_list, "pd_func_list": self.pd_func_list})


def _draw_count(n_intervals, len_series):
    """Number of window ends drawn from a series of ``len_series`` rows (before
    the lower bound of 1)."""
    if isinstance(n_intervals, str) and n_intervals == "sqrt":
        return int(np.sqrt(len_series))
    if isinstance(n_intervals, str) and n_intervals == "log":
        return int(np.log(len_series))
    if np.issubdtype(type(n_intervals), np.floating) and 0 < n_intervals <= 1:
        return int(len_series * n_intervals)
    raise ValueError(Messages.get_message(format(n_intervals), message_id="TAVORITSLIBS0034E"))


class RandomTimeTensorTransformer(TimeTensorTransformer):
    """Lag windows at randomly drawn window ends, for training.

    Parameters
    ----------
    feature_col_index : list of int
        Columns cut into every window.
    target_col_index : list of int
        Columns whose rows after a window are its targets.
    lookback_win : int, default=1
        Rows per window (a single integer above 0).
    pred_win : int, default=1
        Target rows per window.
    n_intervals : "sqrt", "log" or float in (0, 1], default="sqrt"
        How many window ends are drawn: the square root or the natural
        logarithm of the series length, or that fraction of it (at least one).
    random_state : None, int or numpy.random.RandomState, default=None
        Source of the draw, resolved at every ``transform``.

    ``transform(X)`` returns ``(windows, targets)`` at the drawn ends (with
    repetition), in time order; ``predict_transform(X)`` returns the window
    triple of every window, as ``TimeTensorTransformer.transform`` does.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None):
        super(RandomTimeTensorTransformer, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win,
        )
        self.n_intervals = n_intervals
        self.random_state = random_state

    def predict_transform(self, X, y=None):
        """Windows, targets and look-ahead rows of every window of ``X``."""
        return super(RandomTimeTensorTransformer, self).transform(X, y)

    def transform(self, X, y=None):
        """Windows and targets at randomly drawn window ends (``y`` is ignored).

        Returns
        -------
        tuple
            ``(windows, targets)``: windows (n, lookback_win, features);
            targets (n, pred_win, targets) for ``pred_win`` above 1, else the
            row ``end + pred_win - 1`` as (n, targets).

        Raises
        ------
        Exception
            When the column lists are unset, ``X`` is too short, or
            ``lookback_win`` is not above 0.
        ValueError
            For another column count than at ``fit`` or an unsupported
            ``n_intervals``.
        """
        self._check_meta_data(X.shape)
        X = _validated(self, X, dtype="numeric")
        len_series = X.shape[0]
        lookback_win, pred_win = self.lookback_win, self.pred_win
        if not lookback_win > 0:
            raise Exception(
                Messages.get_message(format(lookback_win), message_id="TAVORITSLIBS0033E")
            )
        n_intervals = np.maximum(1, _draw_count(self.n_intervals, len_series))
        _rng = check_random_state(self.random_state)
        ind_value = _rng.randint(lookback_win, len_series - pred_win + 1, size=n_intervals)
        ind_value.sort()
        features = _index_array(self.feature_col_index)
        targets = _index_array(self.target_col_index)
        rows = ind_value[:, None] + np.arange(-lookback_win, 0)[None, :]
        _x = X[rows[:, :, None], features[None, None, :]]
        if pred_win > 1:
            rows = ind_value[:, None] + np.arange(pred_win)[None, :]
            _y = X[rows[:, :, None], targets[None, None, :]]
        else:
            _y = X[(ind_value + pred_win - 1)[:, None], targets[None, :]]
        return _x, _y


class RandomTimeSeriesFeatures(RandomTimeTensorTransformer):
    """Summarise lag windows by a randomly drawn feature bundle.

    Parameters
    ----------
    feature_col_index, target_col_index, lookback_win, pred_win, n_intervals, random_state
        As for `RandomTimeTensorTransformer`; ``lookback_win`` must exceed 3.
        ``random_state`` drives the window draw only.
    n_random_features : int, default=3
        Number of features drawn (pandas aggregations and feature-map names)
        at the first ``fit``.
    baseline_feature : str or None, default="identity"
        Feature-map name always added to the drawn names (None: none).
    n_jobs : int, default=processor count - 1
        Parallel workers of the per-window path; values below 1 mean 1.

    The bundle (``pd_func_list``, ``func_list``) is drawn once and kept by
    later fits and pickles.  ``transform(X)`` summarises windows at random
    ends, ``predict_transform(X)`` every window; both return
    ``(rows, targets)``.
    """

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_intervals="sqrt", random_state=None, n_random_features=3,
                 baseline_feature="identity", n_jobs=cpu_count() - 1):
        super(RandomTimeSeriesFeatures, self).__init__(
            feature_col_index=feature_col_index, target_col_index=target_col_index,
            lookback_win=lookback_win, pred_win=pred_win, n_intervals=n_intervals,
            random_state=random_state,
        )
        _extractor_settings(self, feature_col_index, n_jobs)
        self.n_random_features = n_random_features
        self.baseline_feature = baseline_feature
        self.func_list = None
        self.pd_func_list = None

    def _init_features_bundle(self):
        """Draw the feature bundle unless the object already has one."""
        if self.func_list or self.pd_func_list:
            return
        from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map \
            import get_random_featureset

        self.pd_func_list, self.func_list = get_random_featureset(self.n_random_features)
        if self.baseline_feature:
            if self.func_list:
                if self.baseline_feature not in self.func_list:
                    self.func_list.append(self.baseline_feature)
            else:
                self.func_list = [self.baseline_feature]

    def fit(self, X, y=None):
        """Check ``X``, record its column count and draw the bundle the first time.

        Returns
        -------
        self
        """
        self._check_meta_data(X.shape)
        X = _as_dense_array(X, dtype="numeric")
        self.n_features_ = X.shape[1]
        self._init_features_bundle()
        return self

    def _transform(self, X, y=None, mode="train"):
        """Feature rows and targets of the training ("train") or all ("predict") windows."""
        self._check_window_params()
        if mode == "train":
            cut = super(RandomTimeSeriesFeatures, self).transform(X)
        elif mode == "predict":
            cut = super(RandomTimeSeriesFeatures, self).predict_transform(X)
        else:
            raise Exception("Not Supported...")
        _x, _y = cut[0], cut[1]
        rows = _feature_rows(
            self, _x, {"func_list": self.func_list, "pd_func_list": self.pd_func_list}
        )
        return rows, _flat_block(_y, self.pred_win, len(self.target_col_index))

    def transform(self, X, y=None):
        """Feature rows and targets of windows at random ends of ``X``."""
        return self._transform(X, y, mode="train")

    def predict_transform(self, X, y=None):
        """Feature rows and targets of every window of ``X``."""
        return self._transform(X, y, mode="predict")
