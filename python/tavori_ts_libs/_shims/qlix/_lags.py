"""Lag rows shared by the toolkit's forecasters."""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from tavori_ts_libs.utils.arguments import is_whole_number


class LagForecaster(BaseEstimator):
    """Base of forecasters that predict the next values of the feature columns
    from the last ``lookback_window`` rows of them.

    ``fit(X)`` learns from every window of the series matrix ``X``;
    ``predict(X)`` forecasts the ``prediction_horizon`` rows that follow
    ``X`` (recursively, one step at a time), shape (horizon, features).
    """

    def _columns(self, X):
        X = check_array(X, dtype=np.float64, ensure_2d=False)
        if X.ndim == 1:
            X = X.reshape(-1, 1)
        if self.feature_columns is None:
            columns = list(range(X.shape[1]))
        else:
            columns = list(np.atleast_1d(self.feature_columns))
            if not all(is_whole_number(c) for c in columns):
                raise ValueError(f"feature_columns must be None or column indexes (integers), "
                                 f"got {self.feature_columns!r}")
            columns = [int(c) for c in columns]
        bad = [c for c in columns if not -X.shape[1] <= c < X.shape[1]]
        if bad:
            raise ValueError(f"feature_columns {bad} are not columns of X ({X.shape[1]} columns)")
        return X[:, columns]

    def _check_settings(self):
        for name in ("lookback_window", "prediction_horizon"):
            value = getattr(self, name)
            if not is_whole_number(value) or value < 1:
                raise ValueError(f"{name} must be an integer of at least 1, got {value!r}")

    def _windows(self, S):
        L = self.lookback_window
        if len(S) <= L:
            raise ValueError(f"X needs more than lookback_window={L} rows, got {len(S)}")
        count = len(S) - L
        # row i holds S[i], ..., S[i + L - 1] side by side: one slice per lag, not one per row
        rows = np.hstack([S[k:k + count] for k in range(L)])
        return rows, S[L:]

    def fit(self, X, y=None):
        """Learn from every window of ``X``; ``y`` is ignored.  Returns self."""
        self._check_settings()
        S = self._columns(X)
        self._fit_windows(*self._windows(S), S)
        self.n_features_ = S.shape[1]
        return self

    def predict(self, X):
        """Forecast the ``prediction_horizon`` rows after the end of ``X``."""
        check_is_fitted(self, "n_features_")
        S = self._columns(X)
        if S.shape[1] != self.n_features_:
            raise ValueError(f"X has {S.shape[1]} feature column(s), but the model was fitted "
                             f"on {self.n_features_}")
        L = self.lookback_window
        if len(S) < L:
            raise ValueError(f"X needs at least lookback_window={L} rows, got {len(S)}")
        history = list(S[-L:])
        out = []
        for _ in range(self.prediction_horizon):
            step = self._predict_window(np.asarray(history[-L:]))
            out.append(step)
            history.append(step)
        return np.asarray(out)
