"""Forecast-residual anomaly detector: residuals, scores, thresholds and labels,
the mended faults, the scikit-learn conventions, and detection of injected
anomalies in a real series."""
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression

from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector, Forecaster
from tavori_ts_libs.deps.klav.series_prep.pipeline import _forecast_detector


def _series(n=160, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (np.sin(t / 6.0) + 0.05 * rng.normal(size=n)).reshape(-1, 1)


def _detector(**settings):
    settings.setdefault("lookback_win", 6)
    return ForecastDetector([("lr", LinearRegression())], **settings)


@pytest.fixture(scope="module")
def fitted():
    return _detector(store_lookback_history=True).fit(_series()[:100])


# ----------------------------------------------------------------------
# Construction, ground truth and residuals
# ----------------------------------------------------------------------

def test_defaults_and_keyword_only_settings():
    detector = ForecastDetector(steps=[("lr", LinearRegression())])
    assert (detector.distance_metric, detector.observation_window, detector.scoring_method,
            detector.scoring_threshold, detector.EPSILON, detector.scoring_noise_adjustment,
            detector.reverse_windowing, detector.pred_win, detector.store_lookback_history) == (
        "mse", 10, "Chi-Square", 10, 1e-10, None, False, 1, False)
    assert isinstance(detector, Forecaster)
    assert "EPSILON" not in detector.get_params()
    with pytest.raises(TypeError):
        ForecastDetector([("lr", LinearRegression())], [0])


@pytest.mark.parametrize("X, pred_win, expected", [
    (np.arange(1.0, 6.0).reshape(-1, 1), 2, [[1, 2], [2, 3], [3, 4], [4, 5]]),
    (np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]]), 2, [[1, 10, 2, 20], [2, 20, 3, 30]]),
    (np.arange(1.0, 4.0).reshape(-1, 1), 3, [[1, 2, 3]]),
    (np.arange(1.0, 4.0).reshape(-1, 1), 4, np.empty((0, 4))),
    (np.arange(1.0, 4.0).reshape(-1, 1), 6, np.empty((0, 6))),
])
def test_ground_truth_rows_hold_the_steps_side_by_side(X, pred_win, expected):
    columns = list(range(X.shape[1]))
    truth = _detector()._generate_ground_truth(X, columns, pred_win)
    np.testing.assert_array_equal(truth, np.asarray(expected, dtype=float).reshape(-1, truth.shape[1]))


@pytest.mark.parametrize("targets, metric, forecasts, truth, expected", [
    ([0], "mse", [[2.0]], [[2.0]], [[1e-10]]),
    ([0], "mse", [[1.0, 1.0, 1.0]], [[3.0, 1.0, 0.0]], [[4.0, 1e-10, 1.0]]),
    # several targets: mean symmetric absolute percentage error of the row
    ([0, 1], "mse", [[1.0, 0.0]], [[2.0, 0.0]], [[(2 / (3 + 1e-10) + 0.0) / 2]]),
    ([0, 1], "mse", [[0.0, 0.0]], [[0.0, 0.0]], [[0.0]]),
    ([0, 1], "mse", [[1.0, 2.0]], [[4.0, 6.0]], [[(6 / 5 + 8 / 8) / 2]]),
    ([0, 1], "mse", [[1.0, 0.0, 3.0, -1.0]], [[-1.0, 0.0, 3.0, 1.0]], [[(2 + 0 + 0 + 2) / 4]]),
    ([0, 1], "euclidean", [[0.0, 0.0]], [[3.0, 4.0]], [[5.0]]),
    ([0], "mse", [[1.0]] * 7, [[1.0]] * 3 + [[3.0]] * 7, [[4.0]] * 7),  # aligned at the end
])
def test_residuals(targets, metric, forecasts, truth, expected):
    detector = _detector(target_columns=targets)
    residuals = detector._compute_residuals(np.array(forecasts), np.array(truth),
                                            distance_metric=metric)
    np.testing.assert_allclose(residuals, expected)


def test_several_targets_weigh_alike_whatever_their_scale():
    # quarterly real GDP (thousands) and unemployment (percent): a spike of
    # three points in unemployment must stand out although GDP is far larger
    sm = pytest.importorskip("statsmodels.api")
    X = sm.datasets.macrodata.load_pandas().data[["realgdp", "unemp"]].to_numpy()
    spike = 180
    X[spike, 1] += 3.0
    detector = ForecastDetector([("lr", LinearRegression())], lookback_win=4,
                                store_lookback_history=True).fit(X[:150])
    errors = detector.prediction_error(X[150:])[:, 0]
    assert errors.shape == (53,)
    assert (errors > errors[spike - 150]).sum() < 3  # among the three largest of 53
    assert ((errors >= 0) & (errors <= 2)).all()


