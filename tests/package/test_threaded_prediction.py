"""A fitted estimator serves predictions from several threads at once: every
family predicts (or scores, or transforms) different inputs from eight
threads and gives what it gives one call at a time.

Left out: `BoundedPointDetector`, whose `predict` takes its rows as the next
observations and feeds them into its engine models, so each call moves the
detector on and concurrent calls cannot match a sequential run."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.decomposition import PCA
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import LocalOutlierFactor
from sklearn.pipeline import Pipeline

N_THREADS = 8
ROUNDS = 2


def _series(n=120, columns=1, seed=0):
    """Seasonal, trending, positive columns with a little noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)[:, None]
    return (50 + 0.05 * t + 5 * np.sin(2 * np.pi * t / 12 + np.arange(columns))
            + rng.normal(0, 0.3, (n, columns)))


def _blocks(X, start, count=6, step=3, size=12):
    """``count`` overlapping blocks of rows of X from row ``start`` on, of
    growing length, so that every call has its own input."""
    return [X[start + k * step:start + k * step + size + k] for k in range(count)]


# ----------------------------------------------------------------------
# Fitted estimators, each with a call and its inputs
# ----------------------------------------------------------------------

def _t2r():
    from tavori_ts_libs.klav.estimators.series_prep.models.T2RForecaster import T2RForecaster
    X = _series(100)
    model = T2RForecaster(prediction_win=3).fit(X[:70])
    return (lambda x: (model.predict(x), model.predict_interval(x),
                       model.predict_multi_step_sliding_window(x, 2)),
            _blocks(X, 70))


def _cross_target():
    from tavori_ts_libs.klav.estimators.series_prep.models.CrossTargetForecaster import (
        CrossTargetForecaster,
    )
    X = _series(100, columns=3)
    model = CrossTargetForecaster(target_columns=[0, 1], prediction_win=3, n_jobs=1).fit(X[:70])
    return (lambda x: (model.predict(x), model.predict_proba(x), model.predict_sliding_window(x)),
            _blocks(X, 70))


def _pelmora(algorithm):
    from tavori_ts_libs.pelmora.pelmora_forecasters import PelMoraForecaster
    X = _series(100, columns=2)
    model = PelMoraForecaster(algorithm=algorithm, prediction_horizon=3, n_jobs=1).fit(X[:70])
    return (lambda x: (model.predict(x), model.predict_proba(x),
                       model.predict(x, prediction_type="sliding_window")),
            _blocks(X, 70))


def _windowed_regressor():
    from tavori_ts_libs.sklearn.small_data_window_transformers import (
        SmallDataWindowTransformer,
    )
    from tavori_ts_libs.sklearn.windowed_target_regressors import (
        TavoriWindowTransformedTargetRegressor,
    )
    X = _series(100, columns=3)
    pipeline = Pipeline([("window", SmallDataWindowTransformer(lookback_window=3)),
                         ("impute", SimpleImputer()), ("model", LinearRegression())])
    model = TavoriWindowTransformedTargetRegressor(
        feature_columns=[0, 1, 2], target_columns=[0], regressor=pipeline,
        lookback_window=3, prediction_horizon=3).fit(X[:70], None)
    return (lambda x: (model.predict(x), model.predict(x, prediction_type="rowwise")),
            _blocks(X, 70))


def _forecast_detector():
    from tavori_ts_libs.deps.klav.series_prep.pipeline import ForecastDetector
    X = _series(130)
    X[110] += 8.0
    model = ForecastDetector([("lr", LinearRegression())], lookback_win=6,
                             store_lookback_history=True).fit(X[:90])
    return (lambda x: (model.anomaly_score(x, prediction_type="sliding"),
                       model.predict(x, prediction_type="sliding"), model.predict(x)),
            _blocks(X, 90))


class _PCAReconstructor(BaseEstimator):
    """Windows rebuilt from their first principal component."""

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=float)
        self.pca_ = PCA(n_components=1).fit(X.reshape(len(X), -1))
        return self

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        flat = self.pca_.inverse_transform(self.pca_.transform(X.reshape(len(X), -1)))
        return flat.reshape(X.shape[0], X.shape[1]) if X.ndim == 3 and X.shape[2] == 1 \
            else flat.reshape(X.shape)


def _rebuild_detector():
    from tavori_ts_libs.deps.klav.series_prep.pipeline._rebuild_detector import RebuildDetector
    from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
        TimeTensorTransformer,
    )
    X = _series(130)
    X[110] += 8.0
    model = RebuildDetector([("windows", TimeTensorTransformer([0], [0])),
                             ("model", _PCAReconstructor())], lookback_win=4).fit(X[:90])
    return (lambda x: (model.anomaly_score(x, prediction_type="sliding"),
                       model.predict(x, prediction_type="sliding"), model.predict(x)),
            _blocks(X, 90))


