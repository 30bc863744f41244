# Data-library transformer blocks: z normalization.
import numpy as np

from tavori_ts_libs.deps.quelby_core import block
import tavori_ts_libs.deps.zolt as zolt
import tavori_ts_libs.deps.zolt.functions.reducers  # noqa: F401  (binds zolt.functions.*)
import tavori_ts_libs.deps.zolt.functions.transformers  # noqa: F401
from tavori_ts_libs.deps.quelby_ts.base import TransformerBase
from tavori_ts_libs.deps.quelby_ts.blocks.transformers.zolt_transform_base import (
    StatefulZoltTransformerBase,
    ZoltTransformerBase,  # noqa: F401
)
from tavori_ts_libs.deps.quelby_ts.data_model import AnyTimeSeriesType
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import zolt_arg


@block("99f002b3-9a6d-4fbf-b89f-be276d2364by", "Z normalization", "0.0.1")
class ZScore(StatefulZoltTransformerBase):

    @classmethod
    def _shape_change(cls):
        return False

    @property
    def _get_transform(self):
        return zolt.functions.transformers.z_score

    @classmethod
    @zolt_arg(arg_name="timeseries", inverse_conversion=False, persist_source_args=True)
    def train(cls, timeseries: AnyTimeSeriesType, mean=None, sd=None, **kwargs) -> TransformerBase:
        # A given mean or standard deviation is a value, zero included; only
        # an absent one is learnt from the series.
        if isinstance(timeseries, zolt.data_structures.TimeSeries):
            if mean is None:
                mean = timeseries.reduce(zolt.functions.reducers.average())
            if sd is None:
                sd = timeseries.reduce(zolt.functions.reducers.standard_deviation())
        elif mean is None or sd is None:
            values = []
            for _, series in timeseries.materialize().items():
                for observation in series:
                    values.append(observation.value)
            if mean is None:
                mean = np.mean(np.array(values))
            if sd is None:
                sd = np.std(np.array(values))
        return cls(mean=mean, sd=sd, **kwargs)
