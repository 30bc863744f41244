"""
Workflow implementation that wraps klav.series_prep.pipeline._window_ad.WindowAD
"""
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA  # noqa: F401
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.nearest_neighbor import (  # noqa: F401
    NearestNeighborAnomalyModel,
)
from tavori_ts_libs.deps.klav.anomaly_detection.general_detector import GeneralDetector  # noqa: F401
from tavori_ts_libs.deps.klav.preprocessing.lag_feature_transforms import Flatten  # noqa: F401
from tavori_ts_libs.deps.klav.series_prep.pipeline._window_ad import WindowAD as WrappedEstimator
from tavori_ts_libs.deps.quelby_core import workflow
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType
from tavori_ts_libs.deps.quelby_ts.workflows.anomaly_detection.base import (
    KLAVAnomalyMixin,
    SKLearnAnomalyDetectorWorkflowMixin,
)
from tavori_ts_libs.deps.quelby_ts.workflows.sklearn_mixins import SKLearnWorkflowMixin  # noqa: F401

RANDOM_STATE = 42


@workflow("2621e121-16d9-4384-82c8-3228a165bb9e",
          "Workflow wrapper for klav.series_prep.pipeline._window_ad.WindowAD", "0.0.1")
class WindowAD(KLAVAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
