"""The public checks of FrameAssist refuse a missing frame, column list or time
column naming the argument (a missing column with the frame's own KeyError)."""
import numpy as np
import pandas as pd
import pytest

from tavori_ts_libs.utils import constants as K
from tavori_ts_libs.utils.frame_assist import FrameAssist

FA = FrameAssist()
FORECASTING = K.LEARNING_TYPE_TIMESERIES_FORECASTING


def frame(n=10):
    return pd.DataFrame({"t": np.arange(n), "a": np.arange(n, dtype=float)})


def process(**columns):
    settings = dict(target_columns=[1], feature_columns=-1, timestamp_column=0)
    settings.update(columns)
    return FrameAssist.process_data(frame(40), FORECASTING, holdout_size=0.2, user_holdout_df=None,
                                    tshirt_size=K.TSHIRT_SIZE_SMALL, warn_msg=[],
                                    anomaly_label_column=None, **settings)


# call, exception, message fragment
CASES = [
    pytest.param(lambda: FA.check_user_holdout_newer(frame(), frame(), 0), TypeError,
                 "time_col must be a str or None, not int", id="holdout-newer-time-col-int"),
    pytest.param(lambda: process(target_columns=np.array([1, 0])), ValueError, "target_columns must be",
                 id="process-target-array"),
    pytest.param(lambda: process(feature_columns=pd.Index([1, 0])), ValueError, "feature_columns must be",
                 id="process-feature-index"),
    pytest.param(lambda: process(timestamp_column=np.array([0, 1])), ValueError, "timestamp_column must be",
                 id="process-time-array"),
    pytest.param(lambda: FA.check_missing(None, [0]), TypeError,
                 "df must be a pandas DataFrame, not NoneType", id="check_missing-df-None"),
    pytest.param(lambda: FA.str2float(None, [0], "target"), TypeError, "df must be a pandas DataFrame",
                 id="str2float-df-None"),
    pytest.param(lambda: FA.get_cols_idx(frame(), None, "target", FORECASTING), TypeError,
                 "cols must be a list of column positions or names", id="get_cols_idx-cols-None"),
    pytest.param(lambda: FA.validate_data_len(None, FORECASTING, K.TSHIRT_SIZE_SMALL, []), TypeError,
                 "df must be a pandas DataFrame", id="validate_data_len-df-None"),
    pytest.param(lambda: FA.parse_time_col(frame(), "zz", K.DataType.INPUT), KeyError,
                 r"time_col is 'zz', which is not a column of data_df", id="parse-missing-time-col"),
    pytest.param(lambda: FA.validate_time_interval(frame(), "zz", [], K.DataType.INPUT), KeyError,
                 r"time_col is 'zz', which is not a column of df", id="interval-missing-time-col"),
    pytest.param(lambda: FA.parse_time_col(np.zeros((3, 2)), "t", K.DataType.INPUT), IndexError,
                 "data_df must be a pandas DataFrame, not ndarray", id="parse-array"),
    pytest.param(lambda: FA.validate_time_interval(None, "t", [], K.DataType.INPUT),
                 TypeError, "df must be a pandas DataFrame, not NoneType", id="interval-None"),
]


@pytest.mark.parametrize("call, error, fragment", CASES)
def test_bad_input_names_the_argument(call, error, fragment):
    with pytest.raises(error, match=fragment):
        call()


def test_an_empty_holdout_is_never_older_than_the_training_rows():
    # no rows to compare: nothing out of order (it used to fail on the first row)
    assert FA.check_user_holdout_newer(frame(), frame(0), "t") is None
    assert FA.check_user_holdout_newer(frame(0), frame(), "t") is None


def texts():
    return pd.DataFrame({"a": ["1"], "b": ["2"]})


