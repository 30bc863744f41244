"""`TimeTensorTransformer`, which cuts a series matrix into lag windows, and
`Flatten`, which turns every window into one regression row."""
import sys

import numpy as np
import pandas as pd

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.estimators.utils.series_prep import get_max_lookback
from tavori_ts_libs.klav.transformers.feature_engineering.base import DataTransformer
from tavori_ts_libs.utils.messages.messages import Messages
from tavori_ts_libs.utils.overrides import is_own_method

from ._checks import (
    _column_count,
    _require_lookback,
    _check_lookback_entries,
    _check_lookback_length,
    _data_shape,
    _fit_data,
    _rows,
    _rows_of_entries,
    _validated,
)
from ._gather import (
    _as_float_if_object,
    _cut,
    _cut_span,
    _flat_block,
    _flat_values,
    _gather,
    _index_array,
    _join_taps,
    _targets,
    _window_triple,
)


def _current_mapper():
    """The window feature function map as the public module holds it now: a
    caller may replace ``lag_feature_transforms.mapper``."""
    return sys.modules[__package__].mapper


def _cuts_own_windows(transformer):
    """True when ``TimeTensorTransformer.transform`` of ``transformer`` runs the
    base windowing's own ``n_transform``, which the gathers reproduce: not for
    an object saved by an older version (it takes ``o_transform``), nor where a
    subclass redefines ``n_transform`` or one is set on the object."""
    return hasattr(transformer, "skip_observation") and is_own_method(
        transformer, "n_transform", TimeTensorTransformer)


def _window_span(transformer, X):
    """What ``TimeTensorTransformer.transform(transformer, X)`` cuts, with the
    windows left uncut: ``(span, lookback, targets)``, window w being rows
    w .. w + lookback - 1 of ``span`` (see `_cut_span`); the same checks run
    in the same order.  None where that transform takes another way (an object
    saved by an older version, an ``n_transform`` of a subclass or of the
    object, no positive look-back, no window): the caller then runs the transform itself."""
    if not _cuts_own_windows(transformer):
        return None
    transformer._check_meta_data(_data_shape(X))
    X = _validated(transformer, X, dtype=None)
    lookback = get_max_lookback(transformer.lookback_win)
    if not lookback > 0:
        return None
    cut = _cut_span(transformer, X, lookback, transformer.skip_observation,
                    transformer.look_ahead_fcol_index)
    if cut is None:
        return None
    return cut[0], _rows(lookback), cut[1]


