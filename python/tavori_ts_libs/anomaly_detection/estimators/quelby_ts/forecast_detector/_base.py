"""Base of the ready-made forecast anomaly detectors.

`Base` is a `ForecastDetector` whose constructor takes every setting by
name, so that subclasses with ready-made steps pass further settings through
as keywords and stay clonable.  Besides (X, y) transformer steps followed by
a regressor, or a single windowed forecaster, its steps may be one per-target
series forecaster (an object with ``predict_multi_step_sliding_window``, such
as the `T2RForecaster` block): one copy of it is fitted per target column.
Value transformer steps that name columns (``feature_columns`` and
``target_columns``) are given the detector's columns.
"""
import inspect

import numpy as np
from sklearn.base import BaseEstimator, clone

from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    KLAVTimeSeriesEstimator,
)

__all__ = ["Base", "DEFAULT_STEPS", "PIPELINE_INFO"]

# The pipelines of the ready-made detectors, by the name `get_pipeline_name` gives.
PIPELINE_INFO = {
    "XGB": {
        "class": "BoostedDetector",
        "module": "tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector."
                  "_boosted_detector",
        "description": "standardised series, flattened lag windows and gradient-boosted trees",
    },
    "T2RForecaster": {
        "class": "RegressionForecastDetector",
        "module": "tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector."
                  "_regression_forecast_detector",
        "description": "trend-to-residual forecaster, one per target column",
    },
}


class _DefaultSteps:
    """Marker of a constructor's default steps: each detector builds its own."""

    def __repr__(self):
        return "DEFAULT_STEPS"

    def __reduce__(self):
        return "DEFAULT_STEPS"


DEFAULT_STEPS = _DefaultSteps()


def _is_series_forecaster(step):
    return (not isinstance(step, KLAVTimeSeriesEstimator)
            and callable(getattr(step, "predict_multi_step_sliding_window", None)))


def _largest_lookback(lookback):
    return int(np.max(lookback)) if isinstance(lookback, (list, tuple)) else int(lookback)


class _PerTargetForecasts:
    """Window forecasts of a per-target series forecaster, one fitted copy per
    target column, in the layout of `Forecaster.predict` with "training"."""

    def __init__(self, forecaster, target_columns, feature_columns, lookback_win, pred_win,
                 store_lookback_history):
        self.forecaster = forecaster
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        self.lookback_win = _largest_lookback(lookback_win)
        self.pred_win = pred_win
        self.store_lookback_history = store_lookback_history

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float64)
        # The order leaves one row of the look-back for a differenced trend, so
        # a window forecast reads the look-back rows and nothing before them.
        settings = {"feature_columns": list(self.feature_columns),
                    "lookback_win": max(self.lookback_win - 1, 1),
                    "prediction_win": self.pred_win}
        self.models_ = []
        for target in self.target_columns:
            model = clone(self.forecaster)
            names = model.get_params(deep=False)
            model.set_params(target_columns=[target],
                             **{k: v for k, v in settings.items() if k in names})
            self.models_.append(model.fit(X))
        self.lookback_data_X = X[-self.lookback_win:] if self.store_lookback_history else None
        return self

    def _window_predictions(self, X):
        X = np.asarray(X, dtype=np.float64)
        first, steps = self.lookback_win, self.pred_win
        rows = max(X.shape[0] - first - steps + 1, 0)
        paths = [np.asarray(m.predict_multi_step_sliding_window(X, steps))[first:first + rows]
                 for m in self.models_]
        # step by step, the targets of a step together
        return np.stack(paths, axis=2).reshape(rows, steps * len(self.models_))

    def predict(self, X, prediction_type="forecast"):
        if prediction_type != "forecast":
            raise ValueError("a per-target series forecaster predicts with the prediction "
                             f"type 'forecast' only; got {prediction_type!r}")
        return np.column_stack([m.predict(X) for m in self.models_])


class Base(ForecastDetector):
    """Forecast anomaly detector with all settings named (see `ForecastDetector`).

    Parameters
    ----------
    steps : list of (str, object)
        (X, y) transformer steps then a regressor, a single windowed
        forecaster, or a single per-target series forecaster.
    feature_columns, target_columns, lookback_win, pred_win, time_column,
    store_lookback_history, distance_metric, observation_window,
    scoring_method, scoring_threshold, scoring_noise_adjustment,
    reverse_windowing :
        As in `ForecastDetector`.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None,
                 pred_win=1, time_column=None, store_lookback_history=False,
                 distance_metric="mse", observation_window=10, scoring_method="Chi-Square",
                 scoring_threshold=10, scoring_noise_adjustment=None, reverse_windowing=False):
        super().__init__(steps, feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history,
                         distance_metric=distance_metric, observation_window=observation_window,
                         scoring_method=scoring_method, scoring_threshold=scoring_threshold,
                         scoring_noise_adjustment=scoring_noise_adjustment,
                         reverse_windowing=reverse_windowing)

    @classmethod
    def _get_param_names(cls):
        # A subclass names some settings and passes the others on as keywords:
        # its parameters are the settings of both constructors.
        own = BaseEstimator._get_param_names.__func__(cls)
        named = [p.name for p in inspect.signature(Base.__init__).parameters.values()
                 if p.name != "self"]
        return sorted(set(own) | set(named))

    def _build_model(self, targets, features, lookback):
        steps = self.steps
        if len(steps) == 1 and _is_series_forecaster(steps[0][1]):
            return _PerTargetForecasts(steps[0][1], targets, features, lookback, self.pred_win,
                                       bool(self.store_lookback_history))
        model = super()._build_model(targets, features, lookback)
        if len(steps) == 1 and isinstance(steps[0][1], KLAVTimeSeriesEstimator):
            return model
        for _, step in model.steps[:-1]:
            get_params = getattr(step, "get_params", None)
            names = get_params(deep=False) if callable(get_params) else {}
            if "feature_columns" in names and "target_columns" in names:
                step.set_params(feature_columns=list(features), target_columns=list(targets))
        return model