def test_forecasts_beyond_the_ground_truth_are_refused():
    with pytest.raises(ValueError, match="3 forecast rows but only 2 ground-truth rows"):
        _detector()._compute_residuals(np.ones((3, 1)), np.ones((2, 1)))


class _CountingRegressor(RegressorMixin, BaseEstimator):
    fits = 0

    def fit(self, X, y):
        type(self).fits += 1
        return self


@pytest.mark.parametrize("metric", ["MSE", "smape", None])
def test_distance_metric_is_checked_before_training(metric):
    detector = ForecastDetector([("count", _CountingRegressor())], lookback_win=3,
                                distance_metric=metric)
    with pytest.raises(ValueError, match=r"are \['mse', 'euclidean'\]"):
        detector.fit(_series(30))
    assert _CountingRegressor.fits == 0


class _AbsoluteErrorDetector(ForecastDetector):
    """A detector measuring residuals of its own metric "mae"."""

    def _compute_residuals(self, predictions, ground_truth, distance_metric="mse"):
        if distance_metric != "mae":
            return super()._compute_residuals(predictions, ground_truth, distance_metric)
        return np.abs(ground_truth[len(ground_truth) - len(predictions):] - predictions)


@pytest.mark.parametrize("metric, squared", [("mae", False), ("mse", True)])
def test_a_subclass_measures_its_own_distance_metric(metric, squared):
    X = _series(60)
    detector = _AbsoluteErrorDetector([("lr", LinearRegression())], lookback_win=6,
                                      distance_metric=metric).fit(X)
    reference = _detector().fit(X).training_error_
    expected = reference if squared else np.sqrt(reference)
    np.testing.assert_allclose(detector.training_error_, expected, atol=1e-5)
    with pytest.raises(ValueError, match=r"are \['mse', 'euclidean'\]"):
        _AbsoluteErrorDetector([("lr", LinearRegression())], lookback_win=6,
                               distance_metric="smape").fit(X)


def test_fit_keeps_one_training_residual_per_row(fitted):
    X = _series()[:100]
    assert fitted.training_error_.shape == (100, 1)
    assert np.isnan(fitted.training_error_[:6]).all()
    assert not np.isnan(fitted.training_error_[6:]).any()
    forecasts = fitted.model_.estimator.predict(
        np.hstack([X[k:94 + k] for k in range(6)]))
    np.testing.assert_allclose(fitted.training_error_[6:, 0],
                               np.maximum((X[6:, 0] - forecasts.ravel()) ** 2, 1e-10))
    detector = _detector()
    assert detector.fit(X) is detector


def test_several_forecast_steps_give_one_residual_column_per_step():
    detector = _detector(pred_win=3).fit(_series(80))
    assert detector.training_error_.shape == (80, 3)
    assert np.isnan(detector.training_error_[:8]).all()
    assert detector.prediction_error(_series(40, seed=1)).shape == (38 - 6, 3)


# ----------------------------------------------------------------------
# Prediction errors and scores
# ----------------------------------------------------------------------

def test_prediction_error_of_new_rows_follows_the_training_rows(fitted):
    new = _series()[100:130]
    errors = fitted.prediction_error(new)
    assert errors.shape == (30, 1)  # the stored history gives every row a forecast
    both = fitted.prediction_error(new, append_training_error=True)
    np.testing.assert_array_equal(both, np.concatenate([fitted.training_error_, errors]))


@pytest.mark.parametrize("prediction_type, rows", [("recent", 1), ("sliding", 30),
                                                   ("stream", 130)])
def test_rows_scored_by_prediction_type(fitted, prediction_type, rows):
    scores = fitted.anomaly_score(_series()[100:130], prediction_type=prediction_type)
    assert scores.shape == (rows, 1)
    everything = fitted.anomaly_score(_series()[100:130], prediction_type="stream")
    np.testing.assert_array_equal(scores, everything[130 - rows:])


def test_training_and_batch_score_the_training_residuals(fitted):
    training = fitted.anomaly_score(None, prediction_type="training")
    np.testing.assert_array_equal(training, fitted.anomaly_score(None, prediction_type="batch"))
    assert training.shape == (100, 1)
    with pytest.raises(Exception, match="X is not used but passed, check the prediction_type"):
        fitted.anomaly_score(np.empty((0, 1)), prediction_type="batch")


