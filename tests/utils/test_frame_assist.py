import datetime
from contextlib import nullcontext
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.utils import constants as C
from tavori_ts_libs.utils.frame_assist import FrameAssist
from tavori_ts_libs.utils.messages.messages import Messages

FC = C.LEARNING_TYPE_TIMESERIES_FORECASTING
AD = C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
START = pd.Timestamp("2021-01-01")


def stamps(n, start=START, hours=1):
    return pd.date_range(start, periods=n, freq=f"{hours}H").strftime("%Y-%m-%d %H:%M:%S").tolist()


def fc_frame(n=120, start=START):
    """Forecasting data: text time stamps, a text target, a numeric feature."""
    return pd.DataFrame({"t": stamps(n, start), "y": [f"{v:.1f}" for v in range(n)],
                         "x": np.arange(n, dtype=float)})


def holdout_frame(n, after=90):
    """Forecasting rows that follow ``after`` hourly training rows."""
    return fc_frame(n, START + pd.Timedelta(hours=after))


def ad_frame(n=60):
    """Anomaly data: text time stamps, two feature columns, a text label column."""
    return pd.DataFrame({"t": stamps(n), "a": [str(v) for v in range(n)], "b": np.arange(n) * 2.0,
                         "label": ["0"] * n})


def wide_frame(n_values, n=120):
    values = {f"v{j}": np.arange(n) + j for j in range(n_values)}
    return pd.DataFrame({"t": stamps(n), **values})


def with_value(df, column, row, value):
    df = df.astype({column: object})
    df.iat[row, df.columns.get_loc(column)] = value
    return df


FC_SETTINGS = dict(learning_type=FC, target_columns=["y"], feature_columns=["y", "x"],
                   timestamp_column="t", anomaly_label_column=None, holdout_size=0.2,
                   user_holdout_df=None, tshirt_size=C.TSHIRT_SIZE_SMALL)
AD_SETTINGS = dict(learning_type=AD, target_columns=-1, feature_columns=["a", "b"],
                   timestamp_column="t", anomaly_label_column="label", holdout_size=0.2,
                   user_holdout_df=None, tshirt_size=C.TSHIRT_SIZE_SMALL)


def fc(df="default", **settings):
    return (fc_frame() if isinstance(df, str) else df), {**FC_SETTINGS, **settings}


def ad(df="default", **settings):
    return (ad_frame() if isinstance(df, str) else df), {**AD_SETTINGS, **settings}


def run(df, settings, warn_msg=None):
    return FrameAssist.process_data(df, warn_msg=[] if warn_msg is None else warn_msg, **settings)


