"""KLAVTimeSeriesEstimator: construction, parameters, bookkeeping, value schemes,
fitting, forecasts, sliding windows and scoring."""
import inspect
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer, mean_absolute_error
from sklearn.model_selection import GridSearchCV

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import _value_schemes as vs
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.joint_optimizers.cv.series_splitters import TimeSeriesTrainTestSplit
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    Flatten,
    LocalizedFlatten,
    NormalizedFlatten,
)
from tavori_ts_libs.klav.transformers.feature_engineering.base import TargetTransformer
from tavori_ts_libs.utils.messages.messages import Messages


def msg(message_id, *args):
    return Messages.get_message(*args, message_id=message_id)


@pytest.fixture
def series():
    """Two positive, smooth series and an unused third column, 40 rows."""
    t = np.arange(40.0)
    return np.c_[5 + np.sin(t / 3) + 0.05 * t, 3 + np.cos(t / 4), 100 + t]


def flat_estimator(lookback=4, targets=(0, 1), features=None, **kw):
    targets = list(targets)
    features = targets if features is None else list(features)
    look_ahead = kw.get("look_ahead_fcolumns")
    step = Flatten(features, targets, look_ahead_fcol_index=look_ahead, lookback_win=lookback,
                   pred_win=kw.get("pred_win", 1))
    return KLAVTimeSeriesEstimator([("flat", step), ("lr", LinearRegression())], features,
                                   targets, lookback_win=lookback, **kw)


def flat_reference(X, lookback, features, targets, scale=None):
    """Least squares on hand-made flattened windows; returns (model, window maker)."""
    Xs = X if scale is None else scale(X)
    rows = np.array([Xs[i - lookback:i, features].ravel() for i in range(lookback, len(X))])
    model = LinearRegression().fit(rows, Xs[lookback:, targets])
    return model, lambda block: block[len(block) - lookback:, features].ravel()[None]


# --------------------------------------------------------------------------
# Construction and parameters
# --------------------------------------------------------------------------

def test_constructor_defaults_and_bookkeeping():
    t, m = Flatten([0], [0]), LinearRegression()
    with pytest.warns(UserWarning, match="'unknown'"):
        est = KLAVTimeSeriesEstimator([("first", t), ("second", m)], [0], [0], unknown=3)
    assert est.look_ahead_fcolumns == [] and est.lookback_win == 5 and est.pred_win == 1
    assert est.time_column == -1 and est.init_time_optimization is False
    assert est.data_transformation_scheme is None and est.algorithm == "_None"
    assert est.multistep_prediction_strategy is None and est.multistep_prediction_win == 1
    assert est.multivariate_column_encoding is False and est.store_lookback_history is False
    assert est.cv is None and est.transformer_steps is None and est.is_automate_run is True
    assert est.named_steps == {"first": t, "second": m}
    assert not hasattr(est, "estimator") and not hasattr(est, "unknown")
    other = KLAVTimeSeriesEstimator([("first", t), ("second", m)], [0], [0])
    assert other.look_ahead_fcolumns is not est.look_ahead_fcolumns
    logged = KLAVTimeSeriesEstimator([], [0], [0], data_transformation_scheme="log", estimator=m)
    assert logged.algorithm == "_log" and logged.estimator is m


def test_unbound_estimator_prints_clones_and_grid_searches(series):
    est = flat_estimator()
    assert est.get_params()["estimator"] is None
    assert "feature_columns=[0, 1],\n\t\t\t\t" in str(est) and "estimator" not in str(est)
    assert str(est).startswith("KLAVTimeSeriesEstimator(") and str(est).endswith(")")
    assert "KLAVTimeSeriesEstimator(" in repr(est)
    copy = clone(est)
    assert copy.get_params()["estimator"] is None
    copy.fit(series)
    assert copy.estimator is copy.steps[-1][1]
    search = GridSearchCV(est, {"lr__fit_intercept": [True, False]}, cv=2)
    search.fit(series)
    assert search.best_params_["lr__fit_intercept"] in (True, False)


def test_get_params_reports_bound_estimator(series):
    est = flat_estimator().fit(series)
    for deep in (True, False):
        assert est.get_params(deep=deep)["estimator"] is est.steps[-1][1]
    assert len(est.get_params(deep=False)) == 14


