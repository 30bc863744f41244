"""Streaming 10^6 observations through a live series: map, filter, resample, sink.

A generator makes 10^6 (tick, value) pairs, ticks 2 apart with small random
jitter-free gaps; the live series maps every value, filters out a tenth,
resamples to every 3 ticks by linear interpolation (the C++ kernel) and
hands the result to a sink that keeps it in a list.  The baseline is a plain
Python loop doing the same work (the same map and filter calls, then the
same linear resampling tick by tick) over the same generator.  The script
checks that both give the same observations, then prints the best of three
times as observations per second and the ratio loop / ours (above 1: ours is
faster).  The element stages alone (map and filter into a sink) are timed
against the loop's first half too.
"""
import numpy as np

from tavori_ts_libs.deps import zolt
from tavori_ts_libs.deps.zolt.data_structures.io.DataSink import DataSink

from _timing import best_of_with_result

N = 1_000_000
PERIOD = 3


def source():
    for i in range(N):
        yield (2 * i, float(i % 1000))


def scale(v):
    return v * 0.5 + 1.0


def keep(v):
    return v % 10.0 != 0.0


class ArraySink(DataSink):
    """Keeps the ticks and values of every batch."""

    def __init__(self):
        self.ticks, self.values = [], []

    def dump(self, observations):
        self.ticks.append(np.array(observations.ticks))
        self.values.append(np.array(observations.values))

    def result(self):
        return np.concatenate(self.ticks), np.concatenate(self.values)


def live(resample=True):
    sink = ArraySink()
    series = zolt.live_series.from_iterable(source()).map(scale).filter(keep)
    if resample:
        series = series.resample(PERIOD, zolt.live_series.interpolator("linear"))
    series.add_sink(sink).run()
    return sink.result()


def loop(resample=True):
    ticks, values = [], []
    prev_t = prev_v = None
    next_grid = None
    for t, v in source():
        v = scale(v)
        if not keep(v):
            continue
        if not resample:
            ticks.append(t)
            values.append(v)
            continue
        if next_grid is None:
            next_grid = -(-t // PERIOD) * PERIOD
        while next_grid <= t:
            if next_grid == t:
                value = v
            else:
                value = prev_v + (v - prev_v) * ((next_grid - prev_t) / (t - prev_t))
            ticks.append(next_grid)
            values.append(value)
            next_grid += PERIOD
        prev_t, prev_v = t, v
    return np.array(ticks), np.array(values)


def main():
    for label, resample in (("map, filter, resample, sink", True), ("map, filter, sink", False)):
        t_ours, (got_t, got_v) = best_of_with_result(lambda: live(resample), repeat=3)
        t_loop, (ref_t, ref_v) = best_of_with_result(lambda: loop(resample), repeat=3)
        np.testing.assert_array_equal(got_t, ref_t)
        np.testing.assert_allclose(got_v, ref_v, rtol=1e-12)
        print(f"{label}: {N} observations in, {len(got_t)} out")
        print(f"  plain Python loop  {t_loop:7.3f} s   {N / t_loop:12,.0f} observations/s")
        print(f"  live series        {t_ours:7.3f} s   {N / t_ours:12,.0f} observations/s   "
              f"ratio loop/ours {t_loop / t_ours:5.2f}")


if __name__ == "__main__":
    main()
