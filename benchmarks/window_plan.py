"""Windows of a 10^6 x 10 series: C++ index plan + take, against sliding_window_view.

Prints the time of each and their ratio (baseline / ours); both produce the same
contiguous windows x lookback x columns array.
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from tavori_ts_libs._native import window

from _timing import best_of


def main(n_rows=1_000_000, n_cols=10, lookback=8):
    X = np.random.default_rng(0).normal(size=(n_rows, n_cols))

    def ours():
        plan = window.window_plan(n_rows, lookback, 1, 0)
        return X.take(plan["lookback"], axis=0)

    def baseline():
        view = sliding_window_view(X, lookback, axis=0)[: n_rows - lookback]
        return np.ascontiguousarray(np.moveaxis(view, -1, 1))

    np.testing.assert_array_equal(ours(), baseline())
    t_ours, t_base = best_of(ours), best_of(baseline)
    print(f"windows {n_rows}x{n_cols}, lookback {lookback}: plan+take {t_ours:.3f}s, "
          f"sliding_window_view {t_base:.3f}s, ratio {t_base / t_ours:.2f}")


if __name__ == "__main__":
    main()
