"""Windows of a 10^6 x 10 series: the C++ window paths against sliding_window_view.

All three give the same contiguous windows x lookback x columns array:

- positions + gather (what the lag-window transformers run): the window
  positions and the look-back taps, then the C++ gather, which computes every
  source address on the fly and copies each window's rows as one run;
- index plan + take: ``window_plan`` writes the positions, the look-back row
  matrix (windows x lookback int64) and the target row matrix, then numpy
  ``take`` reads that look-back matrix back and copies one 10-value row per
  index.  It does more work than the baseline: for lookback 8 the plan writes
  about 80 MB of indices that take reads again, where the baseline computes
  its addresses from strides;
- baseline: ``sliding_window_view`` and a contiguous copy.

Prints the best-of-three time of each and the ratios baseline / ours (above 1:
ours is faster), with the plan + take time split into its two parts.  Every
path allocates its 640 MB output afresh, as a caller's call does, and the
kernel's zeroing of those fresh pages is most of each time: the floor line
(allocating the output and filling it with one value) is the least any path
can take on one thread, and both the gather and the baseline run close to it
(the gather alone, into a reused buffer, is the C++ ``BM_WindowsAllColumns``).
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs._native import window

from _timing import best_of


def main(n_rows=1_000_000, n_cols=10, lookback=8):
    X = np.random.default_rng(0).normal(size=(n_rows, n_cols))
    offsets, columns = window.block_taps(-lookback, lookback, list(range(n_cols)))

    def gather():
        first, count = window.window_positions(n_rows, lookback, 1, 0)
        return window.gather(X, first, count, offsets, columns).reshape(count, lookback, n_cols)

    def plan():
        return window.window_plan(n_rows, lookback, 1, 0)

    def plan_take():
        return X.take(plan()["lookback"], axis=0)

    def baseline():
        view = sliding_window_view(X, lookback, axis=0)[: n_rows - lookback]
        return np.ascontiguousarray(np.moveaxis(view, -1, 1))

    expected = baseline()
    np.testing.assert_array_equal(gather(), expected)
    np.testing.assert_array_equal(plan_take(), expected)
    del expected
    index = plan()["lookback"]
    t_base = best_of(baseline)
    t_gather = best_of(gather)
    t_plan = best_of(plan)
    t_take = best_of(lambda: X.take(index, axis=0))
    t_plan_take = best_of(plan_take)
    t_floor = best_of(lambda: np.empty(index.shape + (n_cols,)).fill(1.0))
    print(f"windows {n_rows}x{n_cols}, lookback {lookback}; sliding_window_view {t_base:.3f}s; "
          f"floor (allocate and fill the output) {t_floor:.3f}s")
    print(f"  positions + gather  {t_gather:.3f}s  ratio {t_base / t_gather:.2f}")
    print(f"  index plan + take   {t_plan_take:.3f}s  ratio {t_base / t_plan_take:.2f}  "
          f"(plan {t_plan:.3f}s writing {index.nbytes * 10 // 8 / 1e6:.0f} MB of indices; "
          f"take {t_take:.3f}s reading {index.nbytes / 1e6:.0f} MB of them back)")


if __name__ == "__main__":
    main()
