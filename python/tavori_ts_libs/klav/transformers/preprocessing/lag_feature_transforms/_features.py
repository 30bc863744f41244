"""Window feature extractors: every lag window summarised into one row of named
features, functions of the window feature function map and pandas
aggregations applied to each window column.  Built-in features are computed
in C++; a caller's own map or row builder runs once per window as a joblib
task.  Either way windows are cut and summarised a chunk at a time, so memory
beyond the series and the feature rows stays bounded."""
import numbers
import sys
from multiprocessing import cpu_count

import numpy as np
import pandas as pd
from joblib import Parallel, delayed, effective_n_jobs

from tavori_ts_libs._native import features as _native_features
from tavori_ts_libs.klav.transformers.feature_engineering.timeseries.function_map import mapper
from tavori_ts_libs.utils.overrides import is_own_method

from ._gather import _flat_block
from ._windows import TimeTensorTransformer, _current_mapper, _window_span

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



# Function-map features whose values are whole numbers on integer data, and
# pandas aggregations that keep integers integer: a request made only of these
# keeps the per-window path, so integer data gives the same element type.
_INTEGER_VALUED_FUNCS = frozenset({"count_above_mean", "count_below_mean"})
_INTEGER_VALUED_AGGS = frozenset({"max", "min", "sum"})
_NATIVE_FUNCS = frozenset(_native_features.function_names())
_NATIVE_AGGS = frozenset(_native_features.aggregation_names())
# The functions the map returns for the built-in names at load; a function
# registered in their place later turns off the batch path.
_BUILTIN_FUNCTIONS = {name: mapper(name) for name in _NATIVE_FUNCS}


def _is_stock_method(transformer, name):
    """True when ``transformer.<name>`` is the base class's own method, not one
    of a subclass or set on the object."""
    return is_own_method(transformer, name, TimeTensorTransformer)


def _uses_builtin_features(transformer, func_names=()):
    """True when feature rows come from the built-in map, with the functions it
    was loaded with under ``func_names``, and the stock row builder."""
    if not (
        _current_mapper() is _BUILTIN_MAPPER
        and _is_stock_method(transformer, "_apply_transformer_func")
        and _is_stock_method(transformer, "_apply_custom_transformer_func")
    ):
        return False
    return all(_BUILTIN_MAPPER(name) is _BUILTIN_FUNCTIONS[name] for name in func_names)


class _Windows:
    """Lag windows of ``lookback`` rows read from ``values``: a tensor
    (windows, lookback, columns), or, with ``span=True``, the rows the windows
    cover (rows, columns), window w being rows w .. w + lookback - 1.  A span
    holds every value once; its windows are cut a chunk at a time."""

    def __init__(self, values, lookback=None, span=False):
        self.values = values
        self.span = span
        if span:
            self.lookback = lookback
            self.count = values.shape[0] - lookback + 1
            self.n_cols = values.shape[1]
        else:
            three_d = np.ndim(values) == 3
            self.lookback = values.shape[1] if three_d else None
            self.count = len(values)
            self.n_cols = values.shape[2] if three_d else None

    def chunk(self, start, stop):
        """Windows ``start`` .. ``stop - 1`` as one (windows, lookback, columns) array."""
        if not self.span:
            return self.values[start:stop]
        view = np.lib.stride_tricks.sliding_window_view(self.values, self.lookback, axis=0)
        return np.ascontiguousarray(view[start:stop].transpose(0, 2, 1))


# Values of the windows summarised per chunk (32 MB of floats): enough work for
# every thread and worker, while memory beyond the input and the output stays
# the same for any series length.  The per-window path, which holds a frame and
# a result frame per window of a chunk, takes at most _CHUNK_FRAMES windows.
_CHUNK_VALUES = 1 << 22
_CHUNK_FRAMES = 4096


