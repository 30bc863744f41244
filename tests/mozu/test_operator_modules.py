"""How the operator modules build, call and describe what they wrap."""
import numpy as np
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor

import tavori_ts_libs  # noqa: F401  (puts the local stand-ins on the path)
from mozu.schemas import ValidationError
from tavori_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from tavori_ts_libs.mozu import (
    blend_regressor,
    bounded_point_detector,
    flat_window_ensembler,
    general_detector,
    multi_window_op,
    row_center_op,
)


class Recorder:
    """Stands in for a wrapped class: records its construction and calls."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *a, **k: self.calls.append((name, a, k)) or "result"


@pytest.fixture
def recorded(monkeypatch):
    def swap(module):
        monkeypatch.setattr(module, "model_to_be_wrapped", Recorder)
        return module
    return swap


def test_flat_window_hands_on_estimator_none_included(recorded):
    impl = recorded(flat_window_ensembler)._FlatWindowEnsemblerImpl([0], [0], 4, 1)
    assert impl._wrapped_model.kwargs == impl._hyperparams and impl._hyperparams["estimator"] is None
    assert list(impl._hyperparams) == list(flat_window_ensembler._NAMES)
    given = object()
    impl = flat_window_ensembler._FlatWindowEnsemblerImpl([0], [0], 4, 1, estimator=given)
    assert impl._wrapped_model.kwargs["estimator"] is given


def test_flat_window_look_ahead_columns(recorded):
    make = recorded(flat_window_ensembler)._FlatWindowEnsemblerImpl
    a, b = make([0], [0], 4, 1), make([0], [0], 4, 1)
    assert a._hyperparams["look_ahead_fcolumns"] == [] and a._hyperparams["look_ahead_fcolumns"] is not \
        b._hyperparams["look_ahead_fcolumns"]
    assert a._wrapped_model.kwargs["look_ahead_fcolumns"] is a._hyperparams["look_ahead_fcolumns"]
    given = []
    assert make([0], [0], 4, 1, look_ahead_fcolumns=given)._wrapped_model.kwargs["look_ahead_fcolumns"] is given
    impl = make([0], [0], 4, 1)
    assert impl.fit("X", "y") is impl
    impl.predict(), impl.predict_proba("X")
    assert impl._wrapped_model.calls[1:] == [("predict", (None,), {}), ("predict_proba", ("X",), {})]


def _small_flat_window(**settings):
    return flat_window_ensembler.FlatWindowEnsembler(
        feature_columns=[0], target_columns=[0], lookback_win=6, total_execution_time=1,
        execution_time_per_pipeline=0.01, dag_granularity="tiny", n_jobs=1, n_leaders_for_ensemble=2,
        n_estimators_for_pred_interval=3, execution_platform="single_node_random_search", **settings)


def test_flat_window_predict_and_intervals_without_X_hand_None_to_the_forecaster(recorded):
    impl = recorded(flat_window_ensembler)._FlatWindowEnsemblerImpl([0], [0], 4, 1, store_lookback_history=True)
    impl.predict(), impl.predict_proba()
    assert impl._wrapped_model.calls == [("predict", (None,), {}), ("predict_proba", (None,), {})]


def test_flat_window_intervals_without_X_give_the_forecasters_error():
    # the intervals never read the stored history: None reaches the forecaster, which refuses it
    series = np.sin(np.arange(80) / 3.0).reshape(-1, 1)
    op = _small_flat_window(pred_win=2, store_lookback_history=True, multistep_prediction_win=2,
                            multistep_prediction_strategy="multioutput").fit(series, series)
    assert op.predict().shape == (2, 1)
    with pytest.raises(AttributeError, match="X must be an array of series rows .* got NoneType"):
        op.predict_proba()


def test_flat_window_fits_with_init_time_optimization_and_no_estimator():
    y = np.sin(np.arange(80) / 3.0).reshape(-1, 1)
    op = flat_window_ensembler.FlatWindowEnsembler(
        feature_columns=[0], target_columns=[0], lookback_win=6, pred_win=1, init_time_optimization=True,
        total_execution_time=1, execution_time_per_pipeline=0.01, dag_granularity="tiny", n_jobs=1,
        n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
        execution_platform="single_node_random_search")
    assert op.fit(y, y).predict(y[-6:]).shape == (1, 1)


def test_flat_window_schema_takes_column_indices_counted_from_the_end():
    op = flat_window_ensembler.FlatWindowEnsembler(feature_columns=[-1, 2], target_columns=[0, -3],
                                                   lookback_win=4, pred_win=1)
    assert op.hyperparams()["target_columns"] == [0, -3]
    t = np.arange(80.0)
    series = np.column_stack([t, np.sin(t / 3.0)])
    op = flat_window_ensembler.FlatWindowEnsembler(
        feature_columns=[-1], target_columns=[-1], lookback_win=6, pred_win=1, total_execution_time=1,
        execution_time_per_pipeline=0.01, dag_granularity="tiny", n_jobs=1, n_leaders_for_ensemble=1,
        n_estimators_for_pred_interval=1, execution_platform="single_node_random_search")
    forecast = op.fit(series, series).predict(series[-6:])
    np.testing.assert_allclose(forecast, [[np.sin(80 / 3.0)]], atol=0.05)


@pytest.mark.parametrize("settings, key", [
    (dict(target_columns=[0, 1.5]), "target_columns"),
    (dict(n_jobs=0), "n_jobs"),
    (dict(total_execution_time=0.5), "total_execution_time"),
    (dict(dag_granularity="huge"), "dag_granularity"),
    (dict(trees=3), "trees"),
])
def test_flat_window_schema_refusals(settings, key):
    base = dict(feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1)
    with pytest.raises(ValidationError, match=repr(key)):
        flat_window_ensembler.FlatWindowEnsembler(**{**base, **settings})
    with pytest.raises(ValidationError, match="'pred_win' is a required property"):
        flat_window_ensembler.FlatWindowEnsembler(feature_columns=[0], target_columns=[0], lookback_win=4)
    with pytest.raises(ValidationError, match="'feature_columns' is a required property"):
        flat_window_ensembler.FlatWindowEnsembler.fit([[1.0]], [[1.0]])  # the operator without settings


@pytest.mark.parametrize("module", [flat_window_ensembler, bounded_point_detector, general_detector,
                                    blend_regressor, multi_window_op, row_center_op])
def test_combined_schemas_hold_the_module_constants(module):
    props = module._combined_schemas["properties"]
    for key, schema in props.items():
        assert schema is getattr(module, f"_{key}_schema")
    assert list(module._combined_schemas)[:2] == ["$schema", "description"]


def test_bounded_point_detector_impl_forwards(recorded):
    impl = recorded(bounded_point_detector)._BoundedPointDetectorImpl(samples_per_season=12)
    kwargs = impl._wrapped_model.kwargs
    assert list(kwargs)[-2:] == ["run_mode", "samples_per_season"] and kwargs["run_mode"] == RUNMODE_TEST
    assert impl.fit("X", extra=1) is impl
    impl.predict(), impl.anomaly_score("X")
    assert impl._wrapped_model.calls == [("fit", ("X", None, True), {"extra": 1}), ("predict", (None,), {}),
                                         ("anomaly_score", ("X",), {})]


def test_bounded_point_detector_operator_scores():
    series = (10 + np.sin(np.arange(60) * np.pi / 2)).reshape(-1, 1)
    op = bounded_point_detector.BoundedPointDetector(algorithm="hw").fit(series[:48])
    reference = op.impl()._wrapped_model.__class__(algorithm="hw").fit(series[:48])
    scores = op.anomaly_score(series[48:])
    assert scores.shape == (12, 1)
    np.testing.assert_array_equal(scores, reference.anomaly_score(series[48:]))


@pytest.mark.parametrize("settings, ok", [
    (dict(ts_icol_loc=[0]), True),
    (dict(ts_icol_loc=3), False),
    (dict(log_transform=None), True),
    (dict(algorithm_type=None), True),
    (dict(algorithm_type="exponential"), False),
    (dict(algorithm="arima", use_full_error_history=True), True),
    (dict(algorithm="bats", use_full_error_history=True), False),
    (dict(algorithm="bats", use_full_error_history=False), True),
    (dict(lookback_win=0), False),
    (dict(target_column_indices=-2), False),
    (dict(run_mode="live"), False),
])
def test_bounded_point_detector_schema(settings, ok):
    if ok:
        bounded_point_detector.BoundedPointDetector(**settings)
    else:
        with pytest.raises(ValidationError, match="use_full_error_history|" + "|".join(map(repr, settings))):
            bounded_point_detector.BoundedPointDetector(**settings)


def test_general_detector_impl(recorded):
    make = recorded(general_detector)._GeneralDetectorImpl
    a, b = make(), make()
    assert isinstance(a._wrapped_model.kwargs["base_learner"], IsolationForest)
    assert a._wrapped_model.kwargs["base_learner"] is not b._wrapped_model.kwargs["base_learner"]
    assert a._wrapped_model.kwargs == {**a._wrapped_model.kwargs, "fit_function": "fit",
                                       "predict_function": "predict", "score_sign": -1}
    lof = LocalOutlierFactor()
    assert make(base_learner=lof)._wrapped_model.kwargs["base_learner"] is lof
    assert a.fit("X") is a
    a.predict("X"), a.anomaly_score("X"), a.decision_function("X")
    assert [c[:2] for c in a._wrapped_model.calls] == [
        ("fit", ("X", None)), ("predict", ("X", None)), ("anomaly_score", ("X", None)),
        ("decision_function", ("X",))]
    with pytest.raises(TypeError):
        a.decision_function("X", "y")
    general_detector.GeneralDetector(base_learner=lof)
    for settings in (dict(fit_function="partial_fit"), dict(predict_function="score"), dict(depth=3)):
        with pytest.raises(ValidationError, match="|".join(map(repr, settings))):
            general_detector.GeneralDetector(**settings)


def test_blend_regressor_schema_is_open_but_fit_needs_y():
    op = blend_regressor.BlendRegressor(anything_at_all=1, cv=3)
    assert op.hyperparams() == {"anything_at_all": 1, "cv": 3}
    with pytest.raises(ValidationError, match="'y' is a required property"):
        op.fit([[1.0], [2.0]])
    from mozu.schemas import validate
    validate(blend_regressor._input_predict_schema, {"X": None})
    validate(blend_regressor._input_predict_proba_schema, {"X": None})
    assert blend_regressor._output_predict_schema == blend_regressor._output_predict_proba_schema
    assert blend_regressor._output_predict_schema is not blend_regressor._output_predict_proba_schema


@pytest.mark.parametrize("module, impl, hyperparams", [
    (multi_window_op, "_MultiWindowOpImpl", {"lookback_window": None, "prediction_horizon": 1}),
    (row_center_op, "_RowCenterOpImpl", {"lookback_window": None}),
])
def test_window_operator_impls(recorded, module, impl, hyperparams):
    made = getattr(recorded(module), impl)()
    assert made._hyperparams == hyperparams and made._wrapped_model.kwargs == hyperparams
    assert made.fit("X") is made
    assert made.transform("X") == "result"
    assert made._wrapped_model.calls == [("fit", ("X", None), {}), ("transform", ("X", None), {})]
