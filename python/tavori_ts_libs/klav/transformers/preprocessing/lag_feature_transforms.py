"""Lag-window transformers.

`TimeTensorTransformer` cuts a series matrix (rows are time steps in time order,
columns are series) into look-back windows, the target rows that follow each
window and the rows of look-ahead columns over the same horizon; `Flatten` turns
every window into one regression row.  The cutting itself is done by the C++
gather of ``tavori_ts_libs._native.window``: each block is a list of taps (a row
offset from the window position and a column) gathered for every window in one
pass, keeping the element type of the data.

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
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs._native import features as _native_features
from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import (
    DataTransformer,
    TargetTransformer,  # noqa: F401  (base of the per-series flatteners)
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

    def _draw_count(self, len_series):
        n_intervals = self.n_intervals
        if isinstance(n_intervals, str) and n_intervals == "sqrt":
            return int(np.sqrt(len_series))
        if isinstance(n_intervals, str) and n_intervals == "log":
            return int(np.log(len_series))
        if np.issubdtype(type(n_intervals), np.floating) and 0 < n_intervals <= 1:
            return int(len_series * n_intervals)
        raise ValueError(
            Messages.get_message(format(n_intervals), message_id="TAVORITSLIBS0034E")
        )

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
        X = self._validated(X, dtype="numeric")
        len_series = X.shape[0]
        lookback_win, pred_win = self.lookback_win, self.pred_win
        if not lookback_win > 0:
            raise Exception(
                Messages.get_message(format(lookback_win), message_id="TAVORITSLIBS0033E")
            )
        n_intervals = np.maximum(1, self._draw_count(len_series))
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
