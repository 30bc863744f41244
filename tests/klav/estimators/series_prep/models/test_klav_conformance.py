"""KLAVTimeSeriesEstimator and the ensemblers: exact error types and texts,
missing values outside the columns read, stored state, one-step recursion,
interval layout of exogenous per-series steps, class tree and the
deep-learning input size."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from tavori_ts_libs._compat.scikeras import KerasRegressor
from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.estimators.series_prep.models import klav_estimators as ke
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    DifferenceFlatWindowEnsembler,
    FlatWindowEnsembler,
    KLAVTimeSeriesEstimator,
    LocalizedFlatWindowEnsembler,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    Flatten,
    LocalizedFlattenX,
)
from tavori_ts_libs.utils.messages.messages import Messages

ROWS_TEXT = "number of rows in exogenous cols should match with pred win."
COLUMNS_TEXT = "exogenous cols not in proper format."


@pytest.fixture
def series():
    """Two smooth series and two informative exogenous columns, 40 rows."""
    t = np.arange(40.0)
    return np.c_[5 + np.sin(t / 3) + 0.05 * t, 3 + np.cos(t / 4), 1 + 0.1 * t,
                 2 + np.sin(t / 5)]


def make(step, targets, features=None, final=None, **kw):
    features = list(targets) if features is None else list(features)
    return KLAVTimeSeriesEstimator([("w", step), ("r", final or LinearRegression())], features,
                                   list(targets), lookback_win=step.lookback_win,
                                   pred_win=step.pred_win, **kw)


def look_ahead_estimator(look_ahead, pred_win, **kw):
    step = Flatten([0], [0], look_ahead_fcol_index=look_ahead, lookback_win=3, pred_win=pred_win)
    return make(step, [0], look_ahead_fcolumns=look_ahead, store_lookback_history=True, **kw)


def blend(n_copies=5):
    return BlendRegressor(stages=[[LinearRegression()]], total_execution_time=0.02,
                          execution_time_per_pipeline=0.01, cv=2, n_leaders_for_ensemble=1,
                          n_estimators_for_pred_interval=n_copies)


def catalogue(message_id):
    return Messages.get_message(message_id=message_id)


# --------------------------------------------------------------------------
# Error types
# --------------------------------------------------------------------------

def _unfitted_ensemble(series):
    est = make(Flatten([0], [0], lookback_win=4), [0], final=blend()).fit(series)
    est.estimator = blend()
    return est.predict_proba(series)


# call on the series fixture, exception type, exact text, type of its cause (or None)
@pytest.mark.parametrize("call, error, text, cause", [
    pytest.param(lambda series: FlatWindowEnsembler([0, 1], [0, 1], 3, 1)
                 ._reset_fc_cols_and_lookback([0, 6], [0], [-1, 2], 1),
                 AssertionError, "feature col should not be part of target col.", None,
                 id="look-ahead-target-column"),
    pytest.param(lambda series: look_ahead_estimator([2], 3).fit(series)
                 .predict(series, supporting_features=np.array([1.0, 2.0])),
                 AssertionError, ROWS_TEXT, None, id="future-rows"),
    pytest.param(lambda series: look_ahead_estimator([2], 3).fit(series)
                 .predict(series, supporting_features=np.ones((3, 2))),
                 AssertionError, COLUMNS_TEXT, None, id="future-columns"),
    pytest.param(lambda series: make(Flatten([0, 1], [0, 1], lookback_win=4), [0, 1],
                                     multistep_prediction_win=3).fit(series)
                 .predit_recursive_multi_step(series[:4]),
                 Exception, catalogue("TAVORITSLIBS0051E"), None, id="window-recursion-no-strategy"),
    pytest.param(_unfitted_ensemble, Exception, catalogue("TAVORITSLIBS0052E"), NotFittedError,
                 id="interval-of-unfitted-ensemble"),
    pytest.param(lambda series: LocalizedFlatWindowEnsembler([1, 0], [0, 1], 3, 1),
                 Exception, catalogue("TAVORITSLIBS0035E"), None, id="localized-reordered"),
    pytest.param(lambda series: DifferenceFlatWindowEnsembler([1, 0], [0, 1], 3, 1),
                 Exception, catalogue("TAVORITSLIBS0035E"), None, id="difference-reordered"),
])
def test_error_types_and_texts(series, call, error, text, cause):
    with pytest.raises(error) as err:
        call(series)
    assert str(err.value) == text
    if cause is not None:
        assert isinstance(err.value.__cause__, cause)


# --------------------------------------------------------------------------
# Missing values
# --------------------------------------------------------------------------

class _OwnColumnsFlatten(Flatten):
    """A `Flatten` that reads its own columns only (the stock one checks them all)."""

    def _own_columns(self, X):
        X = np.array(X, dtype=np.float64)
        read = {*self.feature_col_index, *self.target_col_index, *self.look_ahead_fcol_index}
        X[:, [c for c in range(X.shape[1]) if c not in read]] = 0.0
        return X

    def fit(self, X, y=None):
        return super().fit(self._own_columns(X), y)

    def transform(self, X, y=None):
        return super().transform(self._own_columns(X))


@pytest.mark.parametrize("call", [
    pytest.param(lambda est, X: est.fit(X), id="fit"),
    pytest.param(lambda est, X: est.predict_proba(X), id="intervals"),
    pytest.param(lambda est, X: est.score(X), id="score"),
    pytest.param(lambda est, X: est.predict_sliding_window(X), id="sliding-window"),
])
def test_missing_values_only_refused_in_the_columns_read(series, call):
    """Column 3 is read by no role and no step: its NaN is accepted; a NaN in
    the look-ahead column 2 is refused."""
    step = _OwnColumnsFlatten([0, 1], [0, 1], look_ahead_fcol_index=[2], lookback_win=4)
    est = make(step, [0, 1], final=blend(), look_ahead_fcolumns=[2]).fit(series)
    holed = series.copy()
    holed[5, 3] = np.nan
    call(est, holed)
    holed[5, 2] = np.nan
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        call(est, holed)


# --------------------------------------------------------------------------
# Forecast input
# --------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
@pytest.mark.parametrize("look_ahead, pred_win, future, text", [
    ([2], 3, np.ones((2, 1)), ROWS_TEXT),
    ([2], 3, np.ones((3, 2)), COLUMNS_TEXT),
    ([2, 3], 1, np.asmatrix([[1.0, 2.0]]), ROWS_TEXT),  # squeezed to one column of 2 rows
    ([2], 3, np.asmatrix([[1.0, 2.0, 3.0]]), None),      # squeezed to the 3 future values
    ([2, 3], 1, np.array([[1.0, 2.0]]), None),
])
def test_look_ahead_shape_checks(series, look_ahead, pred_win, future, text):
    est = look_ahead_estimator(look_ahead, pred_win).fit(series)
    if text is None:
        assert est.predict(series, supporting_features=future).shape == (pred_win, 1)
        return
    with pytest.raises(ValueError) as err:
        est.predict(series, supporting_features=future)
    assert str(err.value) == text


def test_stored_history_does_not_follow_the_callers_array(series):
    data = series.copy()
    est = make(Flatten([0, 1], [0, 1], lookback_win=4), [0, 1],
               store_lookback_history=True).fit(data)
    before = est.predict()
    data[-4:] += 100.0
    np.testing.assert_array_equal(est.lookback_data_X, series[-4:])
    np.testing.assert_array_equal(est.predict(), before)


# --------------------------------------------------------------------------
# Recursive prediction
# --------------------------------------------------------------------------

def test_one_step_recursion_is_the_window_forecast(series):
    """With one step the recursion forecasts each window as `predict` does, so a
    look-ahead column holds its stored mean, not 0.0."""
    step = Flatten([0, 1], [0, 1], look_ahead_fcol_index=[2], lookback_win=4)
    est = make(step, [0, 1], look_ahead_fcolumns=[2], store_lookback_history=True,
               multistep_prediction_strategy="recursive").fit(series)
    windows = [series[i - 4:i] for i in range(4, 20)]
    expected = np.vstack([est.predict(w) for w in windows])
    np.testing.assert_allclose(est.predit_recursive_multi_step(series[:4]), expected[:1])
    np.testing.assert_allclose(est.predict_multi_step_sliding_window(series[:20]), expected,
                               rtol=1e-12)
    zero_future = est.predict(series[:4], supporting_features=np.zeros(1))
    assert not np.allclose(expected[:1], zero_future)


def test_recursion_over_reordered_feature_columns(series):
    """Windows of columns [1, 0] forecasting targets [0, 1]: a forecast feeds its
    steps back, while the per-window recursion asks for the targets' order."""
    step = Flatten([1, 0], [0, 1], lookback_win=4)
    est = make(step, [0, 1], features=[1, 0], multistep_prediction_strategy="recursive",
               multistep_prediction_win=3).fit(series)
    rows = np.array([series[i - 4:i][:, [1, 0]].ravel() for i in range(4, 40)])
    model = LinearRegression().fit(rows, series[4:, :2])
    window, expected = series[10:14].copy(), []
    for _ in range(3):
        pred = model.predict(window[:, [1, 0]].ravel()[None])[0]
        expected.append(pred)
        fed_back = np.zeros(series.shape[1])
        fed_back[:2] = pred
        window = np.vstack([window[1:], fed_back])
    np.testing.assert_allclose(est.predict(series[:14]), expected, rtol=1e-10)
    for call in (lambda: est.predit_recursive_multi_step(series[:4]),
                 lambda: est.predict_multi_step_sliding_window(series)):
        with pytest.raises(Exception, match="TAVORITSLIBS0050E"):
            call()
    est.multistep_prediction_strategy = "Recursive"
    with pytest.raises(Exception, match="TAVORITSLIBS0051E"):
        est.predict(series)


