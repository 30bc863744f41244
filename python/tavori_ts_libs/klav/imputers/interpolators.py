"""Interpolating imputers: `InterpolateImputer` (pandas interpolation with
history rows and one retry), its seven fixed-method subclasses, and
`PreMLImputer`, which picks the interpolator that best restores randomly
blanked known values and cuts series into lag rows and folds them back."""
import warnings
import random
import math
from random import sample  # noqa: F401  (the module's binding; draws use a private generator)
import numbers
import operator
import threading

import pandas as pd
import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.metrics import mean_absolute_error
from sklearn.utils.validation import check_array

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.klav.imputers.base import TSImputer, float_table
from tavori_ts_libs.utils.arguments import is_whole_number
from tavori_ts_libs.utils.messages.messages import Messages

__all__ = [
    "InterpolateImputer",
    "PolynomialImputer",
    "SplineImputer",
    "CubicImputer",
    "QuadraticImputer",
    "AkimaImputer",
    "LinearImputer",
    "BaryCentricImputer",
    "PreMLImputer",
]

# Rows of history an interpolation imputer keeps from fitting.
_HISTORY_ROWS = 5


class _NotATableError(TypeError, ValueError, AttributeError, IndexError):
    """None, a text or a single value where a table was expected.  It is also
    each error that the table operations themselves would raise on such a value
    (a data frame refuses a scalar with ValueError, a number has no ``shape``
    or ``isnull``, a NumPy scalar has no rows to index)."""


class _NotAnArrayError(AttributeError):
    """A list, tuple or other object that has none of the array or data-frame
    operations the imputer works with (its ``shape``, ``isnull``, ...)."""


class _NotAnArrayMarkerError(_NotAnArrayError, TypeError):
    """Such an object that cannot take the cell assignment that marks the
    missing cells either (a tuple, with a marker that is not NaN)."""


# What a frame of another library needs to offer to be filled as a data frame.
_FRAME_OPERATIONS = ("isnull", "interpolate", "ffill", "bfill", "fillna", "replace", "values",
                     "shape", "copy")


def _input_table(X, name="X", kinds=(np.ndarray, pd.DataFrame, pd.Series), missing_values=np.nan,
                 frames=False):
    """``X`` as given when it is an array or pandas object (of ``kinds``) of
    at most two dimensions, or, with ``frames``, any object offering the data
    frame operations.  None, text and single values are refused naming
    ``name``; a list or other object without the array operations is refused
    as the missing operation would refuse it (AttributeError)."""
    if X is None or isinstance(X, (str, bytes, numbers.Number)) or getattr(X, "ndim", None) == 0:
        raise _NotATableError(
            f"{name} must be an array-like or data frame with one row per time step, "
            f"got {type(X).__name__}"
        )
    if frames and not isinstance(X, kinds) and all(hasattr(X, op) for op in _FRAME_OPERATIONS):
        return X
    if not isinstance(X, kinds):
        # The marker is tested before the cells are marked, and marking assigns to X.
        assignable = _is_nan_marker(missing_values) or hasattr(type(X), "__setitem__")
        error = _NotAnArrayError if assignable else _NotAnArrayMarkerError
        names = [{np.ndarray: "a NumPy array", pd.DataFrame: "a pandas data frame",
                  pd.Series: "a pandas series"}[kind] for kind in kinds]
        allowed = ", ".join(names[:-1]) + " or " + names[-1]
        raise error(f"{name} must be {allowed}, got {type(X).__name__}; "
                    f"convert it first, for instance with np.asarray({name})")
    if np.ndim(X) > 2:
        raise ValueError(
            f"{name} must have one or two dimensions (rows, series), got shape {np.shape(X)}"
        )
    return X


def _is_nan_marker(missing_values):
    """Whether the missing-value marker is NaN; a marker the NaN test cannot
    read is refused naming ``missing_values``."""
    try:
        return bool(np.isnan(missing_values))
    except TypeError:
        raise TypeError(
            f"missing_values must be a number (NaN by default) that marks a missing cell, "
            f"got {missing_values!r}"
        ) from None


class _ArgumentKindError(ValueError, TypeError):
    """An argument of a kind the imputers cannot use: a lag order that is no
    integer (windows cannot be counted in it), a ``random_sample_size`` that
    is no number of rows (slicing rows by it raises TypeError), or a
    ``random_state`` the generator cannot be seeded with."""


