"""Per-series flatteners: one regression row per window and series, plain
(`LocalizedFlatten`), standardised (`NormalizedFlatten`), differenced
(`DifferenceFlatten`) or both (`DifferenceNormalizedFlatten`), with the
inverses that map predictions back to series values."""
import numpy as np
import pandas as pd
from sklearn.exceptions import NotFittedError

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
from tavori_ts_libs.utils.messages.messages import Messages

from ._checks import _column_count, _data_shape, _require_lookback, _rows, _validated
from ._gather import _as_float_if_object, _gather, _index_array
from ._windows import TimeTensorTransformer, _cuts_own_windows


def _check_same_columns(feature_col_index, target_col_index):
    """Refuse target columns that are not the feature columns in the same order."""
    _column_count(feature_col_index, "feature_col_index")
    try:
        differ = (
            len(feature_col_index) != len(target_col_index)
            or set(feature_col_index) != set(target_col_index)
            or any(f != t for f, t in zip(feature_col_index, target_col_index))
        )
    except TypeError:
        # no collection of columns at all: the same error, naming the setting
        _column_count(target_col_index, "target_col_index")
        raise
    if differ:
        raise Exception(Messages.get_message(message_id="TAVORITSLIBS0035E"))
    # a text or mapping whose entries match the features still selects no columns
    _column_count(target_col_index, "target_col_index")


def _series_rows_of_windows(_x, _y, pred_win):
    """Per-series rows and targets of a window pair: window-major, series-minor.

    ``_x`` is (W, L, S); ``_y`` is (W, S), or (W, pred_win, S) for a horizon
    above 1.  Row ``w * S + j`` holds series j of window w.
    """
    rows = np.swapaxes(_x, 1, 2).reshape(-1, _x.shape[1])
    if _y.ndim == 3:
        return rows, np.swapaxes(_y, 1, 2).reshape(-1, _rows(pred_win))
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
    return _rows(lookback)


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
    if not _cuts_own_windows(transformer):
        # the windows of the base transform: the earlier windowing of an object
        # saved by an older version (two results), or an n_transform of a
        # subclass or of the object (three; the look-ahead rows are dropped)
        if hasattr(transformer, "skip_observation"):
            _x, _y, _ = TimeTensorTransformer.transform(transformer, X)
        else:
            _x, _y = TimeTensorTransformer.transform(transformer, X)
        _check_series_horizon(transformer)
        return _series_rows_of_windows(_x, _y, transformer.pred_win)
    transformer._check_meta_data(_data_shape(X))
    X = _validated(transformer, X, dtype=None)
    lookback = _series_lookback(transformer)
    pred_win = _rows(transformer.pred_win)
    first, count = _window.window_positions(
        X.shape[0], lookback, pred_win, _rows(transformer.skip_observation)
    )
    features = _index_array(transformer.feature_col_index, "feature_col_index")
    targets = _index_array(transformer.target_col_index, "target_col_index")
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
    Where the windows come from another windowing than the base's own (see
    `_localized_rows`), the same is built from its per-series rows.
    """
    if not _cuts_own_windows(transformer):
        return _changed_rows(transformer, *_localized_rows(transformer, X), difference,
                             standardize)
    transformer._check_meta_data(_data_shape(X))
    X = _validated(transformer, X, dtype=None)
    lookback = _series_lookback(transformer)
    if difference and standardize:
        _check_standardized_difference_lookback(transformer, lookback)
    if X.dtype.hasobject:
        X = X.astype(float)
    pred_win = _rows(transformer.pred_win)
    first, count = _window.window_positions(
        X.shape[0], lookback, pred_win, _rows(getattr(transformer, "skip_observation", 0))
    )
    return _window.series_rows(
        X,
        first,
        count,
        lookback,
        pred_win,
        _index_array(transformer.feature_col_index, "feature_col_index"),
        _index_array(transformer.target_col_index, "target_col_index"),
        difference=difference,
        standardize=standardize,
    )


def _changed_rows(transformer, rows, targets, difference, standardize):
    """What `_kernel_rows` returns, built from plain per-series rows and targets:
    differenced from each row's last value and/or standardised per row."""
    rows = rows.astype(np.float64)
    targets = targets.astype(np.float64)
    out = {"last": None, "mean": None, "scale": None}
    if difference:
        out["last"] = last = rows[:, -1:]
        if standardize:
            _check_standardized_difference_lookback(transformer, rows.shape[1])
        rows, targets = np.diff(rows, axis=1), targets - last
    if standardize:
        out["mean"], out["scale"] = mean, std = _row_statistics(rows)
        rows, targets = (rows - mean) / std, (targets - mean) / std
    out["rows"], out["targets"] = rows, targets
    return out


def _own_float_type(X):
    """Whether ``X`` holds floats of another precision than 64 bits (16, 32 or
    long double), which the standardised rows keep."""
    dtype = getattr(getattr(X, "values", X) if isinstance(X, pd.DataFrame) else X, "dtype", None)
    return isinstance(dtype, np.dtype) and dtype.kind == "f" and dtype != np.float64


def _row_statistics(rows):
    """Mean and deviation (divisor L) of every row, as columns in the rows'
    element type; a constant row has its value as mean and deviation 1.0."""
    mean = rows.mean(axis=1, keepdims=True)
    std = rows.std(axis=1, keepdims=True)
    constant = (rows == rows[:, :1]).all(axis=1, keepdims=True)
    mean = np.where(constant, rows[:, :1], mean)
    std = np.where(constant | (std == 0), std.dtype.type(1.0), std)
    return mean, std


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
    return y.reshape(-1, 1) if pred_win == 1 else y.reshape(-1, _rows(pred_win))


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


def _init_per_series(transformer, feature_col_index, target_col_index, lookback_win, pred_win,
                     skip_observation):
    """The constructor of the per-series flatteners: the base settings, then the
    column check and shape pairs of `_per_series_settings`."""
    TimeTensorTransformer.__init__(
        transformer,
        feature_col_index=feature_col_index,
        target_col_index=target_col_index,
        lookback_win=lookback_win,
        pred_win=pred_win,
        skip_observation=skip_observation,
    )
    _per_series_settings(transformer, feature_col_index, target_col_index)


def _per_series_settings(transformer, feature_col_index, target_col_index):
    """Check the column lists of a per-series flattener and set its shape pairs."""
    _check_same_columns(feature_col_index, target_col_index)
    _require_lookback(transformer.lookback_win)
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
        _init_per_series(self, feature_col_index, target_col_index, lookback_win, pred_win,
                         skip_observation)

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
        _init_per_series(self, feature_col_index, target_col_index, lookback_win, pred_win,
                         skip_observation)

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
        if _own_float_type(X):
            rows, targets = _localized_rows(self, X)
            mean, std = _row_statistics(rows)
            return ((rows - mean) / std, (targets - mean) / std), (mean, std)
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
        _init_per_series(self, feature_col_index, target_col_index, lookback_win, pred_win,
                         skip_observation)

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
