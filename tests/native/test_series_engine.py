"""Binding of the series engine: argument checks, zero-copy views and kernels against numpy."""
import gc

import numpy as np
import pytest

from tavori_ts_libs._native import series


def test_views_keep_the_buffer_alive():
    b = series.DoubleSeries(np.array([2, 1]), np.array([20.0, 10.0]))
    ticks, values = b.ticks, b.values
    del b
    gc.collect()
    assert ticks.tolist() == [1, 2] and values.tolist() == [10.0, 20.0]
    with pytest.raises(ValueError):
        values[0] = 1.0


@pytest.mark.parametrize("q", [[0, 100], [37.5, 2, 99.9, 50], [50, 50]])
@pytest.mark.parametrize("n", [1, 2, 7, 1000])
def test_percentiles_match_numpy(q, n):
    values = np.random.default_rng(n).standard_normal(n)
    np.testing.assert_allclose(series.percentiles(values, q), np.percentile(values, q), rtol=1e-12)
    b = series.Int64Series(np.arange(n), (values * 10).astype(np.int64))
    np.testing.assert_allclose(b.percentiles(q), np.percentile((values * 10).astype(np.int64), q), rtol=1e-12)


def test_summarize_matches_numpy_and_empty_is_nan():
    values = np.random.default_rng(0).exponential(size=5001)
    s = series.summarize(values)
    np.testing.assert_allclose([s.count(), s.mean(), s.variance(), s.min(), s.max(), s._25(), s._50(), s._75()],
                               [values.size, values.mean(), values.var(ddof=1), values.min(), values.max(),
                                *np.percentile(values, [25, 50, 75])], rtol=1e-12)
    e = series.summarize(np.array([]))
    assert e.count() == 0 and np.isnan(e.mean()) and np.isnan(e._50())



@pytest.mark.parametrize("values, mean, std, quartiles", [
    # an infinity leaves the spread undefined, not zero
    ([1.0, np.inf], np.inf, np.nan, [np.inf, np.inf, np.inf]),
    ([1.0, np.inf, -np.inf], np.nan, np.nan, [-np.inf, 1.0, np.inf]),
    # finite values near the largest double: shifted sums must not overflow
    ([1e308, 1e308, -1e308], 1e308 / 3, np.std([1.0, 1.0, -1.0], ddof=1) * 1e308, [0.0, 1e308, 1e308]),
    ([-1.5e308, 1.5e308], 0.0, np.inf, [-0.75e308, 0.0, 0.75e308]),
    # a single value is its own mean, zero included
    ([0.0], 0.0, np.nan, [0.0, 0.0, 0.0]),
])
def test_summarize_infinite_and_huge_values(values, mean, std, quartiles):
    s = series.summarize(np.array(values))
    np.testing.assert_allclose([s.mean(), s.std(), s._25(), s._50(), s._75()], [mean, std, *quartiles], rtol=1e-12)


