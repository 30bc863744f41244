"""Streaming the weekly Mauna Loa CO2 series through a live series.

A generator hands out the observations one by one (ticks in milliseconds
since the epoch, as the source's time reference says).  The live series
puts them on a daily time reference, maps the values to ppm above 300,
filters out the missing weeks, resamples to every 3 days by linear
interpolation and writes the result to a sink that keeps it in a list.  The same pipeline is then done in pandas and the two
are compared.
"""
import datetime

import numpy as np
import pandas as pd
import statsmodels.api as sm

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
from tavori_ts_libs.deps.zolt.data_structures.io.DataSink import DataSink
from tavori_ts_libs.deps.zolt.data_structures.observations.TRS import make_trs


class ListSink(DataSink):
    """Keeps every observation it is given."""

    def __init__(self):
        self.items = []

    def dump(self, observations):
        self.items.extend(observations)


def observations(series):
    for when, value in series.items():
        yield zolt.observation(int(when.value // 1_000_000), float(value))


def main():
    co2 = sm.datasets.co2.load_pandas().data["co2"]
    sink = ListSink()
    epoch_millis = make_trs(get_or_create())  # 1 ms ticks from the epoch
    (zolt.live_series.from_iterable(observations(co2), trs=epoch_millis)
        .with_trs(datetime.timedelta(days=1))
        .map(lambda v: v - 300.0)
        .filter(lambda v: v == v)
        .resample(3, zolt.live_series.interpolator("linear"))
        .add_sink(sink)
        .run())
    ours = pd.Series([o.value for o in sink.items], index=[o.time_tick for o in sink.items])

    shifted = (co2 - 300.0).dropna()
    days = pd.Series(shifted.to_numpy(), index=(shifted.index - pd.Timestamp("1970-01-01")).days)
    first = -(-days.index[0] // 3) * 3
    grid = pd.Index(np.arange(first, days.index[-1] + 1, 3))
    theirs = days.reindex(days.index.union(grid)).interpolate(method="index").reindex(grid)

    print(f"CO2: {len(co2)} weekly observations in, {len(ours)} observations every 3 days out")
    print(ours.head().rename(lambda d: (pd.Timestamp("1970-01-01") + pd.Timedelta(days=d)).date()).to_string())
    same = ours.index.equals(theirs.index) and np.allclose(ours.to_numpy(), theirs.to_numpy(), rtol=1e-12)
    print("equal to the same pipeline in pandas:", same)


if __name__ == "__main__":
    main()