# Every rule of input validation: (case, input frame and settings, catalogue id
# raised (E) or warned (W)). Forecasting frames have 120 hourly rows (limit 40
# holdout rows), anomaly frames 60 rows (at least 10, at most 20 holdout rows).
RULES = [
    # Request settings.
    ("unknown learning type", lambda: fc(learning_type="regression"), "0068E"),
    ("forecasting without targets", lambda: fc(target_columns=None), "0092E"),
    ("anomaly prediction without features", lambda: ad(feature_columns=None), "0092E"),
    ("anomaly prediction with a holdout frame", lambda: ad(user_holdout_df=ad_frame(20)), "0094E"),
    ("unknown size class", lambda: fc(tshirt_size="s"), "0103E"),
    # Column roles.
    ("feature that is no column", lambda: fc(feature_columns=["y", "x", "nope"]), "0016W"),
    ("no usable target", lambda: fc(target_columns=["nope"]), "0072E"),
    ("no usable feature in anomaly prediction", lambda: ad(feature_columns=[7]), "0072E"),
    ("time column that is no column", lambda: fc(timestamp_column="when"), "00104E"),
    ("label column that is no column", lambda: ad(anomaly_label_column="nope"), "00104E"),
    ("more columns than the size class allows",
     lambda: fc(wide_frame(21), target_columns=[1], feature_columns=list(range(1, 22))), "0093E"),
    ("time column also a feature", lambda: fc(feature_columns=["y", "t"]), "0074E"),
    # Numbers and missing values.
    ("text that is no number", lambda: fc(with_value(fc_frame(), "y", 5, "five")), "0073E"),
    ("missing value in an anomaly target",
     lambda: ad(with_value(ad_frame(), "a", 3, ""), target_columns=["a"]), "0091E"),
    # Time column.
    ("text that is no time", lambda: fc(with_value(fc_frame(), "t", 7, "not a time")), "0076E"),
    ("relative word as a time", lambda: fc(with_value(fc_frame(), "t", 7, "now")), "0076E"),
    ("time spans as times",
     lambda: fc(fc_frame().assign(t=pd.to_timedelta(np.arange(120), "h"))), "0077E"),
    ("repeated time", lambda: fc(with_value(fc_frame(), "t", 3, stamps(3)[2])), "0075E"),
    ("two missing times", lambda: fc(with_value(with_value(fc_frame(), "t", 3, None), "t", 8, None)),
     "0075E"),
    ("irregular time steps",
     lambda: fc(fc_frame().assign(t=(START + pd.to_timedelta(np.arange(120) * 2 + np.arange(120) % 2, "h"))
                                  .strftime("%Y-%m-%d %H:%M"))), "0004W"),
    ("irregular time steps in the holdout frame",
     lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(30).assign(
         t=(START + pd.to_timedelta(90 + np.arange(30) ** 2, "h")).strftime("%Y-%m-%d %H:%M"))), "0004W"),
    # Data and holdout sizes.
    ("no data", lambda: fc(None), "0069E"),
    ("forecasting frame without rows", lambda: fc(fc_frame().iloc[:0]), "0101E"),
    ("anomaly frame without rows", lambda: ad(ad_frame().iloc[:0]), "0069E"),
    ("holdout size 0", lambda: fc(holdout_size=0), "0095E"),
    ("negative holdout fraction", lambda: ad(holdout_size=-0.2), "0095E"),
    ("anomaly holdout fraction below the least rows", lambda: ad(holdout_size=0.1), "0098E"),
    ("anomaly holdout share below the least rows, no float", lambda: ad(holdout_size=Decimal("0.1")), "0098E"),
    ("anomaly holdout count below the least rows", lambda: ad(holdout_size=5), "0097E"),
    ("anomaly holdout of one row", lambda: ad(holdout_size=1), "0097E"),
    ("anomaly holdout fraction above the limit", lambda: ad(holdout_size=0.5), "0013W"),
    ("anomaly holdout count above the limit", lambda: ad(holdout_size=30), "0012W"),
    ("forecasting holdout count above the limit", lambda: fc(holdout_size=41), "0101E"),
    ("forecasting holdout fraction above the limit", lambda: fc(holdout_size=0.5), "0102E"),
    ("holdout frame without rows", lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(30).iloc[:0]),
     "0070E"),
    ("too few forecasting rows", lambda: fc(fc_frame(9), holdout_size=1), "0084E"),
    ("too few anomaly rows", lambda: ad(ad_frame(19), holdout_size=10), "0096E"),
    ("few forecasting rows", lambda: fc(fc_frame(50)), "0007W"),
    ("more rows than the size class allows", lambda: fc(fc_frame(10_001)), "0005W"),
    # User holdout frame.
    ("holdout frame with another column count",
     lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(30).assign(extra=1.0)), "0081E"),
    ("holdout frame with columns in another order",
     lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(30)[["y", "t", "x"]]), "0082E"),
    ("holdout frame that starts before the training end",
     lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(30, after=80)), "0087E"),
    ("holdout frame larger than the holdout share",
     lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(60)), "0006W"),
]


@pytest.mark.parametrize("make, expected", [pytest.param(m, e, id=case) for case, m, e in RULES])
def test_every_rule_raises_or_warns_its_catalogue_message(make, expected):
    df, settings = make()
    expected = "TAVORITSLIBS" + expected
    warn_msg = []
    if expected.endswith("E"):
        with pytest.raises(Exception) as info:
            run(df, settings, warn_msg)
        assert type(info.value) is Exception
        assert info.value.args[0].startswith(expected + ":")
    else:
        run(df, settings, warn_msg)
        assert [w for w in warn_msg if w.startswith(expected + ":")]


def test_mean_gap_of_zero_is_refused():
    df = pd.DataFrame({"t": [5.0, 5.0, 5.0]})
    with pytest.raises(Exception, match="^TAVORITSLIBS0071E:.* in the holdout data"):
        FrameAssist().validate_time_interval(df, "t", [], C.DataType.HOLDOUT)


# --- Frames that pass ---------------------------------------------------------

