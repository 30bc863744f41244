"""`BoundedPointDetector`: point anomalies outside the engine's forecast bounds.

One engine forecasting model per target column (built by the engine anomaly
toolbox ``PelMoraADUtils``) learns the training series.  Each later
observation is held against the model's one-step bound: the forecast plus
or minus z times the model's error spread (the square root of its error
variance), z the normal quantile of ``confidence_interval``.  Its score is
its distance from the forecast in error spreads
(``PelMoraADUtils.compute_score_from_interval``); outside the bound it is an
anomaly.  The observation then goes into the model, so that the detector
follows the series: ``predict`` takes its rows as the observations that
come next, in time order.
"""
import datetime
from collections import deque
from types import SimpleNamespace

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator

from tavori_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from tavori_ts_libs.anomaly_detection.estimators.utils.pm_ad_utils import EXOGENOUS_MODELS, PelMoraADUtils
from tavori_ts_libs.pelmora._engine_models import ENGINE_SETTINGS
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["BoundedPointDetector"]

ALGORITHMS = ("hw", "arima", "bats", "autoforecaster") + tuple(sorted(EXOGENOUS_MODELS))
RUN_MODES = ("test", "integration")


def _columns(value, name):
    """-1 or a list of column indices."""
    if is_whole_number(value) and value == -1:
        return -1
    if isinstance(value, (list, tuple, np.ndarray)) and all(
            is_whole_number(c) and c >= 0 for c in value):
        return [int(c) for c in value]
    raise ValueError(f"{name} must be -1 or a list of column indices (integers of at least 0), not {value!r}")