def test_recursive_sliding_window_without_windows_checks_nothing(series):
    est = make(Flatten([0, 1], [0, 1], lookback_win=4), [0, 1],
               multistep_prediction_strategy="recursive", multistep_prediction_win=3)
    est.fit(series)
    est.pred_win = 2
    assert est._use_parallel_version_of_multi_step_sliding_window(series[:6]).shape == (0, 6)
    with pytest.raises(Exception, match="TAVORITSLIBS0049E"):
        est._use_parallel_version_of_multi_step_sliding_window(series)


# --------------------------------------------------------------------------
# Intervals
# --------------------------------------------------------------------------

@pytest.mark.parametrize("scheme", [None, "mean_division"])
def test_intervals_of_exogenous_per_series_step_keep_series_rows(series, scheme):
    """`LocalizedFlattenX` bounds are inverted but not regrouped: one row per
    window and series, one column per step, before the axis reversal; a mean
    scheme scales each row by its own series' mean."""
    blend = BlendRegressor(stages=[[LinearRegression()]], total_execution_time=0.02,
                           execution_time_per_pipeline=0.01, cv=2, n_leaders_for_ensemble=1,
                           n_estimators_for_pred_interval=5)
    step = LocalizedFlattenX([0, 1, 2], [0, 1], lookback_win=3, pred_win=2)
    est = make(step, [0, 1], features=[0, 1, 2], final=blend, multistep_prediction_win=2,
               data_transformation_scheme=scheme).fit(series)
    X = series[:4]
    bounds = est.predict_proba(X)
    assert bounds.shape == (2, 4, 2)  # (steps, windows x series, lower/upper)
    point = est._predict(np.vstack([X, np.zeros((2, 4))]))  # (windows, steps x series)
    per_series = point.reshape(2, 2, 2).transpose(1, 0, 2).reshape(2, 4)  # (steps, w x s)
    assert np.all(bounds[..., 0] <= per_series + 1e-9)
    assert np.all(per_series <= bounds[..., 1] + 1e-9)


