"""Forecast anomaly detector over boosted trees: standardised series,
flattened lag windows and an XGBoost regressor."""
from sklearn.multioutput import MultiOutputRegressor
from xgboost import XGBRegressor

from ._base import DEFAULT_STEPS, Base
from tavori_ts_libs.deps.quelby_ts.blocks.transformers import Flatten, TSStandardScaler

__all__ = ["BoostedDetector"]


def _xgb_regressor():
    # One thread per fit: a booster that takes every core from inside each fit
    # oversubscribes the machine as soon as fits run side by side, and is
    # slower even alone on these small windowed problems.  Parallel work goes
    # through the callers' n_jobs.
    return XGBRegressor(random_state=42, n_estimators=100, learning_rate=0.01,
                        booster="gbtree", tree_method="auto", n_jobs=1)


def _default_steps():
    return [("ts", TSStandardScaler()), ("flatten", Flatten()), ("xgboost", _xgb_regressor())]


def _multi_output_steps():
    return [("ts", TSStandardScaler()), ("flatten", Flatten()),
            ("xgboost", MultiOutputRegressor(_xgb_regressor()))]


def _is_multi_output(steps):
    return (isinstance(steps, list) and len(steps) > 0 and isinstance(steps[-1], tuple)
            and isinstance(steps[-1][-1], MultiOutputRegressor))


class BoostedDetector(Base):
    """Forecast anomaly detector whose pipeline scales the series, flattens lag
    windows and forecasts them with gradient-boosted trees.

    Parameters
    ----------
    steps : list of (str, object), default: new default steps per detector
        "ts" (`TSStandardScaler` block), "flatten" (`Flatten` block) and
        "xgboost" (`XGBRegressor`, one thread per fit).  With more than one
        target column the steps are the default ones with one booster per
        forecast column (``MultiOutputRegressor``), in place of the steps
        given, unless the given steps already end in one;
        with ``target_columns`` None (every column but the time column) the
        default steps are of that kind too, so any number of columns works.
    lookback_win : int, default 50
    store_lookback_history : bool, default True
    distance_metric : str, default "euclidean"
    scoring_method : str, default "otsu_label"
    **kwargs : further settings of `Base` (``scoring_noise_adjustment``,
        ``reverse_windowing``).
    """

    def __init__(self, steps=DEFAULT_STEPS, *, feature_columns=None, target_columns=None,
                 lookback_win=50, pred_win=1, time_column=None, store_lookback_history=True,
                 observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        n_targets = None if target_columns is None else len(target_columns)
        if n_targets is not None and n_targets > 1 and not _is_multi_output(steps):
            steps = _multi_output_steps()
        elif steps is DEFAULT_STEPS:
            steps = _multi_output_steps() if n_targets is None else _default_steps()
        super().__init__(steps=steps, feature_columns=feature_columns,
                         target_columns=target_columns, lookback_win=lookback_win,
                         pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history,
                         distance_metric=distance_metric, observation_window=observation_window,
                         scoring_method=scoring_method, scoring_threshold=scoring_threshold,
                         **kwargs)

    def get_pipeline_name(self):
        """Name of the detector's pipeline kind (a key of `PIPELINE_INFO`)."""
        return "XGB"