def test_forecasting_frame_comes_back_typed_in_time_order():
    df = fc_frame().sample(frac=1, random_state=0)  # shuffled rows
    df.index = df.index + 1000
    warn_msg = []
    out, holdout, size, targets, features, t_idx, label = run(df, FC_SETTINGS, warn_msg)
    assert warn_msg == []
    assert out.dtypes.astype(str).tolist() == ["datetime64[ns, UTC]", "float64", "float64"]
    assert out.index.tolist() == list(range(1000, 1120))  # labels kept, in time order
    assert out["t"].iloc[0] == pd.Timestamp("2021-01-01", tz="UTC")
    assert out["y"].tolist() == [float(v) for v in range(120)]
    assert (holdout, size, targets, features, t_idx, label) == (None, 24, [1], [1, 2], 0, None)
    assert type(size) is int


def test_user_holdout_frame_follows_the_training_rows_with_a_fresh_index():
    train, hold = fc_frame(90), holdout_frame(30)
    out, holdout, size, *_ = run(train, {**FC_SETTINGS, "user_holdout_df": hold})
    assert out.index.equals(pd.RangeIndex(120))
    assert out["y"].tolist() == [float(v) for v in range(90)] + [float(v) for v in range(30)]
    assert out["t"].is_monotonic_increasing and str(out["t"].dtype) == "datetime64[ns, UTC]"
    assert size == len(holdout) == 30 and type(size) is int
    assert holdout["y"].dtype == np.float64


def test_anomaly_frame_resolves_and_converts_the_label_column():
    out, holdout, size, targets, features, t_idx, label = run(*ad())
    assert (holdout, size, targets, features, t_idx, label) == (None, 12, [], [1, 2], 0, 3)
    assert out.dtypes.astype(str).tolist() == ["datetime64[ns, UTC]", "float64", "float64", "float64"]


def test_frame_without_time_column_keeps_its_row_order():
    df = fc_frame().iloc[::-1]
    out, *_, t_idx, _ = run(df, {**FC_SETTINGS, "timestamp_column": -1})
    assert t_idx == -1
    assert out.index.tolist() == df.index.tolist()
    assert out["t"].tolist() == df["t"].tolist()  # left as text


@pytest.mark.parametrize("make", [
    pytest.param(lambda: fc(fc_frame(90), user_holdout_df=holdout_frame(60)), id="passes-with-holdout"),
    pytest.param(lambda: ad(with_value(ad_frame(), "t", 4, None)), id="passes-dropping-a-row"),
    pytest.param(lambda: fc(with_value(fc_frame(), "x", 5, "five").astype({"x": str})), id="fails-converting"),
    pytest.param(lambda: fc(with_value(with_value(fc_frame(), "t", 2, None), "t", 7, "never")),
                 id="fails-parsing"),
])
def test_callers_frames_are_never_changed(make):
    df, settings = make()
    before = df.copy(deep=True)
    hold = settings["user_holdout_df"]
    hold_before = None if hold is None else hold.copy(deep=True)
    try:
        run(df, settings)
    except Exception:
        pass
    pd.testing.assert_frame_equal(df, before)
    if hold is not None:
        pd.testing.assert_frame_equal(hold, hold_before)


def test_returned_frames_share_no_memory_with_the_callers():
    df = pd.DataFrame({"t": np.arange(120.0), "y": np.arange(120.0)})
    out, *_ = run(df, FC_SETTINGS)
    out.iloc[0, 1] = -5.0
    assert df.iat[0, 1] == 0.0


# --- Warnings list, labels, zones, repeats and sizes ------------------------------

def test_missing_warning_list_fails_only_at_the_first_warning():
    df, settings = fc()  # nothing to warn about
    assert len(FrameAssist.process_data(df, warn_msg=None, **settings)) == 7
    df, settings = fc(fc_frame(50))  # short data: warns
    with pytest.raises(AttributeError):
        FrameAssist.process_data(df, warn_msg=None, **settings)


@pytest.mark.parametrize("make", [
    pytest.param(lambda: fc(with_value(fc_frame(), "t", 3, "2021-01-01T02:00:00+00:00")),
                 id="same-instant-written-otherwise"),
    pytest.param(lambda: fc(fc_frame(90), user_holdout_df=with_value(
        holdout_frame(30), "t", 1, stamps(1, START + pd.Timedelta(hours=90))[0])),
        id="repeated-time-in-the-holdout-frame"),
])
def test_repeats_are_judged_on_the_training_times_as_given(make):
    df, settings = make()
    out, *_ = run(df, settings)
    assert out["t"].duplicated().sum() == 1


