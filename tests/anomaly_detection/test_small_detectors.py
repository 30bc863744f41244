"""Behaviour of the small anomaly detectors and the blocks they build on."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from xgboost import XGBRegressor

from tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector._boosted_detector import (  # noqa: E501
    BoostedDetector,
)
from tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector._regression_forecast_detector import (  # noqa: E501
    RegressionForecastDetector,
)
from tavori_ts_libs.anomaly_detection.estimators.utils.quelby_ts_helpers import (
    get_perturbed_data,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.lof_plus import (
    ExtendedLocalOutlierFactor,
    sig,
)
from tavori_ts_libs.deps.klav.anomaly_detection.moving_window_detector import (
    MovingWindowDetector,
)
from tavori_ts_libs.deps.klav.preprocessing import lag_feature_transforms
from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
from tavori_ts_libs.deps.klav.series_prep.pipeline._neural_detector import NeuralDetector
from tavori_ts_libs.deps.quelby_core import MODULE_REGISTRY
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors import klav_drift_outlier, klav_noise
from tavori_ts_libs.deps.quelby_ts.blocks.augmentors.klav_jitter import Jitter
from tavori_ts_libs.deps.quelby_ts.blocks.transformers import Flatten, klav_flatten


def _series(n, columns=1, seed=0):
    rng = np.random.RandomState(seed)
    t = np.arange(n)[:, None]
    return np.sin(t / 5.0 + np.arange(columns)) + 0.1 * rng.normal(size=(n, columns))


# ----------------------------------------------------------------------------
# MovingWindowDetector
# ----------------------------------------------------------------------------

class _MeanLearner(BaseEstimator):
    """Scores rows by their distance from the training mean; refuses to score
    unfitted, and fails on a block whose first value is 99."""

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=float)
        if X[0, 0] == 99:
            raise ValueError("refused block")
        self.mean_ = X.mean()
        return self

    def predict(self, X):
        return np.abs(np.asarray(X, dtype=float) - self.mean_)


@pytest.mark.parametrize("n_rows, jump, n_nan, n_windows", [
    (200, 1, 137, 63),  # one entry per row
    (138, 1, 137, 1),
    (137, 1, 137, 0),   # a series of one window's length: that window has no row to score
    (50, 1, 137, 0),
    (200, 2, 69, 32),
    (1000, 10, 14, 87),
])
def test_moving_window_counts(n_rows, jump, n_nan, n_windows):
    detector = MovingWindowDetector(_MeanLearner(), jump=jump, n_jobs=1)
    values = detector.predict(_series(n_rows))
    assert len(values) == n_nan + n_windows
    assert np.isnan(values[:n_nan]).all()
    assert not np.isnan(values[n_nan:]).any()
    assert detector.DataP is not None


def test_moving_window_entry_of_a_row_scores_the_rows_before_it():
    x = np.zeros((139, 1))
    x[107:137] = 5.0    # test block of the window starting at 0: the entry of row 137
    x[137:] = 50.0      # the rows themselves never enter their own entry
    values = MovingWindowDetector(_MeanLearner(), n_jobs=1).predict(x)
    assert len(values) == 139
    assert values[137] == pytest.approx(5.0)
    assert values[138] == pytest.approx((29 * 5.0 + 50.0) / 30)


def test_moving_window_pickled_before_progress_was_a_setting_reports_progress(capfd):
    detector = MovingWindowDetector(_MeanLearner(), n_jobs=1)
    del detector.verbose  # the state an earlier release pickled
    restored = pickle.loads(pickle.dumps(detector))
    np.testing.assert_array_equal(restored.predict(_series(140)), detector.__class__(
        _MeanLearner(), n_jobs=1, verbose=0).predict(_series(140)))
    assert restored.get_params()["verbose"] == 1 and "Parallel" in capfd.readouterr().err


@pytest.mark.parametrize("settings, reported", [({}, True), ({"verbose": 1}, True),
                                                ({"verbose": 0}, False)])
def test_moving_window_reports_progress_unless_switched_off(capfd, settings, reported):
    MovingWindowDetector(_MeanLearner(), n_jobs=1, **settings).predict(_series(140))
    assert ("[Parallel(n_jobs=1)]: Done" in capfd.readouterr().err) is reported


def test_moving_window_failed_and_short_windows_are_none():
    x = _series(141)
    x[1, 0] = 99                # window 1 fails to fit
    x[3:93, 0] = np.nan         # windows 0 and 2 keep exactly 10 training rows,
    x[102, 0] = np.nan          # window 3 keeps 9
    values = MovingWindowDetector(_MeanLearner(), min_size=10, n_jobs=2).predict(x)
    window_values = values[137:]
    assert [v is None for v in window_values] == [False, True, False, True]
    assert not np.isnan([window_values[0], window_values[2]]).any()


def test_moving_window_fits_clones_and_keeps_base_learner_unfitted():
    # a pipeline holds its steps by reference: windows fitted on member-wise
    # copies at the same time would fit the same steps
    learner = make_pipeline(StandardScaler(), IsolationForest(n_estimators=5, random_state=0))
    detector = MovingWindowDetector(learner, train_window_size=20, buffer_window_size=0,
                                    test_window_size=5, n_jobs=2)
    values = detector.predict(_series(80))
    assert not np.isnan(values[25:]).any()
    assert not hasattr(learner.steps[0][1], "mean_")
    assert not hasattr(learner.steps[1][1], "estimators_")


def test_moving_window_fit_once_scores_with_fitted_learner():
    x = _series(60)
    detector = MovingWindowDetector(_MeanLearner(), train_window_size=20, buffer_window_size=0,
                                    test_window_size=5, n_jobs=1, fit_once=True)
    unfitted = detector.predict(x)
    assert np.isnan(unfitted[:25]).all()
    assert unfitted[25:] == [None] * 35
    detector.fit(x)
    expected = np.abs(x[20:25] - x.mean()).mean()
    assert detector.predict(x)[25] == pytest.approx(expected)


def test_moving_window_default_learner_per_instance():
    a, b = MovingWindowDetector(), MovingWindowDetector()
    assert isinstance(a.base_learner, IsolationForest)
    assert a.base_learner is not b.base_learner
    assert clone(a).base_learner is not a.base_learner


def test_moving_window_set_params_reaches_settings_and_learner():
    detector = MovingWindowDetector(n_jobs=1)
    assert detector.set_params(base_learner__n_estimators=50, train_window_size=20,
                               jump=3) is detector
    assert detector.base_learner.n_estimators == 50
    assert (detector.train_window_size, detector.jump) == (20, 3)
    learner = _MeanLearner()
    detector.set_params(base_learner=learner)
    assert detector.base_learner is learner
    with pytest.raises(ValueError, match="window_size"):
        detector.set_params(window_size=3)


@pytest.mark.parametrize("params", [{}, {"jump": 3}, {"base_learner__n_estimators": 5}])
def test_moving_window_set_params_without_a_learner_fails(params):
    with pytest.raises(AttributeError, match="set_params"):
        MovingWindowDetector(None, n_jobs=1).set_params(**params)


@pytest.mark.parametrize("n_jobs, expected", [(-1, None), (-7, None), (0, 0), (3, 3)])
def test_moving_window_negative_jobs_mean_processor_count(n_jobs, expected):
    import multiprocessing
    expected = multiprocessing.cpu_count() if expected is None else expected
    detector = MovingWindowDetector(n_jobs=n_jobs)
    assert detector.get_params()["n_jobs"] == expected
    # set the same way later, the count is reported and copied alike
    detector = MovingWindowDetector(n_jobs=2).set_params(n_jobs=n_jobs)
    assert detector.get_params()["n_jobs"] == clone(detector).n_jobs == expected


@pytest.mark.parametrize("call, learner, prediction_score, message", [
    ("fit", None, True, "You must have model for training!"),
    ("predict", None, True, "You must have provided base learner for prediction!"),
    ("predict", object(), True, "Base learner does not have predict method"),
    ("predict", object(), False, "Base learner does not have required function for anomaly"),
])
def test_moving_window_refusals(call, learner, prediction_score, message):
    detector = MovingWindowDetector(learner, prediction_score=prediction_score, n_jobs=1)
    with pytest.raises(Exception, match=message):
        getattr(detector, call)(_series(10))


def test_moving_window_one_dimensional_series_matches_column():
    x = _series(60)
    detector = MovingWindowDetector(_MeanLearner(), train_window_size=20,
                                    buffer_window_size=2, test_window_size=5, n_jobs=1)
    np.testing.assert_allclose(detector.predict(x[:, 0]), detector.predict(x))


class _BareMeanLearner:
    """`_MeanLearner` without the estimator base: only ``fit`` and ``predict``."""

    fit = _MeanLearner.fit
    predict = _MeanLearner.predict


@pytest.mark.parametrize("learner, series", [
    (_BareMeanLearner(), lambda x: x[:, 0]),  # a learner offering only fit and a scoring method
    (_MeanLearner(), lambda x: pd.Series(x[:, 0], index=np.arange(100, 160))),  # rows by position
])
def test_moving_window_takes_plain_learners_and_series(learner, series):
    x = _series(60)
    settings = dict(train_window_size=20, buffer_window_size=2, test_window_size=5, n_jobs=1)
    expected = MovingWindowDetector(_MeanLearner(), **settings).predict(x)
    np.testing.assert_allclose(MovingWindowDetector(learner, **settings).predict(series(x)), expected)


class _WindowTask(MovingWindowDetector):
    """A window task of its own, of the documented form: the start alone, the series read
    from `DataP`."""

    def train_and_get_anomaly_score(self, arg):
        return float(arg) + float(np.asarray(self.DataP)[arg, 0])


def _own_task(detector):
    detector.train_and_get_anomaly_score = lambda arg: float(arg) + float(
        np.asarray(detector.DataP)[arg, 0])
    return detector


@pytest.mark.parametrize("make", [
    lambda settings: _WindowTask(_MeanLearner(), **settings),
    lambda settings: _own_task(MovingWindowDetector(_MeanLearner(), **settings)),
], ids=["subclass", "set-on-object"])
def test_moving_window_calls_a_window_task_of_its_own_with_the_start(make):
    x = _series(40)
    detector = make(dict(train_window_size=20, buffer_window_size=2, test_window_size=5,
                         n_jobs=2, verbose=0))
    values = detector.predict(x)
    assert values[27:] == [start + x[start, 0] for start in range(13)]


# ----------------------------------------------------------------------------
# NeuralDetector
# ----------------------------------------------------------------------------

def _member(lookback):
    return ForecastDetector([("lr", LinearRegression())], target_columns=[0],
                            lookback_win=lookback, store_lookback_history=True)


def test_neural_aggregate_takes_smallest_and_ignores_nan():
    detector = NeuralDetector([_member(3)])
    a = np.array([[np.nan], [0.5], [np.nan]])
    b = np.array([[0.3], [0.2], [np.nan]])
    combined = detector._aggregate_residuals([a, b])
    np.testing.assert_array_equal(combined, [[0.3], [0.2], [np.nan]])


def test_neural_fit_combines_members_and_keeps_templates():
    X = _series(80)
    members = [_member(3), _member(8)]
    detector = NeuralDetector(members, scoring_method="iid", scoring_threshold=1.0).fit(X)
    first, second = (m.training_error_ for m in detector.estimators_)
    expected = np.fmin(first, second)
    np.testing.assert_array_equal(detector.training_error_, expected)
    assert np.isnan(detector.training_error_[:3]).all()
    assert not np.isnan(detector.training_error_[3:]).any()
    assert all(not hasattr(m, "model_") for m in members)
    assert detector.estimators_[0] is not members[0]
    errors = detector.prediction_error(X[:20], append_training_error=True)
    np.testing.assert_array_equal(errors[:80], detector.training_error_)
    assert errors.shape == (100, 1)
    assert detector.predict(X[:20], prediction_type="sliding").shape == (20, 1)
    with pytest.raises(Exception, match="X is not used but passed"):
        detector.anomaly_score(X, prediction_type="training")


def test_neural_label_path_without_noise_floor():
    X = _series(80)
    detector = NeuralDetector([_member(4)], scoring_method="std_label",
                              scoring_threshold=3).fit(X)
    spiked = X[:20].copy()
    spiked[10] += 5
    labels = detector.predict(spiked, prediction_type="sliding")
    assert labels.shape == (20, 1) and labels[10, 0] == -1


def test_neural_other_metric_raises_after_fitting_members():
    detector = NeuralDetector([_member(3)], distance_metric="max")
    with pytest.raises(Exception, match=r"Allowed distance metrics in NeuralDetector are \['min'\]"):
        detector.fit(_series(40))
    assert hasattr(detector.estimators_[0], "training_error_")
    assert not hasattr(detector, "training_error_")


def test_neural_params_repr_clone_and_pickle():
    detector = NeuralDetector([_member(3), _member(5)], scoring_method="Q-Score")
    params = detector.get_params(deep=True)
    assert params["scoring_method"] == "Q-Score" and len(params["steps"]) == 2
    assert "NeuralDetector(" in repr(detector) and "Q-Score" in repr(detector)
    copy = clone(detector)
    assert copy.steps[0] is not detector.steps[0]
    assert repr(copy.steps[1]) == repr(detector.steps[1])
    fitted = pickle.loads(pickle.dumps(clone(detector).fit(_series(40))))
    assert fitted.training_error_.shape == (40, 1)


def test_neural_fit_takes_no_target():
    with pytest.raises(TypeError):
        NeuralDetector([_member(3)]).fit(_series(40), None)


# ----------------------------------------------------------------------------
# BoostedDetector and RegressionForecastDetector
# ----------------------------------------------------------------------------

def _quiet(detector):
    for _, step in detector.steps:
        booster = getattr(step, "estimator", step)
        if isinstance(booster, XGBRegressor):
            booster.set_params(n_jobs=1, n_estimators=10)
    return detector


def test_boosted_default_target_columns_work_on_all_columns():
    X = _series(90, columns=3)
    detector = _quiet(BoostedDetector(lookback_win=5)).fit(X)
    assert detector.target_columns_ == [0, 1, 2]
    assert isinstance(detector.steps[-1][1], MultiOutputRegressor)
    assert detector.predict(X[:10], prediction_type="sliding").shape == (10, 1)


@pytest.mark.parametrize("cls", [BoostedDetector, RegressionForecastDetector])
def test_default_steps_are_per_instance(cls):
    a, b = cls(target_columns=[0]), cls(target_columns=[0])
    assert a.steps is not b.steps
    assert all(sa is not sb for (_, sa), (_, sb) in zip(a.steps, b.steps))


@pytest.mark.parametrize("target_columns", [[0], [0, 1], None])
def test_default_booster_runs_one_thread_per_fit_so_side_by_side_fits_share_the_cores(
        target_columns):
    step = BoostedDetector(target_columns=target_columns).steps[-1][1]
    booster = getattr(step, "estimator", step)
    assert isinstance(booster, XGBRegressor) and booster.get_params()["n_jobs"] == 1


def test_boosted_steps_by_target_count():
    own = [("lr", LinearRegression())]
    assert BoostedDetector(own, target_columns=[0]).steps is own
    assert BoostedDetector(own, target_columns=[]).steps is own
    assert BoostedDetector(None, target_columns=[0]).steps is None
    multi = BoostedDetector(own, target_columns=[0, 1])
    xgb = multi.steps[-1][1].estimator
    assert [name for name, _ in multi.steps] == ["ts", "flatten", "xgboost"]
    assert {k: xgb.get_params()[k] for k in ("random_state", "n_estimators", "learning_rate",
                                             "booster", "tree_method")} == {
        "random_state": 42, "n_estimators": 100, "learning_rate": 0.01, "booster": "gbtree",
        "tree_method": "auto"}
    assert clone(multi).steps[-1][1] is not multi.steps[-1][1]


@pytest.mark.parametrize("cls, name, lookback", [(BoostedDetector, "XGB", 50),
                                                  (RegressionForecastDetector, "T2RForecaster",
                                                   10)])
def test_presets_settings_and_pipeline_name(cls, name, lookback):
    detector = cls(target_columns=[0], reverse_windowing=True)
    assert detector.get_pipeline_name() == name
    params = detector.get_params()
    assert params["lookback_win"] == lookback and params["store_lookback_history"] is True
    assert params["scoring_method"] == "otsu_label" and params["distance_metric"] == "euclidean"
    assert clone(detector).reverse_windowing is True


@pytest.mark.parametrize("cls", [BoostedDetector, RegressionForecastDetector])
def test_presets_survive_pickling_and_keep_extra_settings(cls):
    X = _series(90, columns=2)
    detector = _quiet(cls(lookback_win=6, scoring_method="iid", scoring_threshold=0.5,
                          scoring_noise_adjustment=0.25))
    copy = clone(detector)
    assert copy.scoring_noise_adjustment == 0.25
    fitted = pickle.loads(pickle.dumps(copy.fit(X)))
    np.testing.assert_array_equal(fitted.prediction_error(X[:12]),
                                  copy.prediction_error(X[:12]))


def test_regression_detector_forecasts_each_target():
    X = _series(120, columns=2)
    detector = RegressionForecastDetector(scoring_method="iid").fit(X)
    assert detector.training_error_.shape == (120, 1)
    assert np.isnan(detector.training_error_[:10]).all()
    assert detector.prediction_error(X[:15]).shape == (15, 1)
    assert np.nanmean(detector.training_error_) < 0.5


# ----------------------------------------------------------------------------
# ExtendedLocalOutlierFactor
# ----------------------------------------------------------------------------

def test_sig_values():
    assert sig(0) == 0.5
    with np.errstate(over="ignore"):
        np.testing.assert_allclose(sig(np.array([-1.0, -1000.0])),
                                   [1 / (1 + np.e), 0.0], atol=1e-12)


# x, result or error: sig computes on x as given
@pytest.mark.parametrize("x, expected", [
    pytest.param(1j, 1 / (1 + np.exp(-1j)), id="complex"),
    pytest.param([0.0, 1.0], TypeError, id="list"),
    pytest.param(None, TypeError, id="None"),
])
def test_sig_takes_x_as_given(x, expected):
    if expected is TypeError:
        with pytest.raises(TypeError, match="bad operand type for unary -"):
            sig(x)
    else:
        assert sig(x) == expected


@pytest.mark.parametrize("novelty", [False, True])
def test_lof_scores_raw_and_squashed(novelty):
    X = _series(60, columns=2)
    X[7] += 6
    lof = ExtendedLocalOutlierFactor(10, novelty=novelty)
    raw = lof.fit_predict_score(X)
    assert raw is lof.negative_outlier_factor_ and raw.shape == (60,)
    assert np.argmin(raw) == 7
    lof.set_params(normalize_score=True)
    np.testing.assert_allclose(lof.fit_predict_score(X), sig(raw))
    assert clone(lof).get_params()["normalize_score"] is True


def test_lof_one_positional_argument():
    assert ExtendedLocalOutlierFactor(10).n_neighbors == 10
    with pytest.raises(TypeError):
        ExtendedLocalOutlierFactor(10, "auto")


# ----------------------------------------------------------------------------
# get_perturbed_data and the blocks
# ----------------------------------------------------------------------------

def test_perturbed_data_order_and_seeds():
    x = _series(50)
    copies = get_perturbed_data(x, [0], [0], repeatations=2, random_state=10)
    assert len(copies) == 6
    for k, copy in enumerate(copies):
        seed = 10 + k // 3
        block = [Jitter(feature_columns=[0], target_columns=[0], random_state=seed),
                 klav_noise.Noise(feature_columns=[0], target_columns=[0], seed=seed),
                 klav_drift_outlier.DriftOutlier(feature_columns=[0], target_columns=[0],
                                                 random_state=seed)][k % 3]
        np.testing.assert_array_equal(copy, block.fit(x).transform(x))
        assert not np.array_equal(copy, x)
    assert get_perturbed_data(x, [0], [0], repeatations=0) == []
    assert len(get_perturbed_data(x, [0], [0])) == 3


def test_flatten_block_wraps_flattener():
    block = Flatten()
    assert klav_flatten.Flatten is Flatten
    assert MODULE_REGISTRY["36c9b8bd-7c8c-4c59-9629-1d961f7359e3"] is Flatten
    block.set_params(feature_columns=[0, 1], target_columns=[1], lookback_win=3)
    copy = pickle.loads(pickle.dumps(clone(block)))
    X = _series(20, columns=2)
    expected = lag_feature_transforms.Flatten([0, 1], [1], lookback_win=3).fit(X).transform(X)
    for got, want in zip(copy.fit(X).transform(X, None, "ignored"), expected):
        np.testing.assert_array_equal(got, want)
    assert repr(copy).startswith("Flatten(")
