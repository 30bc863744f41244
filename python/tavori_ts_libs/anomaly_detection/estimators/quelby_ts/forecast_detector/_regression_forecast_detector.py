"""Forecast anomaly detector over the trend-to-residual regression forecaster."""
from ._base import DEFAULT_STEPS, Base
from tavori_ts_libs.deps.quelby_ts.blocks.forecasting import T2RForecaster

__all__ = ["RegressionForecastDetector"]


def _default_steps():
    return [("t2r", T2RForecaster())]


class RegressionForecastDetector(Base):
    """Forecast anomaly detector whose forecasts come from a `T2RForecaster`
    block, one fitted copy per target column.

    Parameters
    ----------
    steps : list of (str, object), default: new default steps per detector
        One step, "t2r" (a `T2RForecaster` block).
    lookback_win : int, default 10
    store_lookback_history : bool, default True
    distance_metric : str, default "euclidean"
    scoring_method : str, default "otsu_label"
    **kwargs : further settings of `Base` (``scoring_noise_adjustment``,
        ``reverse_windowing``).
    """

    def __init__(self, steps=DEFAULT_STEPS, *, feature_columns=None, target_columns=None,
                 lookback_win=10, pred_win=1, time_column=None, store_lookback_history=True,
                 observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        if steps is DEFAULT_STEPS:
            steps = _default_steps()
        super().__init__(steps=steps, feature_columns=feature_columns,
                         target_columns=target_columns, lookback_win=lookback_win,
                         pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history,
                         distance_metric=distance_metric, observation_window=observation_window,
                         scoring_method=scoring_method, scoring_threshold=scoring_threshold,
                         **kwargs)

    def get_pipeline_name(self):
        """Name of the detector's pipeline kind (a key of `PIPELINE_INFO`)."""
        return "T2RForecaster"