def _chunk_starts(windows, per_window):
    """Start of every chunk of windows and the chunk length (one empty chunk
    when there is no window)."""
    size = max(1, _CHUNK_VALUES // max(1, (windows.lookback or 1) * (windows.n_cols or 1)))
    if per_window:
        size = min(size, _CHUNK_FRAMES)
    return range(0, max(windows.count, 1), size), size


def _native_feature_rows(transformer, windows, lists):
    """Feature rows of all windows from the C++ kernel, or None when the
    request needs the per-window path (a caller's own mapper or row builder, a
    name that is not built in, data that is not plain finite numbers)."""
    func_list = lists.get("func_list")
    pd_func_list = lists.get("pd_func_list")
    if func_list is None and pd_func_list is None:
        return None
    # any sequence of names (an array or pandas index too); None switches a list off
    func_list = None if func_list is None else list(func_list)
    pd_func_list = None if pd_func_list is None else list(pd_func_list)
    if pd_func_list == []:
        return None  # pandas finds no results in no aggregations: its error stays
    names = [(name, _NATIVE_FUNCS) for name in func_list or ()]
    names += [(name, _NATIVE_AGGS) for name in pd_func_list or ()]
    if not all(isinstance(name, str) and name in known for name, known in names):
        return None
    if not _uses_builtin_features(transformer, func_list or ()):
        return None
    values = windows.values
    if not isinstance(values, np.ndarray) or windows.lookback is None or 0 in (
        windows.count, windows.lookback, windows.n_cols
    ):
        return None
    # the checks read every value the windows hold, once
    if values.dtype.kind in "iu":
        integer_valued = all(name in _INTEGER_VALUED_FUNCS for name in func_list or ()) and all(
            name in _INTEGER_VALUED_AGGS for name in pd_func_list or ()
        )
        # pandas sums integers exactly; floats hold every sum below 2**53.
        if integer_valued or np.abs(values).max() * windows.lookback >= 2.0**53:
            return None
        windows = _Windows(values.astype(np.float64), windows.lookback, windows.span)
    elif values.dtype != np.float64 or not np.isfinite(values).all():
        return None
    try:
        n_threads = effective_n_jobs(transformer.n_jobs)
    except (ValueError, TypeError):
        return None  # let Parallel report the bad job count
    if not isinstance(n_threads, numbers.Integral):
        # joblib runs 1.0 one task after another and refuses other floats;
        # let Parallel treat such a job count as it does
        return None
    starts, size = _chunk_starts(windows, per_window=False)
    rows = None
    for start in starts:
        stop = min(start + size, windows.count)
        part = _native_features.window_features(windows.chunk(start, stop), func_list,
                                                pd_func_list, n_threads)
        if rows is None:
            rows = np.empty((windows.count, part.shape[1]))
        rows[start:stop] = part
    return rows


def _native_numbers(values):
    """Values the features can read as numbers: numbers of the other byte
    order become native ones (pandas refuses those), and numeric text becomes
    64-bit floats.

    Raises
    ------
    ValueError
        When text in the windows is not a number.
    """
    if not isinstance(values, np.ndarray):
        return values
    if values.dtype.kind in "US":
        try:
            return values.astype(np.float64)
        except ValueError as err:
            raise ValueError(
                f"X holds text that is not a number ({err}); the window features need "
                "numeric data"
            ) from None
    if values.dtype.kind in "iuf" and not values.dtype.isnative:
        return values.astype(values.dtype.newbyteorder("="))
    return values


def _feature_rows(transformer, windows, lists, lookback=None):
    """One feature row per window, stacked in window order.

    ``windows`` is a (windows, lookback, columns) array or, with ``lookback``,
    the span of rows the windows cover (see `_Windows`).  ``lists`` maps the
    keywords handed to ``_apply_transformer_func`` (``func_list``,
    ``pd_func_list``) to their name lists.  Built-in features of numeric
    windows are computed in C++; any other request builds one window frame per
    window and runs ``_apply_transformer_func`` on each as a joblib task.
    Either way windows are cut and summarised a chunk at a time.  Sets
    ``_output_data_dim`` once all rows exist.
    """
    windows = _Windows(_native_numbers(windows), lookback, span=lookback is not None)
    rows = _native_feature_rows(transformer, windows, lists)
    if rows is not None:
        col_len = rows.shape[1]
    else:
        parallel = Parallel(n_jobs=transformer.n_jobs)
        starts, size = _chunk_starts(windows, per_window=True)
        rows, col_len = [], None
        for start in starts:
            chunk = windows.chunk(start, min(start + size, windows.count))
            frames = [pd.DataFrame(np.array(window)) for window in chunk]
            transformed_x = parallel(
                delayed(transformer._apply_transformer_func)(frame, **lists) for frame in frames
            )
            if col_len is None:
                col_len = len(transformed_x[0].columns)
            rows.extend(list(row.values.flatten()) for row in transformed_x)
            del frames, transformed_x
        rows = np.array(rows)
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


def _init_extractor(transformer, feature_col_index, target_col_index, lookback_win, pred_win,
                    n_jobs):
    """The constructor of every window feature extractor: the base settings,
    then the extractor's own (`_extractor_settings`)."""
    TimeTensorTransformer.__init__(
        transformer, feature_col_index=feature_col_index, target_col_index=target_col_index,
        lookback_win=lookback_win, pred_win=pred_win,
    )
    _extractor_settings(transformer, feature_col_index, n_jobs)


def _extract(transformer, owner, X, source=None, **list_names):
    """The extractor flow: check the windows, cut every window, summarise each
    into a feature row and shape the targets one row per window.

    ``owner`` is the extractor class whose ``transform`` runs: the windows come
    from the ``transform`` that follows it in the object's class order.
    ``list_names`` maps ``func_list`` and ``pd_func_list`` to the name of the
    list of features to compute, read from ``source`` once the windows are
    cut: the public module by default, so that a list a caller replaced there
    is the one used.
    """
    transformer._check_window_params()
    cut = super(owner, transformer).transform
    span = None
    if getattr(cut, "__func__", None) is TimeTensorTransformer.transform:
        span = _window_span(transformer, X)
    if span is not None:
        _x, lookback, _y = span
    else:
        (_x, _y, _), lookback = cut(X), None
    if source is None:
        source = sys.modules[__package__]
    lists = {keyword: getattr(source, name) for keyword, name in list_names.items()}
    rows = _feature_rows(transformer, _x, lists, lookback)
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
    the second, ...).  Built-in features are computed in C++ (on at most as
    many threads as there are cores); otherwise each window is a joblib task.
    Windows are summarised a chunk at a time.