# --------------------------------------------------------------------------
# Class tree, bookkeeping, fitting
# --------------------------------------------------------------------------

@pytest.mark.parametrize("cls", [FlatWindowEnsembler, DifferenceFlatWindowEnsembler,
                                 LocalizedFlatWindowEnsembler])
def test_ensembler_class_tree(cls):
    assert cls.__bases__ == (KLAVTimeSeriesEstimator,)
    assert {"__init__", "set_params", "name"} <= set(vars(cls))
    assert not hasattr(ke, "TimeSeriesTrainTestSplit")  # imported by fit when needed


def test_module_binds_the_names_it_is_built_from():
    import copy
    import multiprocessing
    import typing

    import joblib
    import pandas
    import sklearn.base
    import sklearn.metrics
    import sklearn.utils.validation

    from tavori_ts_libs.klav.estimators.utils import series_prep
    from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
    from tavori_ts_libs.klav.transformers.preprocessing import lag_feature_transforms as lags
    from tavori_ts_libs.utils.score import Score

    flatteners = ("Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX",
                  "LocalizedFlattenX", "NormalizedFlatten", "DifferenceNormalizedFlatten")
    expected = {
        "copy": copy, "List": typing.List, "Optional": typing.Optional, "np": np, "pd": pandas,
        "BaseEstimator": sklearn.base.BaseEstimator,
        "check_array": sklearn.utils.validation.check_array,
        "TargetTransformer": TargetTransformer, "BlendRegressor": BlendRegressor,
        **{name: getattr(series_prep, name) for name in (
            "check_model_type_is_dl", "check_object_is_estimator", "prepare_regressor",
            "get_optimized_n_jobs", "get_max_lookback")},
        **{name: getattr(lags, name) for name in flatteners},
        "get_scorer": sklearn.metrics.get_scorer, "Parallel": joblib.Parallel,
        "delayed": joblib.delayed, "cpu_count": multiprocessing.cpu_count,
        "Messages": Messages, "Score": Score,
        "KLAVTimeSeriesEstimator": KLAVTimeSeriesEstimator,
        "FlatWindowEnsembler": FlatWindowEnsembler,
        "DifferenceFlatWindowEnsembler": DifferenceFlatWindowEnsembler,
        "LocalizedFlatWindowEnsembler": LocalizedFlatWindowEnsembler,
    }
    bound = {name: value for name, value in vars(ke).items() if not name.startswith("__")}
    assert bound == expected


