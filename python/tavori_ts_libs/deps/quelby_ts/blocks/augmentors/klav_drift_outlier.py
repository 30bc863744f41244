"""Block wrapper of the drift outlier augmentor `DriftOutlier`."""
from tavori_ts_libs.deps.klav.series_prep.augmentor import _drift_outlier
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType

__all__ = ["DriftOutlier"]


@block("0e6d2b93-5a4f-4c71-9d38-b2f7e1a04c5d",
       "Block wrapper for klav.series_prep.augmentor._drift_outlier.DriftOutlier", "0.0.1")
class DriftOutlier(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    """Ramps of random sign over short segments of chosen columns, as a block;
    takes the arguments of the wrapped `DriftOutlier`."""

    _WRAPPED_CLASS = _drift_outlier.DriftOutlier
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
