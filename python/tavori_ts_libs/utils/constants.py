"""Minimal local implementation of the package constants used by input validation."""

from enum import Enum
from fractions import Fraction

# Learning types, compared by equality with a request's ``learning_type``.
LEARNING_TYPE_TIMESERIES_FORECASTING = "forecasting"
LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION = "timeseries_anomaly_prediction"
LEARNING_TYPES = (
    LEARNING_TYPE_TIMESERIES_FORECASTING,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
)

# Size classes (the accepted ``tshirt_size`` values), smallest first.
TSHIRT_SIZE_SMALL = "S"
TSHIRT_SIZE_MEDIUM = "M"
TSHIRT_SIZE_LARGE = "L"
TSHIRT_SIZE_EXTRA_LARGE = "XL"
TSHIRT_SIZES = (
    TSHIRT_SIZE_SMALL,
    TSHIRT_SIZE_MEDIUM,
    TSHIRT_SIZE_LARGE,
    TSHIRT_SIZE_EXTRA_LARGE,
)

# Column roles; they also name the columns in messages ("target and
# supporting feature columns", "No usable timestamp column", ...).
COLUMN_ROLE_TARGET = "target"
COLUMN_ROLE_FEATURE = "feature"
COLUMN_ROLE_SUPPORTING_FEATURE = "supporting feature"
COLUMN_ROLE_TIMESTAMP = "timestamp"
COLUMN_ROLE_ANOMALY_LABEL = "anomaly label"


class DataType(Enum):
    """Which data a frame holds; ``value`` reads well in " in the <value> data"."""

    INPUT = "input"
    TRAINING = "training"
    HOLDOUT = "holdout"


# Keys of INPUT_DATA_LIMITATION.
ROW = "row"
COLUMN = "column"
MIN = "min"
MAX = "max"
THRESHOLD = "threshold"
HOLDOUT_MAX_RATIO = "holdout_max_ratio"
HOLDOUT_MIN = "holdout_min"
HOLDOUT_MAX = "holdout_max"

# Limits on the input data, per learning type.
#
# [learning type][ROW] holds the limits shared by all size classes:
#   MIN                least number of training rows;
#   THRESHOLD          (forecasting) largest row count that still draws the
#                      "few rows" warning;
#   HOLDOUT_MAX_RATIO  largest holdout share of the rows, an exact Fraction so
#                      that one third can be named in words;
#   HOLDOUT_MIN, HOLDOUT_MAX  (anomaly prediction) least and most holdout rows.
# [learning type][size class][ROW][MAX] is the most rows used (older rows are
# dropped) and [learning type][size class][COLUMN][MAX] the most role columns.
INPUT_DATA_LIMITATION = {
    LEARNING_TYPE_TIMESERIES_FORECASTING: {
        ROW: {
            MIN: 10,
            THRESHOLD: 100,
            HOLDOUT_MAX_RATIO: Fraction(1, 3),
        },
        TSHIRT_SIZE_SMALL: {ROW: {MAX: 10_000}, COLUMN: {MAX: 20}},
        TSHIRT_SIZE_MEDIUM: {ROW: {MAX: 100_000}, COLUMN: {MAX: 100}},
        TSHIRT_SIZE_LARGE: {ROW: {MAX: 1_000_000}, COLUMN: {MAX: 500}},
        TSHIRT_SIZE_EXTRA_LARGE: {ROW: {MAX: 10_000_000}, COLUMN: {MAX: 1_000}},
    },
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION: {
        ROW: {
            MIN: 20,
            HOLDOUT_MAX_RATIO: Fraction(1, 3),
            HOLDOUT_MIN: 10,
            HOLDOUT_MAX: 10_000,
        },
        TSHIRT_SIZE_SMALL: {ROW: {MAX: 10_000}, COLUMN: {MAX: 20}},
        TSHIRT_SIZE_MEDIUM: {ROW: {MAX: 100_000}, COLUMN: {MAX: 100}},
        TSHIRT_SIZE_LARGE: {ROW: {MAX: 1_000_000}, COLUMN: {MAX: 500}},
        TSHIRT_SIZE_EXTRA_LARGE: {ROW: {MAX: 10_000_000}, COLUMN: {MAX: 1_000}},
    },
}

# Time steps count as irregular when the sample standard deviation of the gaps
# between consecutive time values exceeds this percentage of their mean.
TIME_GAP_SPREAD_MAX_PERCENT = 20.0
