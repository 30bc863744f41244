"""Block wrapper of the noise augmentor `Noise`."""
from tavori_ts_libs.deps.klav.series_prep.augmentor import _noise
from tavori_ts_libs.deps.quelby_core import block
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import (
    SKLearnEstimatorMixin,
    SKLearnTransformerMixin,
)
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import TimeSeriesType

__all__ = ["Noise"]


@block("c41b7f0e-8d2a-4e6b-b3f9-71a5d0c8e226",
       "Block wrapper for klav.series_prep.augmentor._noise.Noise", "0.0.1")
class Noise(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    """Noise on a random share of the rows of chosen columns, as a block;
    takes the arguments of the wrapped `Noise` (its generator seed is ``seed``)."""

    _WRAPPED_CLASS = _noise.Noise
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