def test_named_steps_display_and_adjust_indices_walk(series):
    a1, a2 = Flatten([0], [0], lookback_win=2), Flatten([0], [0], lookback_win=2)
    est = KLAVTimeSeriesEstimator([("a", a1), ("a", a2), ("b", LinearRegression())], [0], [0],
                                  lookback_win=2)
    assert est.named_steps == {"a": a2, "b": est.steps[2][1]}
    single = make(Flatten([0], [0], lookback_win=2), [0])
    single._init_transformer_and_estimator()
    Xt, yt = single._display_transformations(series)
    assert Xt.shape == (38, 2) and yt.shape[0] == 38
    plain = type("Plain", (), {"transform": lambda self, X: X})()
    marked = type("Marked", (), {"transform": lambda self, X: X, "_adjust_indices": 3})()
    single.transformer_steps = [plain, marked]
    single._adjust_indices([1], [1])
    assert single.target_columns == [1] and marked._adjust_indices == 3
    old = make(Flatten([0, 1], [0], lookback_win=2), [0], features=[0, 1])
    old.look_ahead_fcolumns = None  # as restored from a state without look-ahead columns
    old._adjust_indices([0], [0])
    assert old.feature_columns == [0]


class _KerasLike(KerasRegressor):
    def __init__(self, input_dimension=(10,)):
        self.input_dimension = input_dimension

    def fit(self, X, y):
        self.width_ = X.shape[1]
        return self


class _NotKeras(BaseEstimator):
    def __init__(self, input_dimension=(10,)):
        self.input_dimension = input_dimension

    def fit(self, X, y):
        return self


@pytest.mark.parametrize("final, start, expected", [
    (_KerasLike, (10,), (8,)),
    (_KerasLike, (10, 4), (8, 4)),
    (_NotKeras, (10,), (10,)),
])
def test_deep_learning_input_dimension_follows_window_columns(series, final, start, expected):
    model = final(input_dimension=start)
    make(Flatten([0, 1], [0, 1], lookback_win=4), [0, 1], final=model).fit(series)
    assert tuple(model.input_dimension) == expected


@pytest.mark.parametrize("call", [
    lambda est, series: est.predict(series),
    lambda est, series: est.score(series),
    lambda est, series: est.predict_sliding_window(series),
    lambda est, series: est.predit_recursive_multi_step(series[:4]),
], ids=["predict", "score", "sliding-window", "recursive"])
def test_unfitted_predictions_are_type_errors_too(series, call):
    """Before a fit the steps are unbound: the error is scikit-learn's
    not-fitted error and the TypeError that reading them gives (after the
    estimator's own checks of its input, such as the window's row count)."""
    est = make(Flatten([0], [0], lookback_win=4), [0])
    with pytest.raises(NotFittedError) as err:
        call(est, series)
    assert isinstance(err.value, TypeError)
