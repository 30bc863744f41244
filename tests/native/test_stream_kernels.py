"""Live-series kernels on ticks across the whole int64 range: exact distances,
counts that cannot wrap, and one batch cap for grids and windows, also as the
live series' resample and segment_by_time reach them."""
import numpy as np
import pytest

from tavori_ts_libs._native import series as kernels
from tavori_ts_libs.deps import zolt

LO, HI = -2**63, 2**63 - 1
CAP = 2**26


@pytest.mark.parametrize("kind,expected", [
    ("linear", [0.25, 0.5, 0.75]),
    ("nearest", [0.0, 1.0, 1.0]),  # 0 lies one tick nearer the top
    ("previous", [0.0, 0.0, 0.0]),
])
def test_interpolation_between_the_ends_of_the_tick_range(kind, expected):
    got = kernels.interpolate_at([LO, HI], [0.0, 1.0], [-2**62, 0, 2**62], kind)
    assert got.tolist() == expected


@pytest.mark.parametrize("last,message", [
    (HI, "from tick -9223372036854775808 to tick 9223372036854775807 every 1 ticks makes 18446744073709551616 ticks"),
    (LO + CAP, "makes 67108865 ticks, more than the 67108864 one batch may hold; choose a larger periodicity"),
], ids=["whole range", "one past the cap"])
def test_grids_past_the_cap_are_refused_with_their_size(last, message):
    with pytest.raises(ValueError, match=message):
        kernels.grid_ticks(LO, last, 1)


def test_window_counts_neither_wrap_nor_grow_without_bound(in_child):
    # each once looped until memory ran out: the child's address space is capped
    out = in_child("""
        import numpy as np
        from tavori_ts_libs._native import series as kernels
        begins, ends = kernels.time_windows(np.arange(10), -2**63, 1, 1, -2**63)
        print(begins.tolist(), ends.tolist())
        for call in (lambda: kernels.time_windows(np.arange(10), -2**63, 1, 1, 2**63 - 1),
                     lambda: kernels.count_windows(2**62, 1, 1)):
            try:
                call()
            except ValueError as err:
                print(str(err).split(";")[0])
    """, memory_gb=2)
    assert out.splitlines() == [
        "[] []",
        "cutting windows of 1 ticks every 1 ticks from tick -9223372036854775808 to tick 9223372036854775806 makes "
        "18446744073709551615 windows, more than the 67108864 one batch may hold",
        "cutting windows of 1 positions every 1 among n = 4611686018427387904 makes 4611686018427387904 windows, "
        "more than the 67108864 one batch may hold",
    ]


def test_windows_at_the_top_of_the_tick_range():
    begins, ends = kernels.time_windows(np.array([HI - 3, HI - 1, HI]), HI - 4, 2, 2, HI)  # the last ends at HI
    assert (begins.tolist(), ends.tolist()) == ([0, 1], [1, 2])
    # horizon None: every window starting by the last tick, one reaching past the range included
    begins, ends = kernels.time_windows(np.array([HI - 3, HI]), HI - 3, 4, 2, None)
    assert (begins.tolist(), ends.tolist()) == ([0, 1], [2, 2])


# ---- through the live series ------------------------------------------------

def _observations(live):
    out = []
    for ts in live:
        frame = ts.materialize()
        for t, v in zip(frame.ticks.tolist(), frame.values):
            out.append((t, v.ticks.tolist() if hasattr(v, "ticks") else v))  # a segment: its ticks
    return out


def _stream(pairs):
    return zolt.live_series.from_iterable(iter(pairs))


@pytest.mark.parametrize("pairs,period,expected", [
    ([(LO, 0.0), (HI, 1.0)], 2**62, [(LO, 0.0), (-2**62, 0.25), (0, 0.5), (2**62, 0.75)]),
    ([(HI - 10, 0.0), (HI - 5, 5.0), (HI, 10.0)], 4, [(HI - 7, 3.0), (HI - 3, 7.0)]),
    ([(HI - 5, 0.0), (HI, 1.0)], 10, []),  # no multiple of 10 lies in range after the first tick
], ids=["whole range", "top of the range", "no grid tick in range"])
def test_resample_across_and_at_the_top_of_the_tick_range(pairs, period, expected):
    assert _observations(_stream(pairs).resample(period, zolt.live_series.interpolator())) == expected


@pytest.mark.parametrize("pairs,window,expected", [
    ([(LO, 0.0), (HI, 1.0)], 2**62, [(LO, [LO]), (2**62, [HI])]),
    ([(HI - 10, 0.0), (HI - 5, 5.0), (HI, 10.0)], 4, [(HI - 10, [HI - 10]), (HI - 6, [HI - 5]), (HI - 2, [HI])]),
], ids=["whole range", "top of the range"])
def test_segment_by_time_across_and_at_the_top_of_the_tick_range(pairs, window, expected):
    assert _observations(_stream(pairs).segment_by_time(window)) == expected


def test_live_series_reach_the_batch_cap(in_child):
    # the time windows once grew until memory ran out: the child's address space is capped
    out = in_child("""
        from tavori_ts_libs.deps import zolt
        for build in (lambda live: live.resample(1, zolt.live_series.interpolator()),
                      lambda live: live.segment_by_time(1)):
            try:
                for _ in build(zolt.live_series.from_iterable(iter([(0, 0.0), (2**40, 1.0)]))):
                    pass
            except ValueError as err:
                print(err)
    """, memory_gb=2)
    assert out.splitlines() == [
        "resampling from tick 0 to tick 1099511627776 every 1 ticks makes 1099511627777 ticks, more than the "
        "67108864 one batch may hold; choose a larger periodicity",
        "cutting windows of 1 ticks every 1 ticks from tick 0 to tick 1099511627775 makes 1099511627776 windows, "
        "more than the 67108864 one batch may hold; choose a larger step",
    ]
