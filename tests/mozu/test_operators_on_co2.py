"""Each operator of `tavori_ts_libs.mozu`: built, its schema checked, trained and used on monthly CO2.

The series is statsmodels' CO2 record, resampled to months.  Search budgets
are tiny and every job count is 1.
"""
import importlib
import pickle

import numpy as np
import pytest
from statsmodels import datasets

import tavori_ts_libs  # noqa: F401  (puts the local stand-ins on the path)
from mozu.operators import IndividualOp, Operator
from mozu.schemas import ValidationError


@pytest.fixture(scope="module")
def co2():
    return datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()[:240]


def _lagged(y, k=4):
    """Rows of k consecutive values, and the value after each."""
    rows = np.column_stack([y[i:len(y) - k + i] for i in range(k)])
    return rows, y[k:]


QUICK_SEARCH = dict(total_execution_time=1, execution_time_per_pipeline=0.01, dag_granularity="tiny",
                    n_jobs=1, n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
                    execution_platform="single_node_random_search")


def _flat_window(y):
    X = y.reshape(-1, 1)
    return (X[:200], X[:200]), X[188:200], (1, 1)


def _blend(y):
    rows, target = _lagged(y)
    return (rows[:200], target[:200]), rows[200:210], (10,)


def _windows(y):
    X = y.reshape(-1, 1)
    return (X[:200],), X[200:210], (10, 4)


def _row_windows(y):
    rows, _ = _lagged(y)
    return (rows[:200],), rows[200:210], (10, 4)


def _detector_rows(y):
    rows, _ = _lagged(y, 3)
    return (rows[:200],), rows[200:210], (10,)


def _series(y):
    X = y.reshape(-1, 1)
    return (X[:200],), X[200:236], (36, 1)


# module, operator, good hyperparameters, (bad hyperparameters, key named in the refusal), data, method
CASES = [
    ("flat_window_ensembler", "FlatWindowEnsembler",
     dict(feature_columns=[0], target_columns=[0], lookback_win=12, pred_win=1, **QUICK_SEARCH),
     (dict(feature_columns=["0"], target_columns=[0], lookback_win=12, pred_win=1), "feature_columns"),
     _flat_window, "predict"),
    ("bounded_point_detector", "BoundedPointDetector",
     dict(algorithm="hw", confidence_interval=0.99, target_column_indices=[0]),
     (dict(algorithm="holt"), "algorithm"), _series, "predict"),
    ("general_detector", "GeneralDetector", dict(predict_function="decision_function"),
     (dict(score_sign=0), "score_sign"), _detector_rows, "predict"),
    ("blend_regressor", "BlendRegressor",
     dict(total_execution_time=0.002, execution_time_per_pipeline=0.001, n_leaders_for_ensemble=1,
          n_estimators_for_pred_interval=1, execution_platform="single_node_random_search"),
     None, _blend, "predict"),
    ("multi_window_op", "MultiWindowOp", dict(lookback_window=4),
     (dict(lookback_window=4, prediction_horizon=None), "prediction_horizon"), _windows, "transform"),
    ("row_center_op", "RowCenterOp", dict(lookback_window=4),
     (dict(lookback_window=4, random_state=0), "random_state"), _row_windows, "transform"),
]


@pytest.mark.parametrize("module, name, good, bad, data, method", CASES, ids=[c[0] for c in CASES])
def test_operator_validates_trains_and_predicts(co2, module, name, good, bad, data, method):
    mod = importlib.import_module(f"tavori_ts_libs.mozu.{module}")
    planned = getattr(mod, name)
    assert isinstance(planned, IndividualOp) and isinstance(planned, Operator) and planned.name() == name
    assert planned.schemas() is mod._combined_schemas and "Parameters" in planned.__doc__
    wrapped = mod.model_to_be_wrapped
    assert wrapped.__name__ == name and wrapped.__module__.startswith("tavori_ts_libs.")
    op = planned(**good)
    for key, value in good.items():
        assert getattr(op, key) == value  # hyperparameters read as attributes
    if bad is not None:
        settings, key = bad
        with pytest.raises(ValidationError, match=repr(key)) as refused:
            planned(**settings)
        assert refused.value.path[0] == key
    fit_args, X_new, shape = data(co2)
    assert op.fit(*fit_args) is op
    twin = pickle.loads(pickle.dumps(op))
    out = np.asarray(getattr(op, method)(X_new))
    np.testing.assert_array_equal(np.asarray(getattr(twin, method)(X_new)), out)
    assert out.shape == shape and np.isfinite(out.astype(float)).all()
    if name != "BlendRegressor":
        assert isinstance(op.impl()._wrapped_model, wrapped)
    else:
        assert isinstance(op.impl(), wrapped)
    if module == "blend_regressor":  # a plain regression on lagged CO2 forecasts it closely
        np.testing.assert_allclose(out, _lagged(co2)[1][200:210], atol=1.5)
    if module == "bounded_point_detector":  # a clean stretch of the record: nothing flagged
        assert (out == 1).mean() > 0.9