@pytest.mark.parametrize("holdout, holdout_size, rows, size", [
    (holdout_frame(60), 0.2, 60, 0.2),  # a fraction below the limit leaves any frame uncut
    (with_value(holdout_frame(30), "t", 4, None), 30, 29, 29),  # the row without a time is not counted
])
def test_time_processing_takes_the_callers_holdout_size(holdout, holdout_size, rows, size):
    _, hold, got = FrameAssist().process_data_by_time_col(fc_frame(90), holdout, "t", FC, holdout_size, [])
    assert (len(hold), got) == (rows, size)


def test_time_column_label_must_be_text():
    df = pd.DataFrame(fc_frame().to_numpy())  # labels 0, 1, 2
    with pytest.raises(TypeError, match="time_col_name"):
        run(df, {**FC_SETTINGS, "target_columns": 1, "feature_columns": [1, 2], "timestamp_column": 0})


def test_str2float_failure_leaves_the_frame_unchanged():
    df = pd.DataFrame({"a": ["1", "2"], "b": ["3", "x"]})
    with pytest.raises(Exception, match="^TAVORITSLIBS0073E:.*target.*b"):
        FrameAssist().str2float(df, [0, 1], C.COLUMN_ROLE_TARGET)
    assert df["a"].tolist() == ["1", "2"] and df["b"].tolist() == ["3", "x"]


def test_mixed_time_formats_keep_their_parsed_values():
    texts = ["2021-03-01 00:00", "March 1, 2021 01:00", "2021-W09-1T02:00", '"2021-03-01T03:00:00+00:00"']
    df = pd.DataFrame({"t": texts})
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    expected = pd.date_range("2021-03-01", periods=4, freq="H", tz="UTC")
    assert df["t"].tolist() == expected.tolist()


@pytest.mark.parametrize("column", [
    pd.Series(pd.date_range("2021-06-01 02:00", periods=3, freq="H", tz="Europe/Berlin")),
    pd.Series(["2021-06-01 02:00+02:00", "2021-06-01T03:00:00+0200", "2021-06-01 02:00Z"]),
], ids=["zoned-date-times", "texts-with-offsets"])
def test_zoned_times_are_converted_to_utc(column):
    df = pd.DataFrame({"t": column})
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    expected = pd.date_range("2021-06-01 00:00", periods=3, freq="H", tz="UTC")
    assert df["t"].tolist() == expected.tolist()


@pytest.mark.parametrize("first_holdout, refused", [
    ("2021-01-04 18:00+09:00", True),   # 09:00 UTC: the clock reads later, the instant is earlier
    ("2021-01-04 13:00-05:00", False),  # 18:00 UTC: the clock reads earlier, the instant is later
])
def test_training_and_holdout_are_compared_in_one_zone(first_holdout, refused):
    train = fc_frame(90)  # ends 2021-01-04 17:00, read as UTC
    hold = holdout_frame(30)
    hold["t"] = [first_holdout] + hold["t"].tolist()[1:]
    settings = {**FC_SETTINGS, "user_holdout_df": hold}
    if refused:
        with pytest.raises(Exception, match="^TAVORITSLIBS0087E"):
            run(train, settings)
    else:
        out, *_ = run(train, settings)
        assert out["t"].is_monotonic_increasing


def test_missing_time_values_are_dropped_not_counted_as_repeats():
    df = with_value(with_value(fc_frame(), "t", 4, None), "t", 9, np.nan)
    out, *_ = run(df, FC_SETTINGS)
    assert len(out) == 118 and 4 not in out.index and 9 not in out.index


def test_fewer_than_three_rows_skip_the_regularity_test():
    warn_msg = []
    assert FrameAssist().validate_time_interval(pd.DataFrame({"t": [1.0, 5.0]}), "t", warn_msg,
                                                C.DataType.INPUT) is None
    assert warn_msg == []


@pytest.mark.parametrize("gaps, warned", [([4, 5, 6], False), ([4, 5, 6.01], True), ([1, 1, 1], False)])
def test_regularity_warns_above_a_fifth_of_the_mean_gap(gaps, warned):
    df = pd.DataFrame({"t": np.concatenate([[0.0], np.cumsum(gaps)])})
    warn_msg = []
    FrameAssist().validate_time_interval(df, "t", warn_msg, C.DataType.INPUT)
    assert len(warn_msg) == warned


