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


def _missing(statistic):
    """Whether a statistic is to be learnt: a value that tests false, except a number.

    A given mean or standard deviation of 0 is a value and is kept; none, an
    empty text or an empty list is learnt from the series.
    """
    if statistic:
        return False
    try:
        float(statistic)
    except (TypeError, ValueError):
        return True
    return False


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
        if isinstance(timeseries, zolt.data_structures.TimeSeries):
            if _missing(mean):
                mean = timeseries.reduce(zolt.functions.reducers.average())
            if _missing(sd):
                sd = timeseries.reduce(zolt.functions.reducers.standard_deviation())
        elif _missing(mean) or _missing(sd):
            values = []
            for _, series in timeseries.materialize().items():
                for observation in series:
                    values.append(observation.value)
            if _missing(mean):
                mean = np.mean(np.array(values))
            if _missing(sd):
                sd = np.std(np.array(values))
        return cls(mean=mean, sd=sd, **kwargs)
