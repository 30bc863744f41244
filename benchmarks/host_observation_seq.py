"""Java iterating a host observation sequence against Java iterating its own copy.

``--size`` observations (10^7 by default) of int64 ticks and float64 values are
built into a ``HostObservationSeq``; Java then sums tick + value over every
observation (``SharedBufferProbe.sum``), reading the host memory in place
through the sequence's helper.  The baselines are the same loop over Java-side
copies of the same data:

- heap arrays: the host arrays copied into Java ``long[]`` and ``double[]``
  (JPype's bulk array conversion), iterated with one observation made per step,
  as the helper makes them;
- engine copy: ``TimeSeries.fromObservations(seq, true)``, which keeps a list of
  observations on the Java heap.

Ratios are shared / copy (below 1.00: the shared sequence is faster).  The copy
lines also give the time of making the copy, which the shared sequence never
pays: its construction copies the ticks once into the shared block, and the
values once into their typed buffer.
"""
import argparse
import sys

import numpy as np

from _timing import best_of, best_of_with_result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=10**7, help="observations (default 10^7)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs; the best counts")
    args = parser.parse_args()
    try:
        from tavori_ts_libs.deps.zolt.data_structures.cross_language.HostObservationSeq import HostObservationSeq
    except (ImportError, RuntimeError) as exc:
        print(f"skipped: the JVM engine is not available ({exc})")
        return 0
    import jpype
    probe = jpype.JClass("com.xqv.research.series_prep.tools.SharedBufferProbe")
    time_series = jpype.JClass("com.xqv.research.series_prep.core.timeseries.TimeSeries")

    n = args.size
    rng = np.random.default_rng(0)
    ticks = np.arange(n, dtype=np.int64) * 1000
    values = rng.random(n)
    expected = float(ticks.sum()) + float(values.sum())

    build, seq = best_of_with_result(lambda: HostObservationSeq((ticks, values)), 1)
    shared, total = best_of_with_result(lambda: probe.sum(seq), args.repeat)
    assert abs(total - expected) <= 1e-9 * abs(expected), (total, expected)
    print(f"{n} observations; building the host sequence: {build:.3f} s")
    print(f"shared: Java iterates the host sequence            {shared:.3f} s")

    to_heap, (j_ticks, j_values) = best_of_with_result(
        lambda: (jpype.JArray(jpype.JLong)(ticks), jpype.JArray(jpype.JDouble)(values)), 1)
    on_heap = probe.onHeap(j_ticks, j_values)
    heap = best_of(lambda: probe.sum(on_heap), args.repeat)
    print(f"copy:   Java iterates heap arrays                  {heap:.3f} s"
          f"  (copying took {to_heap:.3f} s)  shared/copy {shared / heap:.2f}"
          f"  shared/(copy+copying) {shared / (heap + to_heap):.2f}")
    del on_heap, j_ticks, j_values

    engine_copy, series = best_of_with_result(lambda: time_series.fromObservations(seq, True), 1)
    listed = best_of(lambda: probe.sum(series), args.repeat)
    print(f"copy:   Java iterates the engine's copied series   {listed:.3f} s"
          f"  (copying took {engine_copy:.3f} s)  shared/copy {shared / listed:.2f}"
          f"  shared/(copy+copying) {shared / (listed + engine_copy):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