@pytest.mark.parametrize("days, outcome", [([1, 2, 5], "0004W"), ([1, 2, 3], None), ([1, 1, 1], "0071E")])
def test_regularity_of_python_dates_counts_their_gaps_in_seconds(days, outcome):
    df = pd.DataFrame({"t": [datetime.date(2020, 1, d) for d in days]})
    warn_msg = []
    refused = pytest.raises(Exception, match="^TAVORITSLIBS0071E:") if outcome == "0071E" else nullcontext()
    with refused:
        FrameAssist().validate_time_interval(df, "t", warn_msg, C.DataType.INPUT)
    assert len(warn_msg) == (outcome == "0004W")


@pytest.mark.parametrize("n_rows, learning_type, holdout_size, expected", [
    (100, FC, 0.29, 29),  # rows of a fraction counted exactly (0.29 * 100 is 28.999... in floats)
    (100, FC, 0.25, 25),
    (100, FC, 33, 33),
    (60, AD, 0.5, 20),    # lowered to the largest count
    (60, AD, 10, 10),
    (60, AD, Decimal("0.5"), 20),  # a share that is no float is lowered the same way
    (60, AD, Fraction(1, 2), 20),
    (100, FC, True, 1),   # a bool is a number
    (100, FC, np.bool_(True), 1),  # NumPy's too
    (100, FC, np.array(0.25), 25),  # a NumPy number held in an array of no dimension
    (60, AD, np.array(12), 12),
])
def test_holdout_size_is_a_row_count(n_rows, learning_type, holdout_size, expected):
    df = pd.DataFrame({"y": np.arange(n_rows, dtype=float)})
    result = FrameAssist().validate_input_data(df, learning_type, holdout_size, [])
    assert result == expected and type(result) is int


@pytest.mark.parametrize("n_rows, holdout_size, expected", [
    (2, 0.25, "0101E"),    # no row allowed: a fraction is refused by the row limit first
    (0, 0.25, "0101E"),
    (100, False, "0095E"),
    (100, np.bool_(False), "0095E"),
    (100, Decimal("0.2"), "0097E"),  # no float: a count, below one row
    (100, Fraction(1, 5), "0097E"),
    (100, Decimal("0.5"), "0102E"),  # above the share limit, float or not
    (100, Fraction(1, 2), "0102E"),
])
def test_forecasting_holdout_refusals(n_rows, holdout_size, expected):
    df = pd.DataFrame({"y": np.arange(n_rows, dtype=float)})
    with pytest.raises(Exception, match=f"^TAVORITSLIBS{expected}:"):
        FrameAssist().validate_input_data(df, FC, holdout_size, [])


@pytest.mark.parametrize("learning_type", [FC, AD])
def test_a_nan_holdout_size_is_the_value_error_of_its_row_count(learning_type):
    df = pd.DataFrame({"y": np.arange(100, dtype=float)})
    with pytest.raises(ValueError, match="^TAVORITSLIBS0095E:"):
        FrameAssist().validate_input_data(df, learning_type, float("nan"), [])


@pytest.mark.parametrize("call", [
    pytest.param(lambda w: FrameAssist().validate_input_data(fc_frame(), FC, 0.2, w), id="holdout-size"),
    pytest.param(lambda w: FrameAssist().validate_data_len(fc_frame(), FC, C.TSHIRT_SIZE_SMALL, w),
                 id="data-length"),
    pytest.param(lambda w: FrameAssist().validate_user_holdout_len(fc_frame(90), holdout_frame(30), FC, 30, w),
                 id="holdout-frame-length"),
])
def test_size_checks_take_no_warning_list_until_they_warn(call):
    call(None)  # nothing to warn about


@pytest.mark.parametrize("call", [
    pytest.param(lambda w: FrameAssist().validate_input_data(ad_frame(), AD, 0.5, w), id="holdout-size"),
    pytest.param(lambda w: FrameAssist().validate_data_len(fc_frame(20), FC, C.TSHIRT_SIZE_SMALL, w),
                 id="data-length"),
    pytest.param(lambda w: FrameAssist().validate_user_holdout_len(fc_frame(70), holdout_frame(50, 70), FC, 50, w),
                 id="holdout-frame-length"),
])
def test_size_checks_without_a_warning_list_fail_on_the_first_warning(call):
    with pytest.raises(AttributeError):
        call(None)


@pytest.mark.parametrize("n_train, n_holdout, kept", [(70, 50, 40), (60, 40, 33), (60, 30, 30)])
def test_cut_holdout_size_equals_the_rows_kept(n_train, n_holdout, kept):
    warn_msg = []
    hold, size = FrameAssist().validate_user_holdout_len(fc_frame(n_train), holdout_frame(n_holdout, n_train),
                                                         FC, n_holdout, warn_msg)
    assert size == len(hold) == kept and type(size) is int
    assert hold.index.tolist() == list(range(kept))  # the first rows
    assert len(warn_msg) == (kept < n_holdout)