def test_iid_compares_residuals_with_the_scoring_threshold(fitted):
    detector = clone(fitted).fit(_series()[:100])
    X = _series()[100:130].copy()
    X[20] += 3.0
    detector.set_anomaly_scoring_params(10, "iid", 1.0)
    scores = detector.anomaly_score(X, prediction_type="sliding")
    labels = detector.predict(X, prediction_type="sliding")
    np.testing.assert_array_equal(labels[:, 0] == -1, scores[:, 0] > 1.0)
    assert labels[20, 0] == -1


@pytest.mark.parametrize("setting", [1.0, "high", None, [1.0, 2.0]])
@pytest.mark.parametrize("prediction_type", ["sliding", "recent"])
def test_iid_scores_stand_for_their_thresholds(fitted, setting, prediction_type):
    """The method derives no threshold: scores and thresholds are the residuals,
    whatever the setting holds; only the labels compare them with the setting,
    which must then be a number."""
    detector = clone(fitted).fit(_series()[:100])
    X = _series()[100:130]
    detector.set_anomaly_scoring_params(5, "iid", setting)
    residuals = detector.prediction_error(X)
    expected = residuals[-len(X):] if prediction_type == "sliding" else residuals[-1:]
    np.testing.assert_array_equal(detector.anomaly_score(X, prediction_type=prediction_type), expected)
    scores, thresholds = detector.anomaly_score(X, return_threshold=True,
                                                prediction_type=prediction_type)
    np.testing.assert_array_equal(scores, expected)
    assert thresholds is scores  # the same array, as the errors stand for both
    if isinstance(setting, float):
        labels = detector.predict(X, prediction_type=prediction_type)
        np.testing.assert_array_equal(labels, np.where(expected > setting, -1.0, 1.0))
    else:
        with pytest.raises(ValueError, match="scoring_threshold of the 'iid' method must be a number"):
            detector.predict(X, prediction_type=prediction_type)


class _OwnIidThresholds(ForecastDetector):
    """Thresholds of its own for the iid scores: their median."""

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        scores = super().anomaly_score(X, prediction_type=prediction_type)
        if not return_threshold:
            return scores
        return scores, np.full(scores.shape, np.median(scores))


def test_iid_labels_use_the_thresholds_of_an_own_anomaly_score():
    detector = _OwnIidThresholds([("lr", LinearRegression())], lookback_win=6,
                                 store_lookback_history=True, scoring_method="iid",
                                 scoring_threshold=1e6).fit(_series()[:100])
    X = _series()[100:130]
    scores = detector.anomaly_score(X, prediction_type="sliding")
    labels = detector.predict(X, prediction_type="sliding")
    np.testing.assert_array_equal(labels, np.where(scores > np.median(scores), -1.0, 1.0))
    assert (labels == -1).sum() == 15


def test_contextual_intervals_are_spread_over_their_rows(fitted, monkeypatch):
    detector = clone(fitted).set_params(scoring_method="Contextual-Anomaly").fit(_series()[:100])
    monkeypatch.setattr(_forecast_detector, "contextual_score",
                        lambda errors, window: [(2, 4, 7.5), (99, 200, 1.0)])
    scores, thresholds = detector.anomaly_score(None, return_threshold=True,
                                                prediction_type="training")
    expected = np.zeros((100, 1))
    expected[2:5] = 7.5
    expected[99] = 1.0
    np.testing.assert_array_equal(scores, expected)
    assert not thresholds.any()
    labels = detector.predict(None, prediction_type="training")
    assert set(np.flatnonzero(labels[:, 0] == -1)) == {2, 3, 4, 99}
    monkeypatch.setattr(_forecast_detector, "contextual_score", lambda errors, window: [])
    assert not detector.anomaly_score(None, prediction_type="batch").any()


@pytest.mark.parametrize("method", ["chi-square", "otsu", "Q_score"])
def test_a_method_without_scorer_scores_with_the_residuals_and_has_no_thresholds(fitted, method):
    detector = clone(fitted).set_params(scoring_method=method)
    detector.training_error_ = fitted.training_error_
    np.testing.assert_array_equal(detector.anomaly_score(None, prediction_type="training"),
                                  fitted.training_error_)
    with pytest.raises(ValueError, match="has no per-row thresholds"):
        detector.predict(None, prediction_type="training")