# call, the error's type as the lookups give it (the checks' own types stay beside it)
LOOKUP_ERRORS = [
    pytest.param(lambda: FA.check_missing(None, [0]), AttributeError, id="check_missing-df-None"),
    pytest.param(lambda: FA.str2float(None, [0], "target"), AttributeError, id="str2float-df-None"),
    pytest.param(lambda: FA.str2float(texts(), ["a"], "target"), TypeError, id="str2float-label-as-position"),
    pytest.param(lambda: FA.str2float(texts(), [1.0], "target"), TypeError, id="str2float-float-position"),
    pytest.param(lambda: FA.check_missing(texts(), [0]), TypeError, id="check_missing-text-column"),
    # the frame's columns are read before the column list
    pytest.param(lambda: FA.get_cols_idx(None, None, "target", FORECASTING), AttributeError,
                 id="get_cols_idx-df-and-cols-None"),
    # the time column is looked up first: an array is indexed by its name
    pytest.param(lambda: FA.parse_time_col(np.zeros((3, 2)), "t", K.DataType.INPUT), IndexError,
                 id="parse-array"),
    pytest.param(lambda: FA.validate_time_interval(np.zeros((3, 2)), "t", [], K.DataType.INPUT),
                 IndexError, id="interval-array"),
    pytest.param(lambda: FA.parse_time_col(None, "t", K.DataType.INPUT), TypeError, id="parse-None"),
    pytest.param(lambda: FA.validate_time_interval(None, "t", [], K.DataType.INPUT), TypeError,
                 id="interval-None"),
]


@pytest.mark.parametrize("call, error", LOOKUP_ERRORS)
def test_bad_frames_and_positions_raise_the_lookup_errors(call, error):
    with pytest.raises(error):
        call()


def test_negative_positions_count_from_the_last_column_and_no_positions_need_no_frame():
    assert FA.str2float(texts(), [-1], "target")["b"].tolist() == [2.0]
    with pytest.raises(Exception, match="^TAVORITSLIBS0091E:.* b "):
        FA.check_missing(pd.DataFrame({"a": [1.0], "b": [np.nan]}), [-1])
    assert FA.str2float(None, [], "target") is None and FA.check_missing(None, []) is None


def process_array(learning_type=FORECASTING, holdout_size=0.2, user_holdout_df=None):
    return FrameAssist.process_data(np.zeros((40, 2)), learning_type, [1], -1, -1, None, holdout_size,
                                    user_holdout_df, K.TSHIRT_SIZE_SMALL, [])


# the settings and the size are checked before the frames' columns are read
@pytest.mark.parametrize("call, message_id", [
    (lambda: process_array(learning_type="bogus"), "TAVORITSLIBS0068E"),
    (lambda: process_array(K.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, user_holdout_df=[1]),
     "TAVORITSLIBS0094E"),
    (lambda: process_array(holdout_size=0), "TAVORITSLIBS0095E"),
    (lambda: process_array(holdout_size=20), "TAVORITSLIBS0101E"),
    (lambda: FA.validate_input_data(frame(0), K.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, 5, []),
     "TAVORITSLIBS0097E"),
], ids=["learning-type", "anomaly-holdout", "size-0", "size-above-limit", "anomaly-count-no-rows"])
def test_rules_of_the_settings_come_before_the_frame_checks(call, message_id):
    with pytest.raises(Exception, match=f"^{message_id}") as caught:
        call()
    assert type(caught.value) is Exception


def test_a_frame_is_required_where_its_columns_or_rows_are_read():
    with pytest.raises(AttributeError, match="df must be a pandas DataFrame") as caught:
        process_array()
    assert isinstance(caught.value, TypeError)
    warnings = []
    rows = np.zeros((50, 2))
    assert FA.validate_data_len(rows, FORECASTING, K.TSHIRT_SIZE_SMALL, warnings) is rows
    assert len(warnings) == 1  # short data: TAVORITSLIBS0007W
    with pytest.raises(AttributeError, match="df must be a pandas DataFrame"):
        FA.validate_data_len(np.zeros((10001, 1)), FORECASTING, K.TSHIRT_SIZE_SMALL, [])


# positions are checked as they are reached: a column before a bad position is worked on first
@pytest.mark.parametrize("call, message_id", [
    (lambda: FA.str2float(pd.DataFrame({"a": ["x"], "b": ["2"]}), [1, 0, 9], "target"), "TAVORITSLIBS0073E"),
    (lambda: FA.str2float(pd.DataFrame({"a": ["x"]}), [0, "a"], "target"), "TAVORITSLIBS0073E"),
    (lambda: FA.check_missing(pd.DataFrame({"a": [np.nan]}), [0, 9]), "TAVORITSLIBS0091E"),
])
def test_work_on_a_column_comes_before_the_check_of_a_later_position(call, message_id):
    with pytest.raises(Exception, match=f"^{message_id}") as caught:
        call()
    assert type(caught.value) is Exception


def test_str2float_checks_every_position_before_it_writes():
    df = pd.DataFrame({"a": ["1"], "b": ["2"]})
    with pytest.raises(IndexError):
        FA.str2float(df, [0, 5], "target")
    assert df["a"].tolist() == ["1"]