@pytest.mark.parametrize("holdout_size, kept", [
    (Decimal("0.5"), 33),  # a share above the limit, float or not
    (Fraction(1, 2), 33),
    (33.2, 40),            # within the limit of 33 1/3 rows: no cut
])
def test_holdout_frame_cut_by_the_share_limit(holdout_size, kept):
    hold, _ = FrameAssist().validate_user_holdout_len(fc_frame(60), holdout_frame(40, 60), FC, holdout_size, [])
    assert len(hold) == kept


@pytest.mark.parametrize("ratio, words", [
    (Fraction(1, 3), "one third"), (Fraction(2, 6), "one third"), (1 / 3, None), (Fraction(2, 3), None),
    (0.25, None), (0.5, None),
])
def test_holdout_share_in_words(ratio, words):
    assert FrameAssist()._frac2words(ratio) == words


def test_holdout_warning_names_the_share_limit(monkeypatch):
    rows = dict(C.INPUT_DATA_LIMITATION[FC][C.ROW], **{C.HOLDOUT_MAX_RATIO: 0.25})
    monkeypatch.setitem(C.INPUT_DATA_LIMITATION[FC], C.ROW, rows)
    warn_msg = []
    _, hold, size, *_ = run(fc_frame(90), {**FC_SETTINGS, "user_holdout_df": holdout_frame(40)}, warn_msg)
    assert size == len(hold) == 32  # a quarter of 130 rows
    assert [w for w in warn_msg if w.startswith("TAVORITSLIBS0006W")] == [
        Messages.get_message(None, message_id="TAVORITSLIBS0006W")]


# --- Single steps ----------------------------------------------------------------

ABC = pd.DataFrame(columns=["a", "b", "c"])


@pytest.mark.parametrize("cols, role, learning_type, expected, n_warnings", [
    ([0, "b", 7], C.COLUMN_ROLE_FEATURE, FC, [0, 1], 1),
    ([1.9, -0.5, -1.5, 3.0], C.COLUMN_ROLE_FEATURE, FC, [1, 0], 2),
    ([True, False, np.int64(2)], C.COLUMN_ROLE_FEATURE, FC, [1, 0, 2], 0),
    ([None, (1,), 2, 2], C.COLUMN_ROLE_FEATURE, FC, [2, 2], 0),
    ([2, 0], C.COLUMN_ROLE_TARGET, FC, [2, 0], 0),
    ([2, 0], C.COLUMN_ROLE_TARGET, AD, [0, 2], 0),
    ([], C.COLUMN_ROLE_TARGET, AD, [], 0),
    (["c", "a"], C.COLUMN_ROLE_TIMESTAMP, FC, 2, 0),
])
def test_column_selections_resolve_to_positions(cols, role, learning_type, expected, n_warnings):
    warn_msg = []
    assert FrameAssist().get_cols_idx(ABC, cols, role, learning_type, warn_msg=warn_msg) == expected
    assert len(warn_msg) == n_warnings


@pytest.mark.parametrize("selection, error", [
    (float("nan"), ValueError), (float("inf"), OverflowError), (np.float64("-inf"), OverflowError),
])
def test_float_selection_without_integer_part_raises_the_conversion_error(selection, error):
    warn_msg = []
    with pytest.raises(error):
        FrameAssist().get_cols_idx(ABC, [0, selection], C.COLUMN_ROLE_FEATURE, FC, warn_msg=warn_msg)
    assert warn_msg == []


def test_column_selections_resolve_on_any_object_with_columns():
    class Columns:
        columns = pd.Index(["a", "b", "c"])

    assert FrameAssist().get_cols_idx(Columns(), ["c", 0], C.COLUMN_ROLE_FEATURE, FC) == [2, 0]


def test_column_count_limit_names_the_roles_counted():
    with pytest.raises(Exception, match="^TAVORITSLIBS0093E:.*target and supporting feature.* 20"):
        FrameAssist().validate_input_data_col_num(FC, C.TSHIRT_SIZE_SMALL, [1, 2], list(range(21)))
    FrameAssist().validate_input_data_col_num(FC, C.TSHIRT_SIZE_SMALL, [1, 2], list(range(20)))


