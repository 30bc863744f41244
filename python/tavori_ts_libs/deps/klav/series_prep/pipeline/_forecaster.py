"""The windowed forecasting pipeline `Forecaster`.

A `Forecaster` is configured with ``steps`` and window settings and, when
fitted, builds and trains a windowed forecasting estimator
(`KLAVTimeSeriesEstimator`) from them:

- a single step that is itself a windowed forecaster (for example a
  `FlatWindowEnsembler`) is copied and given the settings that were set here;
- otherwise the steps are lag-window or other (X, y) transformers followed by a
  regressor; the window settings are pushed into every step that takes them,
  and a `Flatten` step built from them comes before the regressor when no
  step cuts windows.

Besides forecasts after the end of a series it predicts at every window of a
series, as the forecast detectors need (`predict` with the prediction types
"training" and "sliding").
"""
import numpy as np
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    _check_series,
    _error,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten
from tavori_ts_libs.utils.score import Score

__all__ = ["Forecaster"]

# Look-back of a pipeline whose settings and steps give none.
DEFAULT_LOOKBACK = 5

PREDICT_TRAINING = "training"
PREDICT_SLIDING = "sliding"

# Settings of a window step and the pipeline setting each one takes.
_WINDOW_STEP_SETTINGS = (("feature_col_index", "feature_columns"),
                         ("target_col_index", "target_columns"),
                         ("lookback_win", "lookback_win"),
                         ("pred_win", "pred_win"))


def _check_steps(steps):
    """Refuse ``steps`` that are not a non-empty list of (name, object) pairs."""
    if (not isinstance(steps, (list, tuple)) or not steps
            or not all(isinstance(s, (list, tuple)) and len(s) == 2
                       and isinstance(s[0], str) for s in steps)):
        raise ValueError("steps must be a non-empty list of (name, estimator) pairs: "
                         "transformer steps then a regressor, or a single windowed "
                         f"forecaster; got {steps!r}")


def _param_names(step):
    get_params = getattr(step, "get_params", None)
    return set(get_params(deep=False)) if callable(get_params) else set()