def _flat_rows_of_windows(transformer, _x, _y, _lx):
    """`Flatten` rows and targets of a window triple from the base transform."""
    lookback_win = transformer.lookback_win
    n_targets = len(transformer.target_col_index)
    _y = _flat_block(_y, transformer.pred_win, n_targets)
    if _x.ndim != 3:
        # the flat form: every feature value is a row of its own
        if isinstance(lookback_win, list) and _x.size:
            raise IndexError(
                f"lookback_win {lookback_win!r} spans {get_max_lookback(lookback_win)} rows: "
                "there are no lag windows to take each feature's rows from"
            )
        return _x.reshape(-1, 1), _y
    if isinstance(lookback_win, list):
        _check_lookback_entries(lookback_win, transformer.feature_col_index)
        lookback = _x.shape[1]
        steps, columns = [], []
        for idx, entry in enumerate(_rows_of_entries(lookback_win)):
            picked = [lookback - lag for lag in entry] if isinstance(entry, list) \
                else range(lookback - entry, lookback)
            steps.extend(picked)
            columns.extend([idx] * len(picked))
        rows = _x[:, steps, columns]
        rows = rows.astype(np.result_type(np.float64, rows.dtype), copy=False)
    else:
        rows = _x.reshape(len(_x), -1)
    n_look_ahead = len(transformer.look_ahead_fcol_index)
    if np.size(_lx):
        rows = np.hstack((rows, _flat_block(_lx, transformer.pred_win, n_look_ahead)))
    return rows, _y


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
        n_features = _column_count(feature_col_index, "feature_col_index")
        self._input_data_dim = (None, n_features)
        self._output_data_dim = (None, (lookback_win, n_features))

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
        """
        _check_lookback_length(self)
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
            ``col_prefix + name + "_<position>"``; any other result is one
            value as numpy converts it.

        Raises
        ------
        ValueError
            When numpy cannot make one row of the results: a tuple or other
            sequence that is no list or array among them, say.
        """
        temp, cols = [], []
        for func in func_list:
            t_x = _current_mapper()(func)(values)
            if isinstance(t_x, (list, np.ndarray)):
                for i, t_x_i in enumerate(t_x):
                    cols.append(col_prefix + func + "_" + str(i))
                    temp.append(t_x_i)
            else:
                cols.append(col_prefix + func)
                temp.append(t_x)
        # one common element type for the row; a result numpy reads as a
        # sequence (a tuple, say) gives no one-row table and fails here
        return pd.DataFrame(np.array([temp]), columns=cols)

    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        """Feature row of one window frame.

        For every column ``col`` of ``df`` in order, the `mapper` features of
        ``func_list`` and then the pandas aggregations of ``pd_func_list``, named
        ``"c" + str(col) + "_" + name``.  None switches a list off; an empty
        ``func_list`` adds no column, and pandas finds no results in an empty
        ``pd_func_list`` (ValueError).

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
                temp_df = pd.DataFrame(new_ser.tolist(), index=new_pd_func_list).T
                if transformed_df is None:
                    transformed_df = temp_df
                else:
                    transformed_df = pd.concat([transformed_df, temp_df], axis=1)
        return transformed_df

    def fit(self, X, y=None):
        """Check the settings against ``X`` and record its number of columns.

        Returns
        -------
        self

        Raises
        ------
        ValueError, IndexError
            For `Flatten`, once ``X`` is converted: a per-feature look-back
            below 1 (ValueError), a lag below 1 or a list whose largest
            look-back is -1 or less (IndexError).
        """
        current = hasattr(self, "skip_observation")  # objects saved by older versions lack it
        entries_check = None
        if current and isinstance(self, Flatten):
            # only Flatten selects rows per entry; the other transformers use the
            # per-feature list for the window length alone
            def entries_check():
                _check_lookback_entries(self.lookback_win, self.feature_col_index)
        _fit_data(self, X, dtype=None if current else "numeric", window_params=current,
                  after_conversion=entries_check)
        return self

    def o_transform(self, X, y=None):
        """Windows and targets of objects saved before skipped rows and
        look-ahead columns existed (integer look-back only)."""
        self._check_meta_data(_data_shape(X))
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
        self._check_meta_data(_data_shape(X))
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
        _require_lookback(self.lookback_win)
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
        if not _cuts_own_windows(self):
            # the windows of the base transform: an n_transform of a subclass or
            # of the object; the earlier windowing gives two results where three
            # are expected
            _x, _y, _lx = TimeTensorTransformer.transform(self, X)
            return _flat_rows_of_windows(self, _x, _y, _lx)
        self._check_meta_data(_data_shape(X))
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

        lookback, pred_win = _rows(lookback), _rows(self.pred_win)
        first, count = _window.window_positions(
            X.shape[0], lookback, pred_win, _rows(self.skip_observation)
        )
        features = _index_array(self.feature_col_index, "feature_col_index")
        if per_feature:
            _check_lookback_entries(self.lookback_win, self.feature_col_index)
            taps = _window.feature_taps(_rows_of_entries(self.lookback_win), features)
        else:
            taps = _window.block_taps(-lookback, lookback, features)
        _y = _flat_block(_as_float_if_object(_targets(self, X, first, count)), pred_win, n_targets)
        look_ahead = _index_array(self.look_ahead_fcol_index, "look_ahead_fcol_index")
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
