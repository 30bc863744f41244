import subprocess
import sys
from fractions import Fraction

import pytest

from tavori_ts_libs.utils import constants as C

LEARNING_TYPES = [
    C.LEARNING_TYPE_TIMESERIES_FORECASTING,
    C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
]
SIZES = [
    C.TSHIRT_SIZE_SMALL,
    C.TSHIRT_SIZE_MEDIUM,
    C.TSHIRT_SIZE_LARGE,
    C.TSHIRT_SIZE_EXTRA_LARGE,
]
ROLES = [
    C.COLUMN_ROLE_TARGET,
    C.COLUMN_ROLE_FEATURE,
    C.COLUMN_ROLE_SUPPORTING_FEATURE,
    C.COLUMN_ROLE_TIMESTAMP,
    C.COLUMN_ROLE_ANOMALY_LABEL,
]
KEYS = [C.ROW, C.COLUMN, C.MIN, C.MAX, C.THRESHOLD, C.HOLDOUT_MAX_RATIO, C.HOLDOUT_MIN, C.HOLDOUT_MAX]


def test_validation_names_import():
    from tavori_ts_libs.utils.constants import (  # noqa: F401
        COLUMN, COLUMN_ROLE_ANOMALY_LABEL, COLUMN_ROLE_FEATURE,
        COLUMN_ROLE_SUPPORTING_FEATURE, COLUMN_ROLE_TARGET, COLUMN_ROLE_TIMESTAMP,
        HOLDOUT_MAX, HOLDOUT_MAX_RATIO, HOLDOUT_MIN, INPUT_DATA_LIMITATION,
        LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, LEARNING_TYPE_TIMESERIES_FORECASTING,
        MAX, MIN, ROW, THRESHOLD, TSHIRT_SIZE_EXTRA_LARGE, TSHIRT_SIZE_LARGE,
        TSHIRT_SIZE_MEDIUM, TSHIRT_SIZE_SMALL, DataType,
    )


@pytest.mark.parametrize("group", [LEARNING_TYPES, SIZES, ROLES, KEYS], ids=["learning", "size", "role", "key"])
def test_groups_are_distinct_plain_strings(group):
    assert all(type(v) is str for v in group)
    assert len(set(group)) == len(group)


def test_documented_texts():
    assert LEARNING_TYPES == ["forecasting", "timeseries_anomaly_prediction"]
    assert SIZES == ["S", "M", "L", "XL"]


def test_data_type_members_have_text_values():
    assert [m.name for m in C.DataType] == ["INPUT", "TRAINING", "HOLDOUT"]
    assert all(type(m.value) is str and m.value for m in C.DataType)


@pytest.mark.parametrize("learning_type", LEARNING_TYPES)
def test_limits_shared_by_size_classes(learning_type):
    rows = C.INPUT_DATA_LIMITATION[learning_type][C.ROW]
    assert type(rows[C.MIN]) is int and rows[C.MIN] > 0
    ratio = rows[C.HOLDOUT_MAX_RATIO]
    assert 0 < float(ratio) < 1
    assert ratio == Fraction(1, 3)  # exact, so it can be named in words


def test_forecasting_warning_threshold():
    rows = C.INPUT_DATA_LIMITATION[C.LEARNING_TYPE_TIMESERIES_FORECASTING][C.ROW]
    assert type(rows[C.THRESHOLD]) is int and rows[C.THRESHOLD] >= rows[C.MIN]


def test_anomaly_holdout_row_limits():
    rows = C.INPUT_DATA_LIMITATION[C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION][C.ROW]
    assert type(rows[C.HOLDOUT_MIN]) is int and type(rows[C.HOLDOUT_MAX]) is int
    assert 0 < rows[C.HOLDOUT_MIN] <= rows[C.HOLDOUT_MAX]


@pytest.mark.parametrize("learning_type", LEARNING_TYPES)
def test_size_class_limits_are_counts_growing_with_the_class(learning_type):
    table = C.INPUT_DATA_LIMITATION[learning_type]
    row_max = [table[s][C.ROW][C.MAX] for s in SIZES]
    col_max = [table[s][C.COLUMN][C.MAX] for s in SIZES]
    assert all(type(v) is int for v in row_max + col_max)
    assert row_max == sorted(row_max) and col_max == sorted(col_max)
    assert row_max[0] > table[C.ROW][C.MIN]
    assert col_max[0] >= 1


def test_import_stays_light():
    code = (
        "import sys, tavori_ts_libs.utils.constants, tavori_ts_libs.utils.messages.messages;"
        "print(sorted(m for m in ('numpy', 'pandas', 'sklearn') if m in sys.modules))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, env={"PYTHONPATH": ":".join(sys.path)})
    assert out.stdout.strip() == "[]"