class _OneSeriesFitError(IndexError):
    """A 1-D series given to ``fit``: its history rows take two axes."""


class InterpolateImputer(TSImputer):
    """InterpolateImputer using Panda's Extension

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
        method (str): method.
        kwargs (dict): Keyword arguments.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=None,
                 method="linear", **kwargs):
        self.enable_fillna = enable_fillna
        self.method = method
        self.kwargs = kwargs
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna)

    def get_params(self, deep=True):
        # The further keywords are parameters too, so that clone keeps them.
        params = super().get_params(deep=deep)
        for key, value in getattr(self, "kwargs", {}).items():
            params.setdefault(key, value)
        return params

    def set_params(self, **params):
        # A further keyword is updated where the interpolation reads it; one
        # that is also a named parameter (``order``) is set on both.
        kwargs = getattr(self, "kwargs", {})
        named = self._get_param_names()
        for key in [k for k in params if k in kwargs]:
            kwargs[key] = params[key]
            if key not in named:
                del params[key]
        return super().set_params(**params)

    def fit(self, X, y=None, **fit_params):
        X = _input_table(X)
        super().fit(X, y, **fit_params)
        if X.shape[0] >= _HISTORY_ROWS:
            values = X.iloc[-_HISTORY_ROWS:].values if isinstance(X, pd.DataFrame) else np.asarray(X)
            if values.ndim == 1:
                raise _OneSeriesFitError(
                    f"fit takes a table of {_HISTORY_ROWS} or more rows as a 2-D array or frame (rows are "
                    "time steps, columns are series), got a 1-D series; pass it as one column, "
                    "X.reshape(-1, 1)")
            # A copy: the caller may change its array after fitting.
            self.X_last_ = np.array(values[-_HISTORY_ROWS:, :], copy=True)
        return self

    def _with_history(self, frame):
        if not hasattr(self, "X_last_"):
            raise NotFittedError(
                f"This {type(self).__name__} needs the history rows of a fit on at least "
                f"{_HISTORY_ROWS} rows before it can fill a table of {frame.shape[0]} rows; "
                "call fit first"
            )
        return pd.DataFrame(np.concatenate((self.X_last_, frame.values), axis=0))

    def transform(self, X):
        """Transform input

        Parameters:
            X(array like): input values.
        """
        if X is None:
            return None
        X = _input_table(X, missing_values=self.missing_values, frames=True)
        if isinstance(X, (np.ndarray, np.generic)):
            values = np.atleast_1d(X)
            if not values.dtype.isnative:  # pandas' fills refuse big-endian data
                values = values.astype(values.dtype.newbyteorder("="))
            X = pd.DataFrame(values, copy=True)
        elif isinstance(X, pd.Series):
            # A series offers the frame operations used below: it is filled as it
            # is and comes back as its one-dimensional values.
            X = X.copy()
        else:
            # A data frame, or an object offering its operations: work on a copy,
            # the caller's frame is never written to.
            X = X.copy()
        if not _is_nan_marker(self.missing_values):
            X[X == self.missing_values] = np.nan
        if not X.isnull().values.any():
            return X.values

        is_appended = False
        if X.shape[0] < _HISTORY_ROWS:
            X = self._with_history(X)
            is_appended = True

        retry_cnt = 1
        while retry_cnt >= 0:
            try:
                X = X.interpolate(method=self.method, **self.kwargs)
                retry_cnt = -1
            except ValueError:
                if retry_cnt == 1:
                    warnings.warn(
                        "Error in " + type(self).__name__ + " imputation. May be, there are "
                        "not enough true values to compute imputed values. Adding history data"
                    )
                    if not is_appended:
                        X = self._with_history(X)
                    retry_cnt = 0
                    is_appended = True
                else:
                    raise Exception(
                        "Error in " + type(self).__name__ + " imputation. Please check data!"
                    )

        if self.enable_fillna:
            X = X.ffill()
            X = X.bfill()
            X = X.fillna(value=0.0)
            X.replace([np.inf, -np.inf], 0, inplace=True)

        values = X.values
        if is_appended:
            return values[_HISTORY_ROWS:, :]
        return values


class PolynomialImputer(InterpolateImputer):
    """PolynomialImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
        order (int): order.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="polynomial", order=self.order)


