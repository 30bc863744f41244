"""Summary statistics of 10^6 values: the series engine against pandas' describe.

The same values (normal, with 1 % missing) are described by
`TimeSeries.describe` (count, mean, std, min, quartiles, max in one pass plus
partial selection, over the engine buffer without copying) and by pandas'
`Series.describe`.  The script checks that both give the same numbers, then
prints the best of five times and the ratio pandas / ours (above 1: ours is
faster).  The engine kernel alone (`_native.series.summarize`) is timed too.
"""
import numpy as np
import pandas as pd

from tavori_ts_libs._native import series as native
from tavori_ts_libs.deps import zolt

from _timing import best_of_with_result

N = 1_000_000


def main():
    rng = np.random.default_rng(0)
    values = rng.standard_normal(N) * 10 + 3
    values[rng.choice(N, N // 100, replace=False)] = np.nan
    ts = zolt._get_context().java_bridge.converters.from_numpy_to_ts(values)
    frame = pd.Series(values)

    def ours():
        s = ts.describe()
        return [s.mean, s.std, s.min, s._25, s._50, s._75, s.max]

    t_ours, got = best_of_with_result(ours, repeat=5)
    t_kernel, _ = best_of_with_result(lambda: native.summarize(values), repeat=5)
    t_pandas, ref = best_of_with_result(lambda: frame.describe(), repeat=5)
    np.testing.assert_allclose(got, ref[["mean", "std", "min", "25%", "50%", "75%", "max"]].to_numpy(), rtol=1e-10)
    print(f"describe of {N} values (1 % missing)")
    print(f"  pandas Series.describe   {t_pandas * 1e3:8.2f} ms")
    print(f"  TimeSeries.describe      {t_ours * 1e3:8.2f} ms   ratio pandas/ours {t_pandas / t_ours:5.2f}")
    print(f"  engine summarize kernel  {t_kernel * 1e3:8.2f} ms   ratio pandas/ours {t_pandas / t_kernel:5.2f}")


if __name__ == "__main__":
    main()