def test_text_numbers_convert_as_python_reads_them():
    texts = ["1.5", '"2"', "", '""3""', '" 4 "', "0.1000000000000000055511151231257827", "nan", "1_000"]
    df = pd.DataFrame({"s": texts, "n": np.arange(8)})
    assert FrameAssist().str2float(df, [0, 1], C.COLUMN_ROLE_FEATURE) is df
    expected = [1.5, 2.0, np.nan, 3.0, 4.0, float("0.1000000000000000055511151231257827"), np.nan, 1000.0]
    np.testing.assert_array_equal(df["s"].to_numpy(), expected)
    assert df["n"].dtype == np.int64  # numeric columns stay as they are


@pytest.mark.parametrize("value", ['"1"2"', ' "1"', None, "1,5"])
def test_texts_that_are_no_numbers_are_refused(value):
    df = pd.DataFrame({"s": ["1", value]}, dtype=object)
    with pytest.raises(Exception, match="^TAVORITSLIBS0073E"):
        FrameAssist().str2float(df, [0], C.COLUMN_ROLE_FEATURE)


@pytest.mark.parametrize("values, marker, refused", [
    ([1.0, np.nan], np.nan, True), ([1.0, 2.0], np.nan, False),
    ([1.0, 0.0], 0, True), ([1.0, np.nan], float("nan"), False),
])
def test_missing_values_are_refused(values, marker, refused):
    df = pd.DataFrame({"ok": [1.0, 2.0], "v": values})
    if refused:
        with pytest.raises(Exception, match="^TAVORITSLIBS0091E:.* v "):
            FrameAssist().check_missing(df, [0, 1], marker)
    else:
        FrameAssist().check_missing(df, [0, 1], marker)


def test_time_parsing_drops_missing_rows_by_position():
    df = pd.DataFrame({"t": [3, None, 1, 2], "v": [1, 2, 3, 4]}, index=[5, 5, 6, 6])
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    assert df.index.tolist() == [5, 6, 6] and df["v"].tolist() == [1, 3, 4]
    assert df["t"].dtype == np.float64  # numbers stay numbers


@pytest.mark.parametrize("times, expected", [
    (["2021-01-01", None, "not a time"], "0076E"),
    (pd.to_timedelta([1, None, 3], "h"), "0077E"),  # time spans are no times
])
def test_time_parsing_failure_comes_after_the_missing_rows_are_dropped(times, expected):
    df = pd.DataFrame({"t": times, "v": [1, 2, 3]})
    kept = df["t"].iloc[[0, 2]].tolist()
    with pytest.raises(Exception, match=f"^TAVORITSLIBS{expected}:"):
        FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    assert df["v"].tolist() == [1, 3] and df["t"].tolist() == kept


# Texts the parsers would read as another time than they say (day or year
# taken from the clock, a dropped sign or character, an offset or zone that
# cannot be): each is refused naming its value.
@pytest.mark.parametrize("text", [
    pytest.param("1", id="day-1"),
    pytest.param("2", id="day-2"),
    pytest.param("13", id="day-13"),
    pytest.param("32", id="two-digit-year"),
    pytest.param("10:00", id="time-of-day-only"),
    pytest.param("2021-01-01 10:00 +1000000:00", id="offset-of-a-million-hours"),
    pytest.param("2021-01-01T10:00+99:99", id="offset-of-99-hours"),
    pytest.param("2021-01-01 10:00 +05:99", id="offset-of-99-minutes"),
    pytest.param("2021-01-01 10:00 XYZ", id="unknown-zone"),
    pytest.param("-2020-01-02", id="negative-year"),
    pytest.param("2020-01-02\x00", id="nul-at-end"),
    pytest.param("2020\x00-01-02", id="nul-inside"),
    pytest.param("\udcff", id="lone-surrogate"),
])
def test_time_texts_read_as_another_time_are_refused(text):
    df = pd.DataFrame({"t": [text]})
    with pytest.raises(Exception) as info:
        FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    assert type(info.value) is Exception
    assert info.value.args[0] == Messages.get_message("t", text, message_id="TAVORITSLIBS0076E")