def test_a_label_method_without_family_takes_the_largest_reference_value(fitted):
    X = _spiked()
    labels = _labelled(fitted, "std_sometimes_label", 0, X)
    np.testing.assert_array_equal(labels, _labelled(fitted, "max_label", 0, X))
    # the label methods score new data: without any, len(X) has nothing to count
    with pytest.raises(TypeError, match="X must be a series matrix"):
        clone(fitted).set_params(scoring_method="std_label").fit(_series()[:100]).predict(
            None, prediction_type="training")


class _LowThresholdDetector(ForecastDetector):
    """A detector whose own thresholds sit below every residual."""

    def _get_threshold(self, anomaly_scores):
        return -1.0


@pytest.mark.parametrize("method", ["std_label", "qfunction_label", "max_label", "otsu_label"])
def test_per_point_labels_use_an_own_get_threshold(method):
    detector = _LowThresholdDetector([("lr", LinearRegression())], lookback_win=6,
                                     store_lookback_history=True, scoring_method=method,
                                     scoring_threshold=0.05 if method == "qfunction_label" else 3)
    detector.fit(_series()[:100])
    labels = detector.predict(_series()[100:130], prediction_type="sliding")
    assert (labels == -1).all()


@pytest.mark.parametrize("method, setting", [("std_label", 3), ("qfunction_label", 0.05),
                                             ("std_label", 0.5)])
def test_per_point_labels_match_one_threshold_per_prefix(fitted, method, setting):
    detector = clone(fitted).set_params(scoring_method=method, scoring_threshold=setting)
    detector.fit(_series()[:100])
    X = _spiked()
    labels = detector.predict(X, prediction_type="sliding")[:, 0]
    scores = detector.anomaly_score(X, prediction_type="sliding")
    reference = np.concatenate((detector.training_error_, scores))
    start = reference.shape[0] - len(X) + 1
    expected = [-1.0 if detector._get_threshold(reference[:start + i]) < scores[i].max() else 1.0
                for i in range(len(X))]
    np.testing.assert_array_equal(labels, expected)


def test_label_methods_have_no_thresholds(fitted):
    detector = clone(fitted).set_params(scoring_method="std_label")
    detector.training_error_ = fitted.training_error_
    with pytest.raises(ValueError, match="no per-row thresholds"):
        detector.anomaly_score(None, return_threshold=True, prediction_type="training")


@pytest.mark.parametrize("method, X, prediction_type, match", [
    ("otsu", np.empty((0, 1)), "batch", "X is not used but passed"),
    ("std_label", _series()[100:110], "training", "X is not used but passed"),
    ("otsu", None, "recent", "X must be a series matrix to score"),
])
def test_errors_of_the_data_come_before_the_missing_thresholds(fitted, method, X,
                                                               prediction_type, match):
    detector = clone(fitted).set_params(scoring_method=method)
    detector.training_error_ = fitted.training_error_
    with pytest.raises(Exception, match=match):
        detector.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)


# ----------------------------------------------------------------------
# Labels
# ----------------------------------------------------------------------

def _labelled(fitted, method, setting, X, prediction_type="sliding", **settings):
    detector = clone(fitted).set_params(scoring_method=method, scoring_threshold=setting,
                                        **settings)
    detector.fit(_series()[:100])
    return detector.predict(X, prediction_type=prediction_type)


def _spiked():
    X = _series()[100:130].copy()
    X[12] += 2.0
    return X


@pytest.mark.parametrize("method", ["max_label", "contamination_traintestshot_label",
                                    "std_traintestshot_label", "otsu_traintestshot_label"])
def test_points_can_exceed_thresholds_of_references_that_hold_them(fitted, method):
    # per point: the point is not in its own reference; train-and-test: the
    # threshold comes from the family, not the largest value
    setting = {"max": 0, "contamination": 1}.get(method.split("_")[0], 4)
    labels = _labelled(fitted, method, setting, _spiked())
    assert labels.shape == (30, 1)
    assert labels[12, 0] == -1


@pytest.mark.parametrize("method, label", [
    # std of [1, 1, 1, 1, 3]: 1.4 + 2 * 0.8 = 3.0, which the point does not exceed
    ("std_label", 1.0),
    # the largest value never lies below a point it holds: the point is left out
    ("max_label", -1.0),
])
def test_per_point_reference_holds_the_point_itself(fitted, monkeypatch, method, label):
    detector = clone(fitted).set_params(scoring_method=method, scoring_threshold=2)
    detector.fit(_series()[:100])
    detector.training_error_ = np.ones((4, 1))
    monkeypatch.setattr(detector, "prediction_error",
                        lambda X, append_training_error=False: np.array([[1.0]] * 4 + [[3.0]]))
    assert detector.predict(np.zeros((1, 1)), prediction_type="recent")[0, 0] == label


