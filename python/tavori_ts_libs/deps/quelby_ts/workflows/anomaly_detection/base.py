"""Bases of the anomaly-detection workflows."""
import numpy as np

from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import SKLearnPredictorMixin
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import dm_arg
from tavori_ts_libs.deps.quelby_ts.workflows.sklearn_mixins import SKLearnWorkflowMixin

__all__ = ["KLAVAnomalyMixin", "SKLearnAnomalyDetectorWorkflowMixin"]


class KLAVAnomalyMixin:
    """``anomaly_score`` of a toolkit anomaly pipeline: one score per row,
    higher is more anomalous."""

    @dm_arg(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])
    def anomaly_score(self, X, *args, **kwargs):
        """Delegate anomaly_score to the wrapped model (``X`` read as ``predict`` reads it)"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, keywords):
            return self._wrapped_model.anomaly_score(X, *args, **keywords)


class SKLearnAnomalyDetectorWorkflowMixin(SKLearnWorkflowMixin, SKLearnPredictorMixin):
    """A workflow over an anomaly detector: ``fit``, ``predict`` (``run``), saving."""
