"""Input validation of a large text frame against a plain pandas conversion of the same frame.

The frame has 10^6 rows and 20 columns: 19 columns of numbers written as text
and a time column of ISO date-time text. The baseline converts the same
columns with one ``pd.to_numeric`` per column and one ``pd.to_datetime``,
without any checks; the ratio says what the validation costs beyond that.
"""
import numpy as np
import pandas as pd
from _timing import best_of_with_result

from tavori_ts_libs.utils.constants import LEARNING_TYPE_TIMESERIES_FORECASTING, TSHIRT_SIZE_EXTRA_LARGE
from tavori_ts_libs.utils.frame_assist import FrameAssist

N_ROWS = 1_000_000
N_VALUE_COLUMNS = 19


def make_frame(n_rows=N_ROWS, n_value_columns=N_VALUE_COLUMNS, seed=0):
    rng = np.random.default_rng(seed)
    columns = {"time": pd.date_range("2021-01-01", periods=n_rows, freq="min")
               .strftime("%Y-%m-%d %H:%M:%S").to_numpy(dtype=object)}
    base = np.round(rng.normal(100.0, 20.0, n_rows), 3)
    for j in range(n_value_columns):
        # Shifted copies of one text column: each column's texts are distinct objects.
        columns[f"v{j}"] = np.char.mod("%.3f", base + j).astype(object)
    return pd.DataFrame(columns)


def baseline(df):
    out = {"time": pd.to_datetime(df["time"])}
    for name in df.columns[1:]:
        out[name] = pd.to_numeric(df[name])
    return pd.DataFrame(out)


def validate(df):
    names = list(df.columns[1:])
    return FrameAssist.process_data(df, LEARNING_TYPE_TIMESERIES_FORECASTING, names[:1], names, "time",
                                    None, 0.2, None, TSHIRT_SIZE_EXTRA_LARGE, [])


def main():
    df = make_frame()
    t_base, expected = best_of_with_result(lambda: baseline(df), repeat=2)
    t_fa, result = best_of_with_result(lambda: validate(df), repeat=2)
    out = result[0]
    assert list(out.dtypes.astype(str)) == ["datetime64[ns, UTC]"] + ["float64"] * N_VALUE_COLUMNS
    np.testing.assert_allclose(out.iloc[:, 1:].to_numpy(), expected.iloc[:, 1:].to_numpy())
    print(f"frame: {N_ROWS} rows x {N_VALUE_COLUMNS + 1} text columns")
    print(f"baseline to_numeric + to_datetime: {t_base:.2f} s")
    print(f"FrameAssist.process_data:          {t_fa:.2f} s")
    print(f"ratio (process_data / baseline):   {t_fa / t_base:.2f}")


if __name__ == "__main__":
    main()