def test_set_params_routes_to_steps_and_attributes():
    est = flat_estimator()
    assert est.set_params(lookback_win=7, lr__fit_intercept=False, is_automate_run=False) is est
    assert est.lookback_win == 7 and est.steps[0][1].lookback_win == 7
    assert est.steps[1][1].fit_intercept is False and est.is_automate_run is False
    assert not hasattr(est, "lr__fit_intercept")
    est.set_params(flat__lookback_win=3)
    assert est.steps[0][1].lookback_win == 3 and est.lookback_win == 7
    old_named = est.named_steps
    est.set_params(steps=[("a", Flatten([0], [0])), ("b", LinearRegression())])
    assert est.steps[0][0] == "a" and est.named_steps is old_named
    with pytest.raises(ValueError):
        est.set_params(a__no_such_parameter=1)


@pytest.mark.parametrize("key", ["no_such_param", "steps__lr__fit_intercept", "lr_fit_intercept",
                                 "flat"])
def test_set_params_refuses_a_key_that_names_nothing_before_anything_changes(key):
    est = flat_estimator()
    before = est.get_params(deep=True)
    with pytest.raises(ValueError, match=f"Invalid parameter '{key}' for estimator "
                                         "KLAVTimeSeriesEstimator.*steps: \\['flat', 'lr'\\]"):
        est.set_params(lookback_win=7, lr__fit_intercept=False, **{key: 5})
    assert est.get_params(deep=True) == before and not hasattr(est, key)


def test_grid_over_a_step_setting_scores_each_value(series):
    # "steps__lr__..." named no step: both values were stored as an unused attribute
    # and scored alike; the step's own key reaches it
    est = flat_estimator()
    grid = {"lr__fit_intercept": [True, False]}
    search = GridSearchCV(est, grid, cv=TimeSeriesTrainTestSplit(n_test_size=8, n_splits=1),
                          error_score="raise").fit(series)
    scores = search.cv_results_["mean_test_score"]
    assert np.isfinite(scores).all() and scores[0] != scores[1]
    with pytest.raises(ValueError, match="steps__lr__fit_intercept"):
        GridSearchCV(est, {"steps__lr__fit_intercept": [True, False]}, error_score="raise",
                     cv=TimeSeriesTrainTestSplit(n_test_size=8, n_splits=1)).fit(series)


def test_setters_chain():
    est = flat_estimator()
    scorer = object()
    assert est.set_scoring(scorer).set_cross_validation(3) is est
    assert est.scoring is scorer and est.cv == 3


@pytest.mark.parametrize("steps, message_id", [
    ([("lr", LinearRegression())], "TAVORITSLIBS0043E"),
    ([("x", 3)], "TAVORITSLIBS0043E"),
    ([("flat", Flatten([0], [0])), ("n", 3)], "TAVORITSLIBS0044E"),
])
def test_bad_steps_are_refused_at_fit(series, steps, message_id):
    est = KLAVTimeSeriesEstimator(steps, [0], [0])
    with pytest.raises(Exception, match=message_id):
        est.fit(series)


@pytest.mark.parametrize("look_ahead, features, targets, exogenous, future", [
    (None, [0, 1], [0], False, False),
    ([], [0, 1], [1, 0], False, False),
    ([], [0, 1], [0], True, False),
    ([], [], [], True, False),
    ([3], [0], [0], True, True),
])
def test_pipeline_roles(look_ahead, features, targets, exogenous, future):
    est = KLAVTimeSeriesEstimator([], features, targets)
    est.look_ahead_fcolumns = look_ahead
    assert est.is_exogenous_pipeline_ is exogenous
    assert est.is_future_exogenous_pipeline_ is future
    with pytest.raises(AttributeError):
        est.is_exogenous_pipeline_ = True


def test_init_time_optimization_keeps_bound_regressor(series):
    kept = LinearRegression()
    est = flat_estimator(init_time_optimization=True, estimator=kept).fit(series)
    assert est.estimator is kept and hasattr(kept, "coef_")
    est.is_automate_run = False
    est.fit(series)
    assert est.estimator is est.steps[-1][1] and est.is_automate_run is True


def test_pickle_and_upgrade_of_old_state(series):
    est = flat_estimator().fit(series)
    restored = pickle.loads(pickle.dumps(est))
    np.testing.assert_allclose(restored.predict(series), est.predict(series))
    state = dict(est.__getstate__())
    del state["look_ahead_fcolumns"]
    old = KLAVTimeSeriesEstimator.__new__(KLAVTimeSeriesEstimator)
    old.__setstate__(state)
    assert old.look_ahead_fcolumns is None and old.is_exogenous_pipeline_ is False
    np.testing.assert_allclose(old.predict(series), est.predict(series))


# --------------------------------------------------------------------------
# Passes, re-indexing, encoding
# --------------------------------------------------------------------------

