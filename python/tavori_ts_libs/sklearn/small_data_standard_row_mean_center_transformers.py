"""Lag windows of several series side by side, and their centring on each
window's own mean.

`MultiWindowOp` cuts a series matrix into window rows laid out series by
series: with k series and a window of L steps a row holds k blocks of L values,
block i holding series i oldest first (its newest value at position
``i * L + L - 1``).  With targets it gives the training pairs (complete windows
and the ``prediction_horizon`` target rows after each); without, one window per
row of the data.  `RowCenterOp` subtracts from each block of a window row the
block's mean (from the whole row when it has no ``lookback_window``), centres the
targets of each series by the same mean, and adds the means back to predictions.
"""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs._native import window as _window
from tavori_ts_libs.sklearn.small_data_window_transformers import (
    _check_positive_int,
    _series_matrix,
    row_windows,
)


class MultiWindowOp(BaseEstimator):
    """Series-major lag-window rows of a series matrix.

    Parameters
    ----------
    lookback_window : int or None, default=None
        Time steps per window.  None takes, at ``fit``, every row of the data
        that leaves room for one target window (rows less ``prediction_horizon``).
    prediction_horizon : int, default=1
        Time steps of targets per training window.

    Attributes
    ----------
    lookback_window_ : int
        The window length in use.
    n_features_in_ : int
        Series (columns) seen by ``fit``.
    """

    def __init__(self, lookback_window=None, prediction_horizon=1):
        self.lookback_window = lookback_window
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        """Learn the window length and the column count of ``X``; returns the transformer."""
        _check_positive_int(self.lookback_window, "lookback_window", allow_none=True)
        _check_positive_int(self.prediction_horizon, "prediction_horizon")
        X = _series_matrix(X)
        L = self.lookback_window
        if L is None:
            L = X.shape[0] - self.prediction_horizon
            if L < 1:
                raise ValueError(
                    f"X has {X.shape[0]} rows: lookback_window None needs more rows than "
                    f"prediction_horizon ({self.prediction_horizon})"
                )
        self.lookback_window_ = int(L)
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X, y=None):
        """One window row for every row of ``X``: the last ``lookback_window_``
        values of each series up to that row.  Steps before the first row
        repeat the first row, so every window is complete.  ``y`` is ignored."""
        check_is_fitted(self, "lookback_window_")
        X = self._checked(X)
        L = self.lookback_window_
        return row_windows(X, -(L - 1), L, series_major=True, fill="edge")

    def fit_transform(self, X, y=None):
        """Fit, then cut windows.

        Returns
        -------
        (windows, targets)
            With ``y``: the complete windows that have ``prediction_horizon``
            target rows after them, and those target rows of ``y`` (step by
            step, each step holding every column of ``y``).  Without ``y``: the
            windows of ``transform`` and None.
        """
        self.fit(X)
        if y is None:
            return self.transform(X), None
        X = self._checked(X)
        y = _series_matrix(y, "y")
        if y.shape[0] != X.shape[0]:
            raise ValueError(f"y has {y.shape[0]} rows; X has {X.shape[0]}")
        L, H = self.lookback_window_, self.prediction_horizon
        first, count = _window.window_positions(X.shape[0], L, H, 0)
        if count < 1:
            raise ValueError(
                f"X has {X.shape[0]} rows: lookback_window {L} and prediction_horizon {H} "
                f"need at least {L + H}"
            )
        x_cols = np.arange(X.shape[1], dtype=np.int64)
        y_cols = np.arange(y.shape[1], dtype=np.int64)
        windows = _window.gather(X, first, count, *_window.series_taps(-L, L, x_cols))
        targets = _window.gather(y, first, count, *_window.block_taps(0, H, y_cols))
        return windows, targets

    def _checked(self, X):
        X = _series_matrix(X)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(
                f"X has {X.shape[1]} columns; this transformer was fitted on {self.n_features_in_}"
            )
        return X


class RowCenterOp(BaseEstimator):
    """Centring of series-major window rows on each window's own means.

    Parameters
    ----------
    lookback_window : int or None, default=None
        Values per series block of a window row; a row's width must be a
        multiple of it.  None centres each row on its overall mean.
    random_state : int or None, default=None
        Kept for the callers that pass it; the centring draws nothing.

    Attributes
    ----------
    n_features_in_ : int
        Width of the window rows seen by ``fit``.
    row_means_ : ndarray of shape (rows, blocks)
        The block means of the window rows of the last ``fit_transform``, which
        ``inverse_transform`` adds back.
    """

    def __init__(self, lookback_window=None, random_state=None):
        self.lookback_window = lookback_window
        self.random_state = random_state

    def fit(self, X, y=None):
        """Check the block layout of ``X``; returns the transformer."""
        X = _series_matrix(X)
        self._blocks(X)
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X, y=None):
        """``X`` with each block less its mean.  ``y`` is ignored."""
        check_is_fitted(self, "n_features_in_")
        X = _series_matrix(X)
        means = self._means(X)
        return self._centred(X, means)

    def fit_transform(self, X, y=None):
        """Fit, centre ``X`` and ``y``, and keep the means for ``inverse_transform``.

        Returns
        -------
        (centred X, centred y or None)
            Column c of ``y`` is centred by the mean of block ``c mod blocks``
            (targets step by step, each step one column per series).
        """
        self.fit(X)
        X = _series_matrix(X)
        means = self._means(X)
        self.row_means_ = means
        centred_y = None if y is None else self._shift(y, means, -1.0, "y")
        return self._centred(X, means), centred_y

    def inverse_transform(self, y, X=None):
        """Add the block means back to centred predictions ``y``.

        The means are those of the window rows ``X`` when given, otherwise those
        of the last ``fit_transform``; column c of ``y`` takes the mean of block
        ``c mod blocks``.  Returns an array of the shape of ``y``.
        """
        if X is None:
            check_is_fitted(self, "row_means_")
            means = self.row_means_
        else:
            means = self._means(_series_matrix(X))
        return self._shift(y, means, 1.0, "y")

    def _blocks(self, X):
        width = X.shape[1]
        L = self.lookback_window
        _check_positive_int(L, "lookback_window", allow_none=True)
        if L is None:
            return 1
        if width % L:
            raise ValueError(
                f"window rows of width {width} do not split into blocks of lookback_window "
                f"{L} values; the width must be a multiple of lookback_window"
            )
        return width // L

    def _means(self, X):
        blocks = self._blocks(X)
        return X.reshape(X.shape[0], blocks, -1).mean(axis=2)

    @staticmethod
    def _centred(X, means):
        blocks = means.shape[1]
        return (X.reshape(X.shape[0], blocks, -1) - means[:, :, None]).reshape(X.shape)

    @staticmethod
    def _shift(y, means, sign, name):
        values = np.asarray(y, dtype=np.float64)
        column = values.reshape(-1, 1) if values.ndim == 1 else values
        if column.shape[0] != means.shape[0]:
            raise ValueError(f"{name} has {column.shape[0]} rows; the window rows have {means.shape[0]}")
        blocks = means.shape[1]
        if column.shape[1] % blocks:
            raise ValueError(
                f"{name} has {column.shape[1]} columns; it needs one column per series "
                f"({blocks}) for each target step"
            )
        shifted = column + sign * np.tile(means, column.shape[1] // blocks)
        return shifted.reshape(values.shape)