def test_one_shot_threshold_comes_from_the_training_residuals(fitted):
    X = _spiked()
    labels = _labelled(fitted, "max_oneshot_label", 0, X)
    errors = fitted.prediction_error(X)[:, 0]
    np.testing.assert_array_equal(labels[:, 0] == -1,
                                  errors > np.nanmax(fitted.training_error_))


def test_noise_floor_at_the_largest_score_keeps_every_point_normal(fitted):
    X = _spiked()
    largest = fitted.prediction_error(X).max()
    labels = _labelled(fitted, "max_label", 0, X, scoring_noise_adjustment=largest)
    assert (labels == 1).all()
    labels = _labelled(fitted, "max_label", 0, X, scoring_noise_adjustment=largest * 0.99)
    assert labels[12, 0] == -1


def test_recent_labels_one_row(fitted):
    X = _spiked()
    assert _labelled(fitted, "std_label", 3, X[-1:], prediction_type="recent").shape == (1, 1)
    with pytest.raises(Exception, match="Wrong value"):
        _labelled(fitted, "std_label", 3, X[-2:], prediction_type="recent")


@pytest.mark.parametrize("method, prediction_type, rows", [
    ("std_label", "recent", 1), ("otsu_oneshot_label", "recent", 1),
    ("Chi-Square", "recent", 3), ("std_label", "sliding", 6),
])
def test_too_few_new_rows_without_history_say_to_store_it(method, prediction_type, rows):
    X = _spiked()[:rows]
    detector = _detector(scoring_method=method, scoring_threshold=3).fit(_series()[:100])
    with pytest.raises(ValueError, match=r"X has %d rows?, too few .* 7 rows\), .* "
                                         r"store_lookback_history=True" % rows):
        detector.predict(X, prediction_type=prediction_type)
    detector.set_params(store_lookback_history=True).fit(_series()[:100])
    assert detector.predict(X[-1:], prediction_type=prediction_type).shape == (1, 1)


def test_score_route_labels_strictly_above_the_threshold(fitted):
    detector = clone(fitted).set_params(scoring_method="Sliding-Window", scoring_threshold=4)
    detector.fit(_series()[:100])
    X = _spiked()
    scores, thresholds = detector.anomaly_score(X, return_threshold=True, prediction_type="sliding")
    labels = detector.predict(X, prediction_type="sliding")
    np.testing.assert_array_equal(labels == -1, scores > thresholds)
    assert labels[12, 0] == -1 and set(np.unique(labels)) == {-1.0, 1.0}


# ----------------------------------------------------------------------
# scikit-learn conventions
# ----------------------------------------------------------------------

def test_clone_pickle_threads_and_unfitted_use(fitted):
    params = clone(fitted).get_params()
    assert {"steps", "feature_columns", "target_columns", "lookback_win", "pred_win",
            "time_column", "store_lookback_history", "distance_metric", "observation_window",
            "scoring_method", "scoring_threshold", "scoring_noise_adjustment",
            "reverse_windowing"} <= set(params)
    with pytest.raises(NotFittedError):
        clone(fitted).predict(_spiked(), prediction_type="sliding")
    X = _spiked()
    expected = fitted.anomaly_score(X, prediction_type="sliding")
    restored = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(restored.anomaly_score(X, prediction_type="sliding"), expected)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: fitted.anomaly_score(X, prediction_type="sliding"),
                                range(8)))
    for result in results:
        np.testing.assert_array_equal(result, expected)
    with pytest.raises(ValueError, match="columns"):
        fitted.predict(np.ones((5, 2)), prediction_type="sliding")


def test_a_windowed_ensembler_can_be_the_forecasting_step():
    from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import (
        FlatWindowEnsembler,
    )
    quick = dict(total_execution_time=0.005, execution_time_per_pipeline=0.0025,
                 dag_granularity="tiny", n_jobs=1, n_leaders_for_ensemble=1,
                 n_estimators_for_pred_interval=1,
                 execution_platform="single_node_random_search")
    detector = ForecastDetector([("fwe", FlatWindowEnsembler([0], [0], 8, 1, **quick))],
                                store_lookback_history=True, scoring_method="std_label",
                                scoring_threshold=4).fit(_series()[:100])
    assert detector.training_error_.shape == (100, 1)
    assert np.isnan(detector.training_error_[:8]).all()
    assert detector.predict(_spiked(), prediction_type="sliding").shape == (30, 1)