class SplineImputer(InterpolateImputer):
    """SplineImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
        order (int): order.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="spline", order=self.order)


class CubicImputer(InterpolateImputer):
    """CubicImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="cubic")


class QuadraticImputer(InterpolateImputer):
    """QuadraticImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="quadratic")


class AkimaImputer(InterpolateImputer):
    """AkimaImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="akima")


class LinearImputer(InterpolateImputer):
    """LinearImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="linear")


class BaryCentricImputer(InterpolateImputer):
    """BaryCentricImputer imputer.

    Parameters:
        time_column (int): time column.
        missing_values (obj): missing value to be imputed.
        enable_fillna (boolean): fill na after interpolation if any.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        super().__init__(time_column=time_column, missing_values=missing_values,
                         enable_fillna=enable_fillna, method="barycentric")


# The candidates of the best-interpolator imputer: (class, order or None).
_CANDIDATES = (
    (PolynomialImputer, 1),
    (PolynomialImputer, 2),
    (PolynomialImputer, 3),
    (PolynomialImputer, 5),
    (SplineImputer, 3),
    (SplineImputer, 4),
    (SplineImputer, 5),
    (CubicImputer, None),
    (LinearImputer, None),
    (AkimaImputer, None),
    (QuadraticImputer, None),
)

# Share of the known cells that the selection blanks.
_BLANK_SHARE = 0.1


class _SampleSizeOverflowError(ValueError, OverflowError):
    """An infinite ``random_sample_size`` fraction (its row count overflows)."""


def _sample_rows(random_sample_size, n_rows):
    """How many of the last rows the scoring uses (all of them for None); a
    bool counts as the number 0 or 1."""
    if random_sample_size is None:
        return n_rows
    if not isinstance(random_sample_size, (int, float, np.integer, np.floating, np.bool_)):
        raise _ArgumentKindError(
            "random_sample_size must be None, a positive number of rows or a positive "
            f"fraction of the rows, got {random_sample_size!r}"
        )
    if isinstance(random_sample_size, (float, np.floating)):
        if math.isinf(random_sample_size):
            raise _SampleSizeOverflowError(
                f"random_sample_size must be a positive fraction, got {random_sample_size!r}"
            )
        if math.isnan(random_sample_size):  # its row count cannot be rounded up
            raise ValueError(
                f"random_sample_size must be a positive fraction, got {random_sample_size!r}"
            )
        return max(min(math.ceil(float(random_sample_size) * n_rows), n_rows), 0)
    # 0 or fewer rows leave nothing to score on: every candidate fails and the
    # first one fills the data (with the warning that says so).
    return max(min(int(random_sample_size), n_rows), 0)


def _generator(random_state):
    """A private generator seeded like the module-level one would be."""
    if isinstance(random_state, np.integer):
        random_state = operator.index(random_state)
    try:
        return random.Random(random_state)
    except TypeError:
        raise _ArgumentKindError(
            f"random_state must be None, an integer or a text, got {random_state!r}"
        ) from None


def _fold_sums(X, d, n_steps, n_rows, skip_nan):
    """Sums and counts of the copies of every time step in a lag matrix whose
    rows hold ``n_steps`` steps of ``d`` columns: one vectorised pass per step
    offset, so the work is rows x offsets.  The copies are added latest window
    first, or, when NaN copies are skipped, earliest window first (the order
    of a NaN-ignoring mean over the windows), so the sums round alike."""
    total = np.zeros((n_rows, d), dtype=np.float64)
    count = np.zeros((n_rows, d), dtype=np.float64)
    m = X.shape[0]
    # A copy at offset t of window w is time step w + t: ascending offsets
    # visit a time step's windows from the latest down.
    for t in (range(n_steps - 1, -1, -1) if skip_nan else range(n_steps)):
        block = np.asarray(X[:, t * d:(t + 1) * d], dtype=np.float64)
        if skip_nan:
            known = ~np.isnan(block)
            total[t:t + m] += np.where(known, block, 0.0)
            count[t:t + m] += known
        else:
            total[t:t + m] += block
            count[t:t + m] += 1.0
    return total, count