class Forecaster(BaseEstimator):
    """Windowed forecasting pipeline.

    Parameters
    ----------
    steps : list of (str, object)
        Either one windowed forecaster (a `KLAVTimeSeriesEstimator` such as
        `FlatWindowEnsembler`), or (X, y) transformer steps followed by a
        regressor.  The steps given are never fitted themselves: fitting
        works on copies.
    feature_columns : list of int or None, default=None
        Input columns.  None: those of a forecaster step, else the target
        columns.
    target_columns : list of int or None, default=None
        Columns to forecast.  None: those of a forecaster step, else every
        column but the time column.
    lookback_win : int, list or None, default=None
        Look-back window.  None: that of a forecaster or window step, else 5.
    pred_win : int, default=1
        Steps forecast at once.
    time_column : int or None, default=None
        Index of the time column; None or -1 for none.
    store_lookback_history : bool, default=False
        Keep the last look-back rows of the training series, so that a
        sliding prediction forecasts from the first row of its input.

    Attributes
    ----------
    model_ : KLAVTimeSeriesEstimator
        The fitted forecasting estimator.
    target_columns_, feature_columns_, lookback_win_ : the settings in use.
    n_features_in_ : int
        Columns of the training series.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None,
                 pred_win=1, time_column=None, store_lookback_history=False):
        self.steps = steps
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.store_lookback_history = store_lookback_history

    # ------------------------------------------------------------------
    # Building the forecasting estimator
    # ------------------------------------------------------------------

    def _time_column(self):
        return -1 if self.time_column is None else self.time_column

    def _resolved_settings(self, n_columns):
        """Target columns, feature columns and look-back that fitting uses."""
        steps = self.steps
        forecaster = steps[-1][1] if len(steps) == 1 else None
        if not isinstance(forecaster, KLAVTimeSeriesEstimator):
            forecaster = None
        time_column = self._time_column()
        targets = self.target_columns
        if targets is None:
            targets = (list(forecaster.target_columns) if forecaster is not None
                       else [c for c in range(n_columns) if c != time_column])
        features = self.feature_columns
        if features is None:
            features = (list(forecaster.feature_columns) if forecaster is not None
                        else list(targets))
        lookback = self.lookback_win
        if lookback is None:
            window_steps = [s for _, s in steps[:-1] if "lookback_win" in _param_names(s)]
            if forecaster is not None:
                lookback = forecaster.lookback_win
            elif window_steps:
                lookback = window_steps[0].get_params(deep=False)["lookback_win"]
            else:
                lookback = DEFAULT_LOOKBACK
        for name, columns in (("target_columns", targets), ("feature_columns", features)):
            bad = [c for c in columns if not isinstance(c, (int, np.integer))
                   or not -n_columns <= c < n_columns]
            if not len(columns) or bad:
                raise ValueError(f"{name} must be a non-empty list of column indices of X "
                                 f"(X has {n_columns} columns); got {columns!r}")
        return [int(c) for c in targets], [int(c) for c in features], lookback

    def _build_model(self, targets, features, lookback):
        """A new, unfitted forecasting estimator for the resolved settings."""
        steps = self.steps
        last = steps[-1][1]
        if len(steps) == 1 and isinstance(last, KLAVTimeSeriesEstimator):
            model = clone(last)
            model.set_params(target_columns=targets, feature_columns=features,
                             lookback_win=lookback, pred_win=self.pred_win,
                             store_lookback_history=bool(self.store_lookback_history))
            return model
        settings = {"feature_columns": features, "target_columns": targets,
                    "lookback_win": lookback, "pred_win": self.pred_win}
        transformers = []
        has_window_step = False
        for name, step in steps[:-1]:
            step = clone(step)
            names = _param_names(step)
            pushed = {key: settings[source] for key, source in _WINDOW_STEP_SETTINGS
                      if key in names}
            if "lookback_win" in pushed:
                has_window_step = True
            if pushed:
                step.set_params(**pushed)
            transformers.append((name, step))
        if not has_window_step:
            transformers.append(("Flatten", Flatten(
                feature_col_index=features, target_col_index=targets,
                lookback_win=lookback, pred_win=self.pred_win)))
        return KLAVTimeSeriesEstimator(
            transformers + [(steps[-1][0], clone(last))], features, targets,
            lookback_win=lookback, pred_win=self.pred_win, time_column=self._time_column(),
            store_lookback_history=bool(self.store_lookback_history))

    # ------------------------------------------------------------------
    # Fitting and prediction
    # ------------------------------------------------------------------

    def fit(self, X, y=None):
        """Build the forecasting estimator from the steps and settings and fit it on ``X``.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Series matrix, rows in time order, without missing values.
        y : passed on to the estimator (the lag-window steps take the targets from X).

        Returns
        -------
        self

        Raises
        ------
        ValueError
            For bad ``steps``, columns outside ``X`` or an ``X`` that is not a
            series matrix; errors of the steps pass through.
        """
        _check_steps(self.steps)
        X = _check_series(X)
        targets, features, lookback = self._resolved_settings(X.shape[1])
        model = self._build_model(targets, features, lookback)
        model.fit(X, y)
        self.model_ = model
        self.target_columns_ = targets
        self.feature_columns_ = features
        self.lookback_win_ = lookback
        self.n_features_in_ = X.shape[1]
        return self

    def _check_input(self, X):
        if getattr(self, "model_", None) is None:
            raise NotFittedError(f"This {type(self).__name__} instance is not fitted yet; call "
                                 "'fit' with a series matrix before predicting.")
        if X is None:
            return None
        X = _check_series(X)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} columns, but {type(self).__name__} was "
                             f"fitted with {self.n_features_in_} columns")
        return X

    def _window_forecasts(self, X):
        """Forecast rows at every window of ``X`` (see `predict`)."""
        return np.asarray(self.model_._window_predictions(X), dtype=np.float64)

    def predict(self, X, prediction_type=Score.PREDICT_FORECAST):
        """Forecasts of the fitted pipeline.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            Series matrix with the training columns (None only for a
            forecast from the stored look-back history).
        prediction_type : str, default="forecast"
            - "training": one row per window of ``X``, in time order, each
              holding the ``pred_win`` steps after the window, step by step
              (the target columns of a step together); the last row forecasts
              the last ``pred_win`` rows of ``X``; len(X) - lookback -
              pred_win + 1 rows.
            - "sliding": as "training", with the stored look-back history
              in front of ``X`` when it is kept, so that the rows forecast
              begin at the first row of ``X``: len(X) - pred_win + 1 rows.
            - "forecast": the ``pred_win`` steps after ``X``, one row per
              step, one column per target.
            - "sliding_window": the windowed estimator's own sliding-window
              prediction.

        Raises
        ------
        NotFittedError
            Before `fit`.
        Exception
            TAVORITSLIBS0046E for another prediction type; TAVORITSLIBS0067E
            for missing values in ``X``.
        """
        X = self._check_input(X)
        if prediction_type == PREDICT_TRAINING:
            return self._window_forecasts(X)
        if prediction_type == PREDICT_SLIDING:
            history = getattr(self.model_, "lookback_data_X", None)
            if not self.store_lookback_history or history is None:
                return self._window_forecasts(X)
            forecasts = self._window_forecasts(np.concatenate((history, X), axis=0))
            return forecasts[max(forecasts.shape[0] - (X.shape[0] - self.pred_win + 1), 0):]
        if prediction_type in (Score.PREDICT_FORECAST, Score.PREDICT_SLIDING_WINDOW):
            return self.model_.predict(X, prediction_type=prediction_type)
        raise Exception(_error("TAVORITSLIBS0046E", prediction_type))