"""


class WaveletFeatures(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by the Haar wavelet coefficients of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, WaveletFeatures, X, func_list="FUNC_LIST_WT")


class FFTFeatures(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by the Fourier magnitudes of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, FFTFeatures, X, func_list="FUNC_LIST_FFT")


class SummaryStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by mean, max, min, median, sum, std and var of\n"
        "    each column.\n" + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, SummaryStatistics, X, pd_func_list="PD_FUNC_LIST_SS")


class AdvancedSummaryStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by change, trend, energy, mean-crossing and\n"
        "    extreme-location features of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, AdvancedSummaryStatistics, X, func_list="FUNC_LIST_ASS")


class HigherOrderStatistics(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by first and third quartiles, interquartile range,\n"
        "    sum, skewness and kurtosis of each column.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, HigherOrderStatistics, X, func_list="FUNC_LIST_HOF",
                        pd_func_list="PD_FUNC_LIST_HOF")


class TimeSeriesFeatureUnion(TimeTensorTransformer):
    __doc__ = (
        "Summarise every lag window by all features of the other extractors.\n"
        + _EXTRACTOR_PARAMETERS + _EXTRACTOR_RETURNS
    )

    def __init__(self, feature_col_index, target_col_index, lookback_win=1, pred_win=1,
                 n_jobs=cpu_count() - 1):
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, TimeSeriesFeatureUnion, X, func_list="FUNC_LIST_UNION",
                        pd_func_list="PD_FUNC_LIST_UNION")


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
        _init_extractor(self, feature_col_index, target_col_index, lookback_win, pred_win, n_jobs)
        self.func_list = func_list
        self.pd_func_list = pd_func_list

    def transform(self, X, y=None):
        """Feature rows and targets of every window of ``X`` (``y`` is ignored)."""
        return _extract(self, customTimeSeriesFeatures, X, source=self, func_list="func_list",
                        pd_func_list="pd_func_list")