def _moving_window():
    from tavori_ts_libs.deps.klav.anomaly_detection.moving_window_detector import (
        MovingWindowDetector,
    )
    X = _series(160)
    model = MovingWindowDetector(LocalOutlierFactor(n_neighbors=5, novelty=True),
                                 train_window_size=20, buffer_window_size=2, test_window_size=5,
                                 jump=4, n_jobs=1, prediction_score=False).fit(X)
    return (lambda x: np.asarray(model.predict(x)), _blocks(X, 0, step=10, size=40))


def _boosted():
    from xgboost import XGBRegressor

    from tavori_ts_libs.anomaly_detection.estimators.quelby_ts.forecast_detector._boosted_detector import (  # noqa: E501
        BoostedDetector,
    )
    X = _series(100, columns=2)
    model = BoostedDetector(lookback_win=5)
    for _, step in model.steps:
        booster = getattr(step, "estimator", step)
        if isinstance(booster, XGBRegressor):
            booster.set_params(n_jobs=1, n_estimators=10)
    model.fit(X[:70])
    return lambda x: model.predict(x, prediction_type="sliding"), _blocks(X, 70)


def _lof():
    from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.lof_plus import (
        ExtendedLocalOutlierFactor,
    )
    X = _series(120, columns=2)
    model = ExtendedLocalOutlierFactor(n_neighbors=10, novelty=True).fit(X[:80])
    return (lambda x: (model.score_samples(x), model.decision_function(x), model.predict(x)),
            _blocks(X, 80))


def _sarima():
    from tavori_ts_libs.deps.klav.series_prep.models.sarima import SARIMAModel
    y = _series(125)[:, 0]
    X = np.column_stack([np.arange(125.0), y, -y])
    model = SARIMAModel(target_columns=[1], pred_win=2, p=1, q=0).fit(X[:100])
    return (lambda x: (model.predict(x), model.predict(x, prediction_type="sliding")),
            _blocks(X, 100, count=3, step=2, size=4))


def _with_gaps(X, seed):
    rng = np.random.default_rng(seed)
    X = X.copy()
    X[rng.random(X.shape) < 0.15] = np.nan
    return X


def _imputer(name):
    from tavori_ts_libs.klav.imputers import decomposition_imputers, interpolators
    from tavori_ts_libs.transforms import imputers
    X = _series(90, columns=2)
    model = {"pre_ml": lambda: interpolators.PreMLImputer(random_sample_size=40),
             "pca": lambda: decomposition_imputers.PCAImputer(order=3),
             "flatten_iterative": lambda: imputers.flatten_iterative(order=3),
             "flatten_knn": lambda: imputers.flatten_knn(order=3)}[name]().fit(X[:60])
    inputs = [_with_gaps(block, seed) for seed, block in enumerate(_blocks(X, 40, count=4, size=16))]
    return model.transform, inputs


def _engine_model():
    from tavori_ts_libs.deps.zolt import forecasters
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=3)
    y = _series(72)[:, 0]
    model.update_model(np.arange(72), y)
    assert model.is_initialized
    times = [np.arange(72, 72 + k, dtype=float) for k in range(1, 9)]
    return (lambda t: (model.forecast_at(t), model.bounds_at(t, 0.9),
                       model.forecast_at(float(t[-1])), model.bounds_at(float(t[-1]), 0.8)),
            times)


CASES = {
    "T2RForecaster": _t2r,
    "CrossTargetForecaster": _cross_target,
    "PelMoraForecaster-hw": lambda: _pelmora("hw"),
    "PelMoraForecaster-arima": lambda: _pelmora("arima"),
    "TavoriWindowTransformedTargetRegressor": _windowed_regressor,
    "ForecastDetector": _forecast_detector,
    "RebuildDetector": _rebuild_detector,
    "MovingWindowDetector": _moving_window,
    "BoostedDetector": _boosted,
    "ExtendedLocalOutlierFactor": _lof,
    "SARIMAModel": _sarima,
    "PreMLImputer": lambda: _imputer("pre_ml"),
    "PCAImputer": lambda: _imputer("pca"),
    "flatten_iterative": lambda: _imputer("flatten_iterative"),
    "flatten_knn": lambda: _imputer("flatten_knn"),
    "engine-hws": _engine_model,
}


def _assert_same(got, want):
    if isinstance(want, tuple):
        assert isinstance(got, tuple) and len(got) == len(want)
        for g, w in zip(got, want):
            _assert_same(g, w)
    else:
        np.testing.assert_allclose(np.asarray(got, dtype=float), np.asarray(want, dtype=float),
                                   rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("case", list(CASES))
def test_concurrent_predictions_match_sequential(case):
    call, inputs = CASES[case]()
    expected = [call(x) for x in inputs]
    start = threading.Barrier(N_THREADS)

    def work(offset):
        start.wait()
        order = [(offset + i) % len(inputs) for i in range(ROUNDS * len(inputs))]
        return [(i, call(inputs[i])) for i in order]

    with ThreadPoolExecutor(N_THREADS) as pool:
        runs = list(pool.map(work, range(N_THREADS)))
    for run in runs:
        for i, got in run:
            _assert_same(got, expected[i])