class PreMLImputer(TSImputer):
    """Curve Imputer: fills a series with the interpolation imputer that best
    restores a random tenth of its known values.

    Parameters
    ----------
    time_column : int, default -1
        Position of the time column; handed to every candidate, which does
        not read it (see `TSImputer`).
    missing_values : object, default NaN
        The value that marks a missing cell.
    random_state : int or None, default 0
        Seed of the random blanking, taken afresh at every ``transform``.
    random_sample_size : int, float or None, default None
        How many of the last rows the scoring uses: None for all rows, an
        integer for that many rows, a float for that fraction of the rows.
        A size of 0 or below samples no rows: every candidate then fails and
        the first one fills the data, with a RuntimeWarning that says so.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, random_state=0,
                 random_sample_size=None):
        self.random_state = random_state
        self.random_sample_size = random_sample_size
        super().__init__(time_column=time_column, missing_values=missing_values)

    def _prepare_options(self):
        options = []
        for cls, order in _CANDIDATES:
            params = {"time_column": self.time_column, "missing_values": self.missing_values}
            if order is not None:
                params["order"] = order
            options.append(cls(**params))
        return options

    def fit(self, X, y=None, **fit_params):
        if fit_params.get("skip_fit"):
            return self
        self.default_options = self._prepare_options()
        return self

    # Guards the creation of each imputer's own transform lock.
    _LOCK_GUARD = threading.Lock()

    def _transform_lock(self):
        """The lock that one ``transform`` at a time holds: the candidates are
        refitted in place and the scores and choice stored on the imputer, so
        calls from several threads take turns."""
        lock = self.__dict__.get("_lock")
        if lock is None:
            with PreMLImputer._LOCK_GUARD:
                lock = self.__dict__.setdefault("_lock", threading.RLock())
        return lock

    def __getstate__(self):
        state = super().__getstate__()
        state.pop("_lock", None)
        return state

    def _score(self, imputer, X_original, X_imputed):
        """Mean absolute error of ``imputer``'s fill of ``X_imputed`` against
        ``X_original``, per column over the cells known in ``X_original`` and
        averaged over the columns with equal weight: the blanked cells against
        their true values and the kept ones against their own.  Cells missing
        in ``X_original`` have no value to compare with and are left out, and
        so is a column without known cells (0 when there is no known cell); a
        cell the candidate leaves empty counts as 0.  NaN when the candidate
        fails or the table has no cell.
        Neither array is written to, so every candidate meets the same
        reference."""
        try:
            filled = np.asarray(imputer.fit_transform(X_imputed), dtype=np.float64)
            original = np.asarray(X_original, dtype=np.float64)
            if filled.shape != original.shape or original.size == 0:
                return np.nan  # no cell to measure the error on (no rows sampled) fails as well
            known = ~np.isnan(original)
            if not known.any():
                return 0.0
            guesses = np.nan_to_num(filled[known], nan=0.0, posinf=np.inf, neginf=-np.inf)
            # each known cell weighs 1 / (known cells of its column): the
            # weighted mean is the mean over those columns of their own errors
            columns = np.nonzero(known.reshape(original.shape[0], -1))[1]
            weights = 1.0 / np.bincount(columns)[columns]
            return float(mean_absolute_error(original[known], guesses, sample_weight=weights))
        except Exception:  # a failing candidate is scored NaN and skipped
            return np.nan

    def get_best_imputer(self):
        if getattr(self, "selected_options", None) is None:
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0059E"))
        k = self.selected_options[0]
        return self.default_options[k], self.options_score[k]

    def transform(self, X):
        if X is None:
            return None
        _is_nan_marker(self.missing_values)
        X = _input_table(X, kinds=(np.ndarray, pd.DataFrame), missing_values=self.missing_values)

        with self._transform_lock():
            return self._choose_and_fill(X)

    def _choose_and_fill(self, X):
        if not hasattr(self, "default_options"):
            self.default_options = self._prepare_options()
        rng = _generator(self.random_state)
        # A float64 copy, made once the candidates and the generator are ready:
        # the caller's array is never written to.  A frame is read through its
        # array, where pandas' own missing marker (pd.NA) is no number: the
        # float conversion refuses it.
        if isinstance(X, pd.DataFrame):
            X = X.to_numpy()
        X = float_table(X, self.missing_values)

        n_rows = _sample_rows(self.random_sample_size, X.shape[0])
        inputDB = X[X.shape[0] - n_rows:].copy()

        known = np.flatnonzero(~np.isnan(inputDB.ravel()))
        n_blank = math.ceil(_BLANK_SHARE * len(known))
        drawn = known[np.asarray(rng.sample(range(len(known)), n_blank), dtype=np.int64)]
        p_data = inputDB.copy()
        p_data.ravel()[drawn] = np.nan

        self.options_score = []
        for option in self.default_options:
            self.options_score.append(self._score(option, inputDB, p_data))

        scores = np.asarray(self.options_score, dtype=np.float64)
        if np.isnan(scores).all():
            warnings.warn(
                f"Every candidate imputer of {type(self).__name__} failed on the blanked "
                "values; the first candidate fills the data", RuntimeWarning
            )
            self.selected_options = [0]
        else:
            self.selected_options = np.where(scores == np.nanmin(scores))[0]

        return self.default_options[self.selected_options[0]].fit_transform(X)

    def get_performance_score(self):
        if not hasattr(self, "default_options"):
            raise Exception(Messages.get_message(message_id="TAVORITSLIBS0063E"))
        scores = getattr(self, "options_score", [])
        return list(zip(self.default_options, scores))

    def get_X(self, X, order, is_imputed=False):
        """Cut a series into a lag matrix.

        Parameters
        ----------
        X : array-like of shape (n, d)
            The series, oldest row first.
        order : int
            Rows per window.
        is_imputed : bool, default False
            When true, fill the series first with the candidate chosen by the
            last ``transform``.

        Returns
        -------
        ndarray of shape (n - order + 1, order * d)
            Row w holds rows w .. w + order - 1 of the series, row after row;
            an empty one-dimensional array when ``order`` exceeds n.
        """
        X = check_array(X, accept_sparse=True, force_all_finite="allow-nan")
        if hasattr(X, "toarray"):
            X = X.toarray()
        # The shape of the series is kept even when the order is then refused.
        self.original_shape = X.shape
        if is_imputed:
            X = self.default_options[self.selected_options[0]].fit_transform(X)
        if isinstance(order, (bool, np.bool_)):
            order = int(order)  # a bool counts as the number 0 or 1
        if not is_whole_number(order):
            raise _ArgumentKindError(f"order must be a positive integer, got {order!r}")
        if order < 1:
            raise ValueError(f"order must be a positive integer, got {order!r}")
        n, d = X.shape
        if order > n:
            return np.array([])
        X = np.asarray(X)
        offsets, columns = _window.block_taps(0, int(order), np.arange(d, dtype=np.int64))
        if X.dtype.hasobject:
            rows = np.arange(n - order + 1)[:, None] + offsets[None, :]
            return X[rows, columns[None, :]]
        return _window.gather(X, 0, n - order + 1, offsets, columns)

    def _n_columns(self):
        shape = self.original_shape
        return shape[1] if len(shape) >= 2 else 1

    def get_TS_old(self, X, order=None):
        """Fold a lag matrix back into a series, averaging the copies of each
        value that are not NaN; the row count follows from the matrix."""
        d = self._n_columns()
        m, width = X.shape
        if width % d:
            raise ValueError(
                f"the lag matrix has {width} columns, not a multiple of the {d} series columns"
            )
        n_steps = width // d
        total, count = _fold_sums(X, d, n_steps, m + n_steps - 1, skip_nan=True)
        if (count == 0).any():
            warnings.warn("Mean of empty slice", RuntimeWarning)
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.where(count > 0, total / np.maximum(count, 1.0), np.nan)

    def get_TS(self, X, order=None):
        """Fold a lag matrix made by ``get_X`` back into a series of the stored
        shape; each value is the mean of its copies (NaN if any copy is NaN)."""
        n = self.original_shape[0]
        d = self._n_columns()
        n_steps = X.shape[1] // d
        L = n - n_steps + 1
        if n_steps < 1 or L < 1:
            raise ValueError(
                f"a lag matrix of width {X.shape[1]} does not fit a series of {n} rows "
                f"and {d} columns"
            )
        if X.shape[0] < L:
            raise IndexError(
                f"the lag matrix has {X.shape[0]} rows; a series of {n} rows with windows of "
                f"{n_steps} rows needs {L}"
            )
        total, count = _fold_sums(X[:L, :n_steps * d], d, n_steps, n, skip_nan=False)
        return total / count