class _Step:
    def __init__(self, result):
        self.result = result
        self.calls = []

    def fit(self, X, y=None):
        self.calls.append("fit")
        return self

    def transform(self, X):
        self.calls.append("transform")
        return self.result


def test_transformer_passes_unpack_only_tuples():
    est = KLAVTimeSeriesEstimator([], [0], [0])
    est.transformer_steps = []
    assert est._data_transform("X", "y") == ("X", "y")
    single, triple, listed = _Step("A"), _Step(("B", "yb", "dropped")), _Step(["C", "yc"])
    est.transformer_steps = [single]
    assert est._data_fit_transform("X", "y") == ("A", "y")
    assert single.calls == ["fit", "transform"]
    est.transformer_steps = [triple]
    assert est._data_transform("X") == ("B", "yb")
    est.transformer_steps = [listed]
    assert est._data_transform("X", "y") == (["C", "yc"], "y")


class _DoubledNormalizedFlatten(NormalizedFlatten):
    """Windows of the doubled series; its inverse gives doubled values back."""

    def transform(self, X, y=None):
        return super().transform(np.asarray(X) * 2.0)


class _NextRowTargets(TargetTransformer):
    """A user's target step: each row predicts the next, targets scaled by 10;
    its ``transform`` takes X alone."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        X = np.asarray(X, dtype=np.float64)
        return X[:-1, :1], X[1:, 0] * 10.0

    def inverse_transform(self, y):
        return np.asarray(y, dtype=np.float64) / 10.0


def _shifted_inverse(step):
    step.inverse_transform = lambda y, inverse=step.inverse_transform: inverse(y) + 100.0
    return step


def _plain_normalized_forecast(X):
    return _one_target(NormalizedFlatten([0], [0], lookback_win=3)).fit(X).predict(X)


def _one_target(step):
    return KLAVTimeSeriesEstimator([("s", step), ("lr", LinearRegression())], [0], [0],
                                   lookback_win=3)


# a first step whose transform or inverse is its own, and the forecast expected of it
@pytest.mark.parametrize("make_step, expected", [
    pytest.param(lambda: _DoubledNormalizedFlatten([0], [0], lookback_win=3),
                 lambda X: 2.0 * _plain_normalized_forecast(X), id="subclass-transform"),
    pytest.param(lambda: _shifted_inverse(NormalizedFlatten([0], [0], lookback_win=3)),
                 lambda X: _plain_normalized_forecast(X) + 100.0, id="object-inverse"),
    pytest.param(_NextRowTargets,
                 lambda X: LinearRegression().fit(X[:-1, :1], X[1:, 0]).predict(X[-1:, :1]),
                 id="user-target-step"),
])
def test_predictions_call_the_steps_own_transform_and_inverse(series, make_step, expected):
    est = _one_target(make_step()).fit(series)
    np.testing.assert_allclose(np.ravel(est.predict(series)), np.ravel(expected(series)),
                               rtol=1e-10)


# members whose options are keyword-only: one positional argument too many
@pytest.mark.parametrize("call", [
    pytest.param(lambda est: est._data_transform("X", "y", True), id="transforming-pass"),
    pytest.param(lambda est: est._input_data_transformation(np.ones((2, 1)), True),
                 id="input-value-scheme"),
])
def test_members_refuse_a_surplus_positional_argument(call):
    est = KLAVTimeSeriesEstimator([], [0], [0], data_transformation_scheme="log")
    est.transformer_steps = []
    with pytest.raises(TypeError):
        call(est)


def test_adjust_indices(series):
    est = flat_estimator().fit(series)
    est._adjust_indices(target_columns=[1, 0], feature_columns=[1, 0])
    assert est.target_columns == [1, 0] and est.steps[0][1].feature_col_index == [1, 0]
    with pytest.raises(RuntimeError, match="exogenous pipeline"):
        flat_estimator(targets=[0], features=[0, 2])._adjust_indices([0], [0])
    est._adjust_indices()
    assert est.feature_columns == [] and est.steps[0][1].target_col_index == []
    with pytest.raises(RuntimeError):
        est._adjust_indices()


def test_adjust_indices_moves_learned_means(series):
    wide = flat_estimator(targets=[2], data_transformation_scheme="mean_division").fit(series)
    wide._adjust_indices(target_columns=[0], feature_columns=[0])
    assert wide.mean_clm_index == [0]
    np.testing.assert_allclose(wide._output_data_transformation(np.ones((2, 1))),
                               np.full((2, 1), series[:, 2].mean()))


def test_reset_fc_cols_and_lookback():
    est = KLAVTimeSeriesEstimator([], [0], [0])
    assert est._reset_fc_cols_and_lookback([5, 6, 7], [0], [3, -1, 2], 1) == ([5, 7], [3, 2], [6])
    assert est._reset_fc_cols_and_lookback([5, 6], [0], 4, 1) == ([5, 6], 4, [])
    with pytest.raises(ValueError, match="feature col should not be part of target col"):
        est._reset_fc_cols_and_lookback([0, 1], [0], [-1, 2], 1)


def test_multivariate_encoding_marks_series_rows():
    est = KLAVTimeSeriesEstimator([], [0, 1], [0, 1])
    est.transformer_steps = [LocalizedFlatten([0, 1], [0, 1])]
    out = est._multi_variate_col_encoder(np.zeros((5, 3)))
    np.testing.assert_array_equal(out[:, 3:], [[1, 0], [0, 1], [1, 0], [0, 1], [0, 0]])
    rows = np.zeros((5, 3))
    est.transformer_steps = [Flatten([0, 1], [0, 1])]
    assert est._multi_variate_col_encoder(rows) is rows


# --------------------------------------------------------------------------
# Value schemes
# --------------------------------------------------------------------------

@pytest.mark.parametrize("kernel, value, expected", [
    (vs._get_log_transform, 0.0, 0.0),
    (vs._get_log_transform, 1.0, 0.6931471805599453),
    (vs._get_log_transform, -1.0, -0.6931471805599453),
    (vs._get_log_transform, -0.0, 0.0),
    (vs._get_log_transform, np.inf, np.inf),
    (vs._get_log_transform, -np.inf, -np.inf),
    (vs._get_inv_log_transform, 0.6931471805599453, 1.0),
    (vs._get_inv_log_transform, -0.6931471805599453, -1.0),
    (vs._get_inv_log_transform, 710.0, np.inf),
    (vs._get_inv_log_transform, -710.0, -np.inf),
    (vs.sqrt_fun, 4.0, 2.0),
    (vs.sqrt_fun, -1.0, np.nan),
    (vs.reci_fun, 0.0, 1.0),
    (vs.reci_fun, 1.0, 0.5),
    (vs.reci_fun, -1.0, np.inf),
    (vs.anscombe_fun, 0.0, 1.224744871391589),
    (vs.anscombe_fun, -0.375, 0.0),
    (vs.anscombe_fun, -1.0, np.nan),
    (vs.fisher_fun, 1.0, np.arctanh(0.99999999)),
    (vs.fisher_fun, 5.0, np.arctanh(0.99999999)),
])
def test_value_kernels(kernel, value, expected):
    np.testing.assert_allclose(kernel(value), expected, rtol=1e-15)
    assert np.isnan(kernel(np.nan))


@pytest.mark.parametrize("kernel", [vs.sqrt_fun, vs.reci_fun, vs.anscombe_fun, vs.fisher_fun])
def test_pointwise_kernels_take_one_value_named_d(kernel):
    assert list(inspect.signature(kernel).parameters) == ["d"]
    assert kernel(d=3.0) == kernel(3.0)


def test_log_kernel_rounds_the_sum_first():
    np.testing.assert_allclose(vs._get_inv_log_transform(vs._get_log_transform(1e-12)),
                               1.0000889e-12, rtol=1e-7)
    assert np.isfinite(vs._get_inv_log_transform(709.0))


@pytest.mark.parametrize("scheme", ["log", "sqrt", "reciprocal", "anscombe", "fisher",
                                    "mean_division", "mean_substraction", "mean_division_log",
                                    "mean_substraction_log"])
def test_schemes_round_trip_on_selected_columns(scheme):
    est = KLAVTimeSeriesEstimator([], [0, 2], [2], data_transformation_scheme=scheme)
    X = np.array([[0.1, 7.0, 0.2], [0.3, 8.0, 0.6], [0.5, 9.0, 0.4]])
    original = X.copy()
    out = est._input_data_transformation(X)
    np.testing.assert_array_equal(X, original)
    np.testing.assert_array_equal(out[:, 1], X[:, 1])
    assert not np.allclose(out[:, 2], X[:, 2])
    np.testing.assert_allclose(est._output_data_transformation(out[:, [2]]), X[:, [2]],
                               rtol=1e-7)


def test_mean_division_example_and_zero_mean():
    est = KLAVTimeSeriesEstimator([], [0, 1], [0], data_transformation_scheme="mean_division")
    out = est._input_data_transformation(np.array([[2.0, -1.0], [4.0, 1.0], [6.0, 0.0]]))
    np.testing.assert_allclose(out, [[0.5, -1.0], [1.0, 1.0], [1.5, 0.0]])
    np.testing.assert_allclose(est.mean_clm, [4.0, 1.0])
    np.testing.assert_allclose(est._output_data_transformation(np.array([1.25])), [5.0])


def test_mean_inverse_uses_each_targets_mean():
    est = KLAVTimeSeriesEstimator([], [0, 1], [1, 0],
                                  data_transformation_scheme="mean_substraction")
    est._input_data_transformation(np.array([[1.0, 10.0], [3.0, 30.0]]))
    flat = est._output_data_transformation(np.zeros(6))
    np.testing.assert_allclose(flat, [20.0, 2.0] * 3)
    np.testing.assert_allclose(est._output_data_transformation(np.zeros((3, 2))),
                               flat.reshape(3, 2))


def test_auto_scheme_and_unknown_scheme():
    est = KLAVTimeSeriesEstimator([], [0], [0], data_transformation_scheme="auto")
    np.testing.assert_allclose(est._input_data_transformation(np.array([[1.0, 5.0]]))[0, 0],
                               np.log(2.0))
    assert est.data_transformation_scheme == "log"
    est = KLAVTimeSeriesEstimator([], [0], [0], data_transformation_scheme="auto")
    X = np.array([[1.0, 0.0]])
    assert est._input_data_transformation(X) is X and est.data_transformation_scheme is None
    bad = KLAVTimeSeriesEstimator([], [0], [0], data_transformation_scheme="cube")
    frame = pd.DataFrame({"a": [1.0]})
    assert bad._input_data_transformation(frame) is frame
    with pytest.raises(Exception, match="TAVORITSLIBS0042E"):
        bad._input_data_transformation(np.ones((2, 1)))
    y = np.ones(3)
    assert bad._output_data_transformation(y) is y


def test_mean_scheme_learns_means_in_fit_and_reuses_them(series):
    lookback = 4
    est = flat_estimator(lookback=lookback, targets=[0, 1],
                         data_transformation_scheme="mean_division").fit(series)
    train_means = series[:, :2].mean(axis=0)
    np.testing.assert_allclose(est.mean_clm, train_means)
    model, window = flat_reference(series, lookback, [0, 1], [0, 1],
                                   scale=lambda X: X[:, :2] / train_means)
    recent = series[-10:]
    expected = model.predict(window(recent[:, :2] / train_means)) * train_means
    np.testing.assert_allclose(est.predict(recent), expected, rtol=1e-10)
    np.testing.assert_allclose(est.mean_clm, train_means)


# --------------------------------------------------------------------------
# Fitting
# --------------------------------------------------------------------------

def test_fit_validates_input(series):
    holed = series.copy()
    holed[3, 1] = np.nan
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        flat_estimator().fit(holed)
    one = flat_estimator(targets=[0]).fit(series[:, 0])
    assert one.predict(series[:, 0]).shape == (1, 1)
    assert flat_estimator().fit(series.tolist()).predict(series).shape == (1, 2)


def test_fit_stores_history_splitter_and_returns_self(series):
    est = flat_estimator(lookback=3, data_transformation_scheme="log",
                         store_lookback_history=True)
    est.is_automate_run = False
    assert est.fit(series[:10]) is est and est.is_automate_run is True
    np.testing.assert_array_equal(est.lookback_data_X, series[7:10])
    assert isinstance(est.cv, TimeSeriesTrainTestSplit) and est.cv.n_test_size == 2
    est.set_cross_validation("kept").fit(series)
    assert est.cv == "kept"


def test_fit_stores_look_ahead_means(series):
    est = flat_estimator(lookback=[2, 5], targets=[0], features=[0, 1], look_ahead_fcolumns=[2],
                         pred_win=3, store_lookback_history=True).fit(series)
    assert est.lookback_data_X.shape == (5, 3)
    np.testing.assert_allclose(est.look_ahead_mean, np.full((3, 1), series[-5:, 2].mean()))
    with pytest.raises(Exception, match="TAVORITSLIBS0045E"):
        flat_estimator()._store_lookback_history_X(series)


# --------------------------------------------------------------------------
# Prediction
# --------------------------------------------------------------------------

def test_forecast_matches_least_squares_on_windows(series):
    est = flat_estimator(lookback=4).fit(series)
    model, window = flat_reference(series, 4, [0, 1], [0, 1])
    forecast = est.predict(series[:25])
    assert forecast.dtype == np.float64 and forecast.shape == (1, 2)
    np.testing.assert_allclose(forecast, model.predict(window(series[:25])), rtol=1e-10)
    for kind in ("FORECAST", "Forecast", "forecast"):
        np.testing.assert_allclose(est.predict(series[:25], prediction_type=kind), forecast)


def test_forecast_from_stored_history(series):
    est = flat_estimator(lookback=5, store_lookback_history=True).fit(series[:30])
    np.testing.assert_allclose(est.predict(), est.predict(series[25:30]))
    np.testing.assert_allclose(est.predict(series[30:32]), est.predict(series[:32]))
    plain = flat_estimator(lookback=5).fit(series)
    with pytest.raises(Exception, match="TAVORITSLIBS0047E") as err:
        plain.predict(series[:3])
    assert str(err.value) == msg("TAVORITSLIBS0047E", "5", "3")
    with pytest.raises(ValueError, match="store_lookback_history"):
        plain.predict()


@pytest.mark.parametrize("kind", [3, 2.5, ["forecast"]], ids=repr)
def test_prediction_type_without_lower_is_also_an_attribute_error(series, kind):
    with pytest.raises(AttributeError) as err:
        flat_estimator().fit(series).predict(series, prediction_type=kind)
    assert str(err.value) == msg("TAVORITSLIBS0046E", str(kind))


def test_prediction_type_and_input_checks(series):
    est = flat_estimator().fit(series)
    with pytest.raises(Exception) as err:
        est.predict(series, prediction_type="sliding window")
    assert str(err.value) == msg("TAVORITSLIBS0046E", "sliding window")
    for kind in (3, b"forecast"):
        with pytest.raises(Exception) as err:
            est.predict(series, prediction_type=kind)
        assert str(err.value) == msg("TAVORITSLIBS0046E", str(kind))
    holed = series.copy()
    holed[0, 0] = np.nan
    with pytest.raises(Exception, match="TAVORITSLIBS0067E"):
        est.predict(holed, prediction_type="nonsense")
    infinite = series.copy()
    infinite[0, 2] = np.inf
    assert est.predict(infinite).shape == (1, 2)


def test_sliding_window_pads_with_none(series):
    est = flat_estimator(lookback=4).fit(series)
    model, window = flat_reference(series, 4, [0, 1], [0, 1])
    out = est.predict(series[:12], prediction_type="Sliding_Window")
    assert out.shape == (12, 2)
    assert all(v is None for v in out[:4].ravel())
    expected = np.vstack([model.predict(window(series[:i])) for i in range(4, 12)])
    np.testing.assert_allclose(out[4:].astype(float), expected, rtol=1e-10)
    last3 = est._predict(series[:12], num_predictions=3)
    assert last3.shape == (12, 2) and all(v is None for v in last3[:9].ravel())
    np.testing.assert_allclose(last3[9:].astype(float), expected[-3:], rtol=1e-10)
    np.testing.assert_allclose(est._predict(series[:12], num_predictions=20).astype(float),
                               expected, rtol=1e-10)


def _holed(X):
    X = X.copy()
    X[5] = np.nan
    return X


def _sliding(est, X):
    return est.predict_sliding_window(X)


def _score(est, X):
    return est.score(X)


def _twin(est, X):
    return est._use_multioutput_version_of_multi_step_sliding_window(X)


def _predict_sliding(est, X):
    return est.predict(X, prediction_type="sliding_window")


# a 1-D series block goes to the steps as it is: the lag-window steps refuse it,
# as they do for the multi-output twin; a missing value is refused first
@pytest.mark.parametrize("call, block, error, text", [
    pytest.param(_sliding, np.copy, ValueError, "Expected 2D array", id="sliding-window"),
    pytest.param(_score, np.copy, ValueError, "Expected 2D array", id="score"),
    pytest.param(_twin, np.copy, ValueError, "Expected 2D array", id="multi-output-twin"),
    pytest.param(_predict_sliding, np.copy, ValueError, "Expected 2D array",
                 id="predict-sliding-window"),
    pytest.param(_sliding, _holed, Exception, "TAVORITSLIBS0067E", id="sliding-window-nan"),
    pytest.param(_score, _holed, Exception, "TAVORITSLIBS0067E", id="score-nan"),
    pytest.param(_predict_sliding, _holed, Exception, "TAVORITSLIBS0067E",
                 id="predict-sliding-window-nan"),
])
def test_one_dimensional_block_reaches_the_steps(series, call, block, error, text):
    est = flat_estimator(targets=[0]).fit(series[:, :1])
    with pytest.raises(error, match=text):
        call(est, block(series[:, 0]))


# the multi-output sliding windows hand a 1-D X to the steps too, also through
# predict; a forecast reads it as one series
@pytest.mark.parametrize("call", [
    pytest.param(lambda est, X: est.predict_multi_step_sliding_window(X), id="multi-step"),
    pytest.param(_predict_sliding, id="predict-sliding-window"),
])
def test_one_dimensional_block_reaches_the_multi_output_steps(series, call):
    est = flat_estimator(targets=[0], pred_win=2, multistep_prediction_strategy="multioutput",
                         multistep_prediction_win=2).fit(series[:, :1])
    with pytest.raises(ValueError, match="Expected 2D array"):
        call(est, series[:, 0])
    np.testing.assert_allclose(est.predict(series[:, 0]), est.predict(series[:, :1]))


def test_infinite_prediction_becomes_nan_but_padding_stays_none(series):
    est = flat_estimator(lookback=4, targets=[0]).fit(series)
    est.estimator = type("Inf", (), {"predict": lambda self, X: np.full(len(X), np.inf)})()
    out = est.predict_sliding_window(series[:6])
    assert out[0, 0] is None and np.isnan(out[-1, 0])


def test_difference_flatten_forecast_adds_back_last_value(series):
    step = DifferenceFlatten([0, 1], [0, 1], lookback_win=3)
    est = KLAVTimeSeriesEstimator([("d", step), ("lr", LinearRegression())], [0, 1], [0, 1],
                                  lookback_win=3).fit(series)
    diffs = np.array([np.diff(series[i - 3:i, j]) for i in range(3, 40) for j in (0, 1)])
    changes = np.array([series[i, j] - series[i - 1, j] for i in range(3, 40) for j in (0, 1)])
    model = LinearRegression().fit(diffs, changes)
    recent = series[:20]
    step_rows = np.array([np.diff(recent[-3:, j]) for j in (0, 1)])
    expected = model.predict(step_rows) + recent[-1, :2]
    np.testing.assert_allclose(est.predict(recent), expected[None], rtol=1e-10)


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_look_ahead_values_in_forecast(series):
    est = flat_estimator(lookback=3, targets=[0], features=[0], look_ahead_fcolumns=[2],
                         pred_win=2, store_lookback_history=True).fit(series)
    future = np.array([[200.0], [201.0]])
    with_values = est.predict(series, supporting_features=future)
    assert with_values.shape == (2, 1)
    np.testing.assert_allclose(est.predict(series, supporting_features=future.ravel()),
                               with_values)
    as_matrix = np.asmatrix([[200.0, 201.0]])
    np.testing.assert_allclose(est.predict(series, supporting_features=as_matrix), with_values)
    assert not np.allclose(est.predict(series), with_values)
    with pytest.raises(ValueError, match="match with pred win"):
        est.predict(series, supporting_features=np.ones((3, 1)))
    with pytest.raises(ValueError, match="proper format"):
        est.predict(series, supporting_features=np.ones((2, 2)))
    with pytest.raises(ValueError, match="NaN"):
        est.predict(series, supporting_features=np.array([[1.0], [np.nan]]))


def test_supporting_features_ignored_without_look_ahead(series):
    est = flat_estimator().fit(series)
    np.testing.assert_allclose(est.predict(series, supporting_features=np.ones((1, 1))),
                               est.predict(series))


# --------------------------------------------------------------------------
# Scoring
# --------------------------------------------------------------------------

@pytest.mark.parametrize("scheme", ["log", "mean_substraction"])
def test_score_under_a_scheme_compares_series_values(series, scheme):
    step = DifferenceFlatten([0, 1], [0, 1], lookback_win=3)
    est = KLAVTimeSeriesEstimator([("d", step), ("lr", LinearRegression())], [0, 1], [0, 1],
                                  lookback_win=3, data_transformation_scheme=scheme)
    est.fit(series[:30])
    predictions = est.predict(series, prediction_type="sliding_window")[3:].astype(float)
    expected = -mean_absolute_error(series[3:, :2], predictions)
    np.testing.assert_allclose(est.score(series), expected, rtol=1e-10)
    np.testing.assert_allclose(est.score(series, y=np.zeros(5)), expected, rtol=1e-10)
    weights = np.arange(37.0)
    np.testing.assert_allclose(
        est.score(series, sample_weight=weights),
        -mean_absolute_error(series[3:, :2], predictions, sample_weight=weights), rtol=1e-10)


def test_score_without_a_scheme_compares_on_the_steps_scale(series):
    """The scorer gets the final regressor with the window rows and targets as
    the steps made them: here differences of the series."""
    step = DifferenceFlatten([0, 1], [0, 1], lookback_win=3)
    est = KLAVTimeSeriesEstimator([("d", step), ("lr", LinearRegression())], [0, 1], [0, 1],
                                  lookback_win=3).fit(series[:30])
    seen = []
    est.set_scoring(lambda final, Xt, yt: seen.append((final, Xt, yt)) or 0.0)
    est.score(series)
    final, Xt, yt = seen[0]
    changes = np.array([series[i, j] - series[i - 1, j] for i in range(3, 40) for j in (0, 1)])
    assert final is est.estimator
    np.testing.assert_allclose(np.ravel(yt), changes, rtol=1e-12)
    est.set_scoring(get_scorer("neg_mean_absolute_error"))
    np.testing.assert_allclose(est.score(series),
                               -mean_absolute_error(yt, est.estimator.predict(Xt)), rtol=1e-12)


def test_score_passes_weight_only_when_given(series):
    calls = []
    est = flat_estimator().fit(series)
    est.set_scoring(lambda *args, **kw: calls.append((len(args), kw)) or 0.0)
    est.score(series)
    est.score(series, sample_weight=np.ones(36))
    assert calls[0] == (3, {}) and list(calls[1][1]) == ["sample_weight"]


@pytest.mark.parametrize("scheme, transformer", [
    ("log", "Log"), ("sqrt", "Sqrt"), ("reciprocal", "Reciprocal"), ("anscombe", "Anscombe"),
    ("fisher", "Fisher"), ("mean_division", "MeanDivision"),
    ("mean_substraction", "MeanSubtraction"), ("mean_division_log", "MeanDivisionLog"),
    ("mean_substraction_log", "MeanSubtractionLog"),
])
def test_value_schemes_agree_with_the_value_transformers(scheme, transformer):
    """A scheme and the value transformer of the same name give the same numbers,
    both ways (values inside the floating-point range)."""
    from tavori_ts_libs.deps.klav.preprocessing import transformer as value_transformers
    X = np.array([[0.1, 7.0, 0.2], [0.3, 8.0, 0.6], [0.5, 9.0, -0.4], [0.2, 1.0, 0.9]])
    est = KLAVTimeSeriesEstimator([], [0, 2], [2, 0], data_transformation_scheme=scheme)
    reference = getattr(value_transformers, transformer)(feature_columns=[0, 2],
                                                         target_columns=[2, 0]).fit(X)
    np.testing.assert_array_equal(est._input_data_transformation(X, learn_means=True),
                                  reference.transform(X))
    predictions = np.array([[0.25, 0.5], [-0.3, 0.1]])
    np.testing.assert_array_equal(est._output_data_transformation(predictions),
                                  reference.inverse_transform(predictions))


# --------------------------------------------------------------------------
# A class's own passes and value scheme
# --------------------------------------------------------------------------

class _OwnPasses(KLAVTimeSeriesEstimator):
    """Redefines the transforming pass and the value scheme with the estimator's
    own signatures, counting the calls."""

    def _data_transform(self, X, y=None):
        self.calls = getattr(self, "calls", []) + ["pass"]
        return super()._data_transform(X, y)

    def _input_data_transformation(self, X):
        self.calls = getattr(self, "calls", []) + ["scheme"]
        return super()._input_data_transformation(X)


def _own_passes(scheme):
    step = Flatten([0], [0], lookback_win=3)
    return _OwnPasses([("flat", step), ("lr", LinearRegression())], [0], [0], lookback_win=3,
                      data_transformation_scheme=scheme)


@pytest.mark.parametrize("call", [
    pytest.param(lambda est, X: est.predict(X), id="forecast"),
    pytest.param(lambda est, X: est.predict_sliding_window(X), id="sliding-window"),
    pytest.param(lambda est, X: est.score(X), id="score"),
])
@pytest.mark.parametrize("scheme", [None, "mean_division"])
def test_a_class_s_own_passes_are_called(series, call, scheme):
    X = series[:, :1]
    est = _own_passes(scheme).fit(X)
    reference = KLAVTimeSeriesEstimator(
        [("flat", Flatten([0], [0], lookback_win=3)), ("lr", LinearRegression())], [0], [0],
        lookback_win=3, data_transformation_scheme=scheme).fit(X)
    est.calls = []
    np.testing.assert_allclose(np.asarray(call(est, X[:20]), dtype=float),
                               np.asarray(call(reference, X[:20]), dtype=float), equal_nan=True)
    assert est.calls == ["scheme", "pass"]


def test_a_class_s_own_value_scheme_learns_the_means_of_each_fit(series):
    est = _own_passes("mean_division").fit(series[:20, :1])
    est.fit(2 * series[:, :1])
    np.testing.assert_allclose(est.mean_clm, [2 * series[:, 0].mean()])
    assert est.calls[-1] == "scheme"
