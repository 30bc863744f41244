"""Errors and inputs of the window and value helpers as callers meet them: the
exception types a failing call raises (each also of the clearer type these
calls raised with their own message), and inputs that work like the plain
values they stand for."""
import subprocess
import sys
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer

from tavori_ts_libs.deps.klav.preprocessing import transformer as vt
from tavori_ts_libs.klav.estimators.utils.series_prep import get_optimized_n_jobs
from tavori_ts_libs.klav.joint_optimizers.cv.series_splitters import TimeSeriesTrainTestSplit
from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lft
from tavori_ts_libs.sklearn.windowed_target_regressors import get_future_exogenous_input

X = np.arange(1.0, 61.0).reshape(20, 3)
IMPUTER = SimpleImputer().fit(X[:, [0, 2]])
EXOGENOUS_COLUMNS_TEXT = "supporting_features provided, but supporting_features.shape[1] is incorrect"

# call, the exception type, the other type the error is also of (or None), message
ERROR_CASES = [
    pytest.param(lambda: vt.Log([1.0], [0]).transform(X), IndexError, TypeError,
                 "feature_columns must hold column positions", id="float-column-log"),
    pytest.param(lambda: vt.TargetColumnsSelector([1.0]).transform(X), IndexError, TypeError,
                 "target_columns must hold column positions", id="float-column-selector"),
    pytest.param(lambda: vt.XYScaler(object()).fit(X, X), AttributeError, TypeError,
                 "base_scaler must be a scikit-learn style scaler", id="scaler-without-fit"),
    pytest.param(lambda: vt._get_inv_log_transform(1.0, 2.0), TypeError, None,
                 "positional argument", id="inverse-log-one-argument"),
    pytest.param(lambda: get_future_exogenous_input(IMPUTER, np.ones((2, 3)), X, [0, 2], 2),
                 AssertionError, ValueError, EXOGENOUS_COLUMNS_TEXT, id="future-rows-columns"),
]


@pytest.mark.parametrize("call, error, also, text", ERROR_CASES)
def test_failing_calls_raise_the_expected_type(call, error, also, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)
    if also is not None:
        assert isinstance(info.value, also)


def test_future_rows_column_check_holds_under_optimisation():
    code = (
        "import numpy as np\n"
        "from sklearn.impute import SimpleImputer\n"
        "from tavori_ts_libs.sklearn.windowed_target_regressors import "
        "get_future_exogenous_input as g\n"
        "X = np.ones((4, 3))\n"
        "try:\n"
        "    g(SimpleImputer().fit(X[:, :2]), np.ones((2, 3)), X, [0, 2], 2)\n"
        "except AssertionError as err:\n"
        "    print(err)\n"
    )
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                         timeout=120, check=True)
    assert out.stdout.strip() == EXOGENOUS_COLUMNS_TEXT


def _split(**kwargs):
    train, test = next(TimeSeriesTrainTestSplit(**kwargs).split(np.zeros((5, 1))))
    return train.tolist(), test.tolist()


def _windows(cls, columns, **kwargs):
    """Every result of ``transform`` of a fitted ``cls`` built on ``columns``."""
    return cls(columns, columns, **kwargs).fit(X).transform(X)


def _per_series_inverse(cls, columns):
    transformer = cls(columns, columns, lookback_win=3).fit(X)
    return transformer.inverse_transform(transformer.transform(X)[1])


# call, what it gives, what the plain input gives
INPUT_CASES = [
    pytest.param(lambda: get_optimized_n_jobs(Decimal(4), 3), lambda: 3, id="decimal-jobs"),
    pytest.param(lambda: _split(n_test_size=True), lambda: _split(n_test_size=1),
                 id="bool-test-size"),
    pytest.param(lambda: _windows(lft.TimeTensorTransformer, range(2), lookback_win=3),
                 lambda: _windows(lft.TimeTensorTransformer, [0, 1], lookback_win=3),
                 id="range-columns-windows"),
    pytest.param(lambda: _windows(lft.Flatten, pd.Index([2, 0]), lookback_win=[2, [1, 3]]),
                 lambda: _windows(lft.Flatten, [2, 0], lookback_win=[2, [1, 3]]),
                 id="index-columns-flatten"),
    pytest.param(lambda: _per_series_inverse(lft.NormalizedFlatten, pd.Index([0, 1])),
                 lambda: _per_series_inverse(lft.NormalizedFlatten, [0, 1]),
                 id="index-columns-per-series"),
    pytest.param(lambda: _per_series_inverse(lft.DifferenceFlatten, range(1, 3)),
                 lambda: _per_series_inverse(lft.DifferenceFlatten, [1, 2]),
                 id="range-columns-per-series"),
    pytest.param(lambda: _windows(lft.SummaryStatistics, pd.Index([0, 1]), lookback_win=4, n_jobs=1),
                 lambda: _windows(lft.SummaryStatistics, [0, 1], lookback_win=4, n_jobs=1),
                 id="index-columns-extractor"),
]


@pytest.mark.parametrize("call, plain", INPUT_CASES)
def test_inputs_work_as_the_plain_values(call, plain):
    got, expected = call(), plain()
    if isinstance(expected, tuple) and isinstance(expected[0], np.ndarray):
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            np.testing.assert_array_equal(g, e)
    elif isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(got, expected)
    else:
        assert got == expected