@pytest.mark.parametrize("call, error, match", [
    (lambda: series.percentiles([1.0], [101]), ValueError, r"percentiles must lie in \[0, 100\]"),
    (lambda: series.summarize(np.zeros((2, 2))), ValueError, "values must be a 1-D array"),
    (lambda: series.DoubleSeries([1, 2], ["a", "b"]), TypeError, "values must be a 1-D array of numbers"),
    (lambda: series.StringSeries([1], [3]), TypeError, "values must all be str"),
    (lambda: series.DoubleSeries([1], [1.0]).slice(0, 2), IndexError, "outside a series of 1"),
    (lambda: series.DoubleSeries([1], [1.0]).range(1.5), TypeError, "start must be an integer"),
    (lambda: series.TRS(0, 0), ValueError, "granularity must be at least 1 ms"),
    # unsigned 64-bit numbers above the int64 range would wrap around to negative ones
    (lambda: series.DoubleSeries(np.array([2**63 + 5, 1], dtype=np.uint64), [1.0, 2.0]), ValueError,
     "ticks holds 9223372036854775813, above the largest 64-bit signed integer"),
    (lambda: series.Int64Series([1], np.array([2**64 - 1], dtype=np.uint64)), ValueError,
     "values holds 18446744073709551615, above"),
    (lambda: series.TRS(1, 0).toTimeTicks(np.array([2**63], dtype=np.uint64)), ValueError, "ticks holds"),
    # values that do not convert without loss are refused, not truncated or reinterpreted
    (lambda: series.Int64Series([1, 2], [1.7, np.nan]), TypeError, "numbers: integers for an Int64Series, not float64"),
    (lambda: series.DoubleSeries([1], np.array([1 + 2j])), TypeError, "numbers: real numbers for a DoubleSeries, not complex128"),
    (lambda: series.DoubleSeries([1], np.array(["2020-01-01"], dtype="datetime64[D]")), TypeError, "not datetime64"),
    (lambda: series.Int64Series([1], np.array(["7"])), TypeError, "integers for an Int64Series, not <U1"),
    (lambda: series.TRS(1000, 0).toTime(2**62), OverflowError, "outside 64-bit time"),
    (lambda: series.Observation(1, 1).toString("x"), TypeError, "trs must be an engine TRS"),
])
def test_errors_name_the_argument(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_trs_maps_times_to_ticks_rounding_down():
    trs = series.TRS(1000, 500)
    np.testing.assert_array_equal(trs.toTimeTicks(np.array([499, 500, 1499, 1500])), [-1, 0, 0, 1])
    assert trs.toTime(2) == 2500


def test_record_series_sorts_host_values_with_their_ticks():
    b = series.RecordSeries([3, 1, 1], [{"c": 3}, (1,), [2]])
    assert b.values == [(1,), [2], {"c": 3}] and b.kind == "record"
    assert b.observation(2).getValue() == {"c": 3}


@pytest.mark.parametrize("make, same", [
    (lambda: series.DoubleSeries([2, 1], [2.0, 1.0]), lambda a, b: a.values.tolist() == b.values.tolist()),
    (lambda: series.StringSeries([2, 1], ["b", "a"]), lambda a, b: a.values == b.values),
    (lambda: series.RecordSeries([1], [{"a": (1, 2)}]), lambda a, b: a.values == b.values),
    (lambda: series.TRS(60_000, 5), lambda a, b: a.toString() == b.toString()),
    (lambda: series.Observation(4, [1, 2]), lambda a, b: a == b),
    (lambda: series.Pair("x", 2.5), lambda a, b: a == b),
])
def test_engine_objects_pickle(make, same):
    import pickle
    a = make()
    b = pickle.loads(pickle.dumps(a))
    assert type(b) is type(a) and same(a, b)


@pytest.mark.parametrize("n, spread", [(0, 1), (1, 1), (50, 5), (5000, 100)])
def test_sorting_and_ranges_match_numpy(n, spread):
    rng = np.random.default_rng(n)
    ticks = rng.integers(-spread, spread, size=n)
    values = np.arange(n, dtype=np.float64)
    b = series.DoubleSeries(ticks, values)
    order = np.argsort(ticks, kind="stable")
    np.testing.assert_array_equal(b.ticks, ticks[order])
    np.testing.assert_array_equal(b.values, values[order])
    sorted_ticks = ticks[order]
    for start, end in [(-2, 3), (0, 0), (-spread - 1, spread + 1)]:
        assert b.range(start, end, True) == (np.searchsorted(sorted_ticks, start, "left"),
                                             np.searchsorted(sorted_ticks, end, "right"))
        lo, hi = np.searchsorted(sorted_ticks, start, "right"), np.searchsorted(sorted_ticks, end, "left")
        assert b.range(start, end, False) == (lo, max(lo, hi))


def test_time_to_tick_matches_numpy_floor_division():
    times = np.random.default_rng(1).integers(-10**12, 10**12, size=1000)
    trs = series.TRS(3_600_000, 123_456)
    np.testing.assert_array_equal(trs.toTimeTicks(times), (times - 123_456) // 3_600_000)
    np.testing.assert_array_equal(trs.toTimes(trs.toTimeTicks(times)), (times - 123_456) // 3_600_000 * 3_600_000 + 123_456)