@pytest.mark.parametrize("text, expected", [
    ("2021", "2021-01-01 00:00"),
    ("2021-03", "2021-03-01 00:00"),
    ("March 2021", "2021-03-01 00:00"),
    ("March 2021 10:30", "2021-03-01 10:30"),
    ("10:30 2021", "2021-01-01 10:30"),
    ("3/1/21", "2021-03-01 00:00"),  # a whole date with a two-digit year
    ("Mar 5 21", "2021-03-05 00:00"),
    ("2021-06-01 10:00 UTC", "2021-06-01 10:00"),
    ("2021-06-01T10:00Z", "2021-06-01 10:00"),
])
def test_fields_a_time_text_leaves_out_start_its_period(text, expected):
    df = pd.DataFrame({"t": [text]})
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    assert df["t"].tolist() == [pd.Timestamp(expected, tz="UTC")]


@pytest.mark.parametrize("texts", [
    ["2021-01-31", "2021-02-01", "1999-12-31"],
    ["2021-01-31 23:59", "2021-02-01 00:00", "2021-01-01 24:00"],
    ["2021-01-31T23:59:59", "2021-02-01T00:00:00", "2021-02-01T00:00:01"],
    ["2021-01-31 23:59:59.5", "2021-02-01 00:00:00.000001", "2021-02-01 00:00:01.25"],
    ["01/31/2021 23:59", "02/01/2021 00:00", "12/02/2021 00:00:01.5"],
    ["01/02/2021", "02/01/2021", "13/02/2021"],  # month first; a 13th month is the day
    ["2021-01-31", "2021-02-01 10:00", "01/02/2021 10:00"],
], ids=["date", "minutes", "seconds", "fractions", "month-first", "month-first-dates", "mixed"])
def test_plain_time_texts_read_as_the_parsers_read_each(texts):
    from dateutil import parser
    df = pd.DataFrame({"t": texts})
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    expected = []
    for text in texts:
        try:
            value = parser.parse(text)
        except ValueError:
            value = parser.isoparse(text)
        expected.append(pd.Timestamp(value, tz="UTC"))
    assert df["t"].tolist() == expected


@pytest.mark.parametrize("text", ["2021-02-29", "2021-02-29 10:00"])
def test_plain_texts_that_are_no_dates_are_refused(text):
    df = pd.DataFrame({"t": ["2021-02-28", text]})
    with pytest.raises(Exception, match="^TAVORITSLIBS0076E: .* holds the value 2021-02-29"):
        FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)


def test_module_binds_its_imports():
    import datetime
    from typing import Union

    from tavori_ts_libs.utils import frame_assist
    constants = ["DataType", "COLUMN_ROLE_TARGET", "COLUMN_ROLE_FEATURE", "COLUMN_ROLE_SUPPORTING_FEATURE",
                 "COLUMN_ROLE_TIMESTAMP", "COLUMN_ROLE_ANOMALY_LABEL", "MIN", "MAX", "COLUMN", "ROW", "THRESHOLD",
                 "HOLDOUT_MAX_RATIO", "HOLDOUT_MIN", "HOLDOUT_MAX", "INPUT_DATA_LIMITATION",
                 "LEARNING_TYPE_TIMESERIES_FORECASTING", "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION",
                 "TSHIRT_SIZE_SMALL", "TSHIRT_SIZE_MEDIUM", "TSHIRT_SIZE_LARGE", "TSHIRT_SIZE_EXTRA_LARGE"]
    expected = dict(Union=Union, Fraction=Fraction, datetime=datetime, pd=pd, np=np, Messages=Messages,
                    **{name: getattr(C, name) for name in constants})
    for name, value in expected.items():
        assert getattr(frame_assist, name, None) is value, name


def test_naive_date_times_are_read_as_utc():
    df = pd.DataFrame({"t": pd.date_range("2021-01-01", periods=3, freq="D")})
    FrameAssist().parse_time_col(df, "t", C.DataType.INPUT)
    assert df["t"].tolist() == pd.date_range("2021-01-01", periods=3, freq="D", tz="UTC").tolist()


@pytest.mark.parametrize("call", [
    lambda: FrameAssist.process_data(*fc()[:1], warn_msg=[], **{**FC_SETTINGS, "learning_type": type("S", (str,), {})(FC)}),
    lambda: FrameAssist.process_data(fc_frame().to_numpy(), warn_msg=[], **FC_SETTINGS),
    lambda: FrameAssist.process_data(*fc()[:1], warn_msg=(), **FC_SETTINGS),
    lambda: FrameAssist().get_cols_idx(ABC, ("a",), C.COLUMN_ROLE_FEATURE, FC),
    lambda: FrameAssist().validate_input_data(fc_frame(), FC, "0.2", []),
], ids=["str-subclass", "array-frame", "tuple-warnings", "tuple-columns", "text-holdout-size"])
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()