class BoundedPointDetector(BaseEstimator):
    """Point anomaly detector on the bounds of engine forecasting models.

    Parameters
    ----------
    confidence_interval : float, default=0.95
        Level of the bounds, strictly between 0 and 1.
    algorithm : str, default="hw"
        Engine model: "hw", "arima", "bats", "autoforecaster" or one of the
        ARIMAX family ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar",
        "arimax_dmlr"), which reads the feature columns as exogenous inputs.
    algorithm_type : {"additive", "multiplicative", None}, default="additive"
        Holt-Winters variant; None is additive.
    ts_icol_loc : -1 or list of int, default=-1
        ``[c]``: column c holds the time stamps (whole numbers, moments, or
        texts "YYYY-mm-dd HH:MM:SS" read as UTC), increasing; -1: none, rows
        are equally spaced steps.
    log_transform : bool or None, default=False
        Model the logarithm of the values (which must then be positive).
    lookback_win : int, default=1
        A point's score is the mean score of the last ``lookback_win`` points
        of its column, itself included.
    target_column_indices : -1 or list of int, default=-1
        Columns to watch; -1 watches every column but the time stamps.
    feature_column_indices : -1 or list of int, default=-1
        Exogenous columns of the ARIMAX family; -1 takes every column that is
        neither a target nor the time stamps.
    error_history_length, use_full_error_history, error_horizon_length
        Engine model settings (Holt-Winters and ARIMA error history).
    max_anomaly_count : int, default=-1
        After this many anomalies in a row in one column the detector takes
        the series to have moved: the next point outside the bounds is
        labelled normal (and goes into the model as a normal point) and the
        count starts again; -1 never.
    update_with_anomaly : bool, default=True
        Whether anomalous values go into the models; otherwise the models
        step over them as over missing values (and training values that
        ``y`` labels -1 are replaced by the mean of the others).
    run_mode : {"test", "integration"}, default=RUNMODE_TEST
        Kept for the callers; both modes detect alike.
    **kwargs
        Further engine model settings (for example "samples_per_season").

    Attributes
    ----------
    models_ : list
        One engine model per target column.
    target_columns_ : list of int
        The watched columns.
    """

    def __init__(self, confidence_interval=0.95, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1,
                 log_transform=False, lookback_win=1, target_column_indices=-1, feature_column_indices=-1,
                 error_history_length=2, use_full_error_history=False, error_horizon_length=2,
                 max_anomaly_count=-1, update_with_anomaly=True, run_mode=RUNMODE_TEST, **kwargs):
        self.confidence_interval = confidence_interval
        self.algorithm = algorithm
        self.algorithm_type = algorithm_type
        self.ts_icol_loc = ts_icol_loc
        self.log_transform = log_transform
        self.lookback_win = lookback_win
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.error_history_length = error_history_length
        self.use_full_error_history = use_full_error_history
        self.error_horizon_length = error_horizon_length
        self.max_anomaly_count = max_anomaly_count
        self.update_with_anomaly = update_with_anomaly
        self.run_mode = run_mode
        self.engine_settings = dict(kwargs)

    def get_params(self, deep=True):
        """The fourteen settings and the further engine settings, by name."""
        params = super().get_params(deep=deep)
        params.update(self.engine_settings)
        return params

    def set_params(self, **params):
        """Set settings by name; names outside the fourteen become engine settings. Returns the detector.

        Raises
        ------
        ValueError
            For a key that names no setting: neither one of the fourteen, nor an engine
            setting the engine factories take, nor one given before; nothing is changed.
        """
        own = set(self._get_param_names())
        unknown = [key for key in params
                   if key not in own and key not in self.engine_settings and key not in ENGINE_SETTINGS]
        if unknown:
            raise ValueError(
                f"Invalid parameter{'s' if len(unknown) > 1 else ''} {', '.join(map(repr, unknown))} for "
                f"estimator {type(self).__name__}. Valid parameters are: "
                f"{sorted(own | set(self.engine_settings) | ENGINE_SETTINGS)!r}.")
        self.engine_settings.update({k: v for k, v in params.items() if k not in own})
        return super().set_params(**{k: v for k, v in params.items() if k in own})

    # ----------------------------------------------------------------- checks

    def _check_settings(self):
        if not (isinstance(self.confidence_interval, (float, int)) and 0 < self.confidence_interval < 1):
            raise ValueError(f"confidence_interval must lie strictly between 0 and 1, not {self.confidence_interval!r}")
        if self.algorithm not in ALGORITHMS:
            raise ValueError(f"algorithm must be one of {', '.join(map(repr, ALGORITHMS))}, not {self.algorithm!r}")
        if self.algorithm_type not in ("additive", "multiplicative", None):
            raise ValueError(f"algorithm_type must be 'additive', 'multiplicative' or None, "
                             f"not {self.algorithm_type!r}")
        if self.ts_icol_loc != -1 and not (isinstance(self.ts_icol_loc, (list, tuple)) and len(self.ts_icol_loc) == 1
                                           and is_whole_number(self.ts_icol_loc[0]) and self.ts_icol_loc[0] >= 0):
            raise ValueError(f"ts_icol_loc must be -1 or a list of one column index, such as [0], "
                             f"not {self.ts_icol_loc!r}")
        if not is_whole_number(self.lookback_win) or self.lookback_win < 1:
            raise ValueError(f"lookback_win must be an integer of at least 1, not {self.lookback_win!r}")
        if not is_whole_number(self.max_anomaly_count) or self.max_anomaly_count < -1:
            raise ValueError(f"max_anomaly_count must be -1 or a count of at least 0, not {self.max_anomaly_count!r}")
        if self.run_mode not in RUN_MODES:
            raise ValueError(f"run_mode must be 'test' or 'integration', not {self.run_mode!r}")
        if self.use_full_error_history and self.algorithm not in ("hw", "arima"):
            raise ValueError("use_full_error_history can only be specified for arima or hw algorithms")

    def _matrix(self, X):
        if X is None:
            raise ValueError("X must be a table of observations (rows in time order), not None")
        to_numpy = getattr(X, "to_numpy", None)
        X = np.asarray(to_numpy() if callable(to_numpy) else X)
        if X.ndim == 1:
            X = X.reshape(-1, 1)
        if X.ndim != 2 or X.shape[0] == 0:
            raise ValueError(f"X must be a non-empty two-dimensional table, not of shape {X.shape}")
        if hasattr(self, "n_features_in_") and X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} columns; the detector was fitted on {self.n_features_in_}")
        return X

    def _ts_col(self):
        return -1 if self.ts_icol_loc == -1 else int(self.ts_icol_loc[0])

    def _times(self, X, start):
        """Integer engine times of the rows of ``X``; ``start`` is the first for rows without stamps."""
        ts_col = self._ts_col()
        if ts_col == -1:
            return np.arange(start, start + X.shape[0], dtype=np.int64)
        if ts_col >= X.shape[1]:
            raise ValueError(f"ts_icol_loc [{ts_col}] is outside X's {X.shape[1]} columns")
        stamps = X[:, ts_col]
        if stamps.dtype.kind in "iub":
            return stamps.astype(np.int64)
        if stamps.dtype.kind == "f":
            if not np.isfinite(stamps).all():
                raise ValueError(f"the time stamps in column {ts_col} (ts_icol_loc) must be finite numbers")
            if (stamps != np.round(stamps)).any():
                raise ValueError(f"the time stamps in column {ts_col} (ts_icol_loc) must be whole numbers "
                                 "(seconds, or steps)")
            return stamps.astype(np.int64)
        if stamps.dtype.kind == "M" or all(isinstance(v, (datetime.datetime, np.datetime64)) for v in stamps):
            # moments: whole seconds since the epoch, UTC unless they carry a zone
            moments = pd.DatetimeIndex(pd.to_datetime(stamps, utc=True))
            if moments.hasnans:
                raise ValueError(f"the time stamps in column {ts_col} (ts_icol_loc) must not be missing")
            return moments.asi8 // 10**9
        try:
            return PelMoraADUtils.get_vectorize_unixts()(stamps)
        except TypeError:
            raise TypeError(f"the time stamps in column {ts_col} (ts_icol_loc) must be whole numbers, moments "
                            "or texts 'YYYY-mm-dd HH:MM:SS'") from None

    def _values(self, X, times):
        """X as floats, the time stamps' column holding the engine times, targets log-transformed when asked."""
        ts_col = self._ts_col()
        keep = [c for c in range(X.shape[1]) if c != ts_col]
        values = np.zeros(X.shape, dtype=float)
        try:
            values[:, keep] = X[:, keep].astype(float)
        except (TypeError, ValueError):
            raise ValueError("X must hold numbers outside its time-stamp column") from None
        if ts_col != -1:
            values[:, ts_col] = times
        if self.log_transform:
            block = values[:, self.target_columns_]
            if np.any(block[np.isfinite(block)] <= 0):
                raise ValueError("log_transform needs positive values in the target columns")
            with np.errstate(invalid="ignore"):
                values[:, self.target_columns_] = np.log(block)
        return values

    def _select_columns(self, n_columns):
        ts_col = self._ts_col()
        targets = _columns(self.target_column_indices, "target_column_indices")
        features = _columns(self.feature_column_indices, "feature_column_indices")
        if targets == -1:
            targets = [c for c in range(n_columns) if c != ts_col]
        if features == -1:
            features = [c for c in range(n_columns) if c != ts_col and c not in targets]
        for name, cols in (("target_column_indices", targets), ("feature_column_indices", features)):
            if any(c >= n_columns for c in cols):
                raise ValueError(f"{name} {cols} lies outside X's {n_columns} columns")
        if not targets:
            raise ValueError("X has no column to watch besides its time stamps")
        return sorted(targets), [c for c in features if c not in targets]

    @property
    def _exogenous(self):
        return self.algorithm in EXOGENOUS_MODELS

    def _update(self, model, times, values, rows):
        if self._exogenous:
            model.update_model(np.asarray(values, dtype=float), np.asarray(rows, dtype=float).reshape(len(values), -1))
        else:
            model.update_model(np.asarray(times, dtype=np.int64), np.asarray(values, dtype=float))

    # -------------------------------------------------------------- training

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        """Train one engine model per target column on ``X``; returns the detector.

        Parameters
        ----------
        X : array-like of shape (rows, columns)
            Observations in time order.
        y : array-like, optional
            Known anomaly labels of the rows (-1 anomaly), one per row or laid
            out like ``X``; with ``update_with_anomaly`` False labelled values
            are replaced by the mean of the others.
        _reset_model : bool, default=True
            True builds new models; False, on a fitted detector, carries on
            training its models with ``X`` (whose times must follow the last).

        Raises
        ------
        TypeError
            For any further keyword.
        ValueError
            For settings out of range and data that cannot be read.
        """
        if fit_params:
            raise TypeError(f"fit got unexpected keyword argument(s) {', '.join(map(repr, fit_params))}")
        self._check_settings()
        if not _reset_model and hasattr(self, "models_"):
            X = self._matrix(X)
            times = self._times(X, self.last_time_ + 1)
            values = self._values(X, times)
            for col, model in zip(self.target_columns_, self.models_):
                self._update(model, times, values[:, col], values[:, self.feature_columns_])
            self.last_time_ = int(times[-1])
            return self
        for name in ("n_features_in_", "models_"):
            self.__dict__.pop(name, None)
        X = self._matrix(X)
        self.target_columns_, self.feature_columns_ = self._select_columns(X.shape[1])
        times = self._times(X, 0)
        values = self._values(X, times)
        labels = None
        if y is not None:
            labels = np.asarray(y)
            if labels.ndim == 1:
                labels = np.repeat(labels.reshape(-1, 1), X.shape[1], axis=1)
            if labels.shape != X.shape:
                raise ValueError(f"y must hold one label per row or be laid out like X {X.shape}, "
                                 f"not of shape {labels.shape}")
        caller = SimpleNamespace(
            target_column_indices=self.target_columns_, update_with_anomaly=self.update_with_anomaly,
            anomalies_replaced=False, _timestamps=times, algorithm=self.algorithm, model=[], scalers=[],
            model_name=self.algorithm, _totalsamples=X.shape[0],
            algorithm_type=self.algorithm_type or "additive",
            all_args={**self.engine_settings, "algorithm": self.algorithm,
                      "algorithm_type": self.algorithm_type or "additive",
                      "error_history_length": self.error_history_length,
                      "use_full_error_history": self.use_full_error_history,
                      "error_horizon_length": self.error_horizon_length})
        series = []
        PelMoraADUtils.generate_ad_models(caller, values, self._ts_col(), series, labels)
        for vals, model in zip(series, caller.model):
            self._update(model, times, vals, values[:, self.feature_columns_])
        self.models_ = caller.model
        self.anomalies_replaced_ = caller.anomalies_replaced
        self.last_time_ = int(times[-1])
        self.n_features_in_ = X.shape[1]
        return self

    # ------------------------------------------------------------- detection

    def _stream(self, X):
        """(scores, labels) of the rows of ``X``, each row going into the models after it is scored."""
        if not hasattr(self, "models_"):
            raise ValueError("BoundedPointDetector must be fitted before it scores data")
        X = self._matrix(X)
        times = self._times(X, self.last_time_ + 1)
        values = self._values(X, times)
        z = PelMoraADUtils.compute_PI_multiplier(self.confidence_interval)
        n, k = X.shape[0], len(self.models_)
        scores, labels = np.full((n, k), np.nan), np.zeros((n, k), dtype=int)
        for j, (col, model) in enumerate(zip(self.target_columns_, self.models_)):
            recent, run = deque(maxlen=int(self.lookback_win)), 0
            for i in range(n):
                value, row = values[i, col], values[i, self.feature_columns_]
                if self._exogenous:
                    centre = model.forecast_ahead(1, row if row.size else None)
                else:
                    centre = model.forecast_at(int(times[i]))
                half = z * np.sqrt(model.error_variance)
                bound = [centre - half, centre + half]
                if np.all(np.isfinite(bound)):
                    score = PelMoraADUtils.compute_score_from_interval(bound, value, self.confidence_interval)
                else:
                    # No forecast or spread yet (an uninitialised model): the
                    # point is unknown, where the toolbox would score it 0, normal.
                    score = np.nan
                if np.isinf(value) and np.isfinite(score):
                    score = np.inf  # infinitely far from any forecast
                recent.append(score)
                known = [s for s in recent if not np.isnan(s)]
                if not np.isnan(value) and known:
                    scores[i, j] = np.mean(known)
                    outside = scores[i, j] > z
                    run = run + 1 if outside else 0
                    if outside and 0 <= self.max_anomaly_count < run:
                        outside, run = False, 0
                    labels[i, j] = PelMoraADUtils.get_anomaly_label(outside)
                kept = value
                if np.isinf(value) or (labels[i, j] == PelMoraADUtils.ANOMALY and not self.update_with_anomaly):
                    kept = np.nan  # the model steps over it: no error recorded, its time passes
                self._update(model, times[i:i + 1], [kept], row.reshape(1, -1))
        self.last_time_ = int(times[-1])
        return scores, labels

    def predict(self, X):
        """Labels of the rows of ``X`` per target column: -1 anomaly, 1 normal, 0 unknown.

        A point is unknown while its model is not yet initialised or when its
        value is missing.  The rows are the observations that follow those
        seen so far; they go into the models.

        Returns
        -------
        ndarray of int, shape (rows, target columns)
        """
        return self._stream(X)[1]

    def anomaly_score(self, X):
        """Scores of the rows of ``X`` per target column: distance from the forecast in error spreads.

        NaN where ``predict`` gives 0; an infinite value scores infinity (an
        anomaly, which never goes into the models).  Like ``predict``, takes
        the rows into the models.

        Returns
        -------
        ndarray of float, shape (rows, target columns)
        """
        return self._stream(X)[0]
