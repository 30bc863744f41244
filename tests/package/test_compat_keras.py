"""The small Keras model and scikeras wrappers used when TensorFlow and scikeras are not installed."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from tavori_ts_libs._compat.keras.engine import SGD, Model
from tavori_ts_libs._compat.scikeras import KerasClassifier, KerasRegressor
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import KLAVTimeSeriesEstimator
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import Flatten


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    return X, X @ np.array([1.0, -2.0, 0.5]) + 0.3


def _build(input_dimension):
    model = Model(input_dimension[0], 1, seed=0)
    model.compile(SGD(learning_rate=0.05, momentum=0.5), "mse")
    return model


def test_regressor_trains_reduces_its_loss_and_survives_pickle_and_clone(data):
    X, y = data
    reg = KerasRegressor(model=_build, input_dimension=(3,), epochs=200)
    assert reg.get_params()["input_dimension"] == (3,)
    reg.fit(X, y)
    assert reg.history_["loss"][-1] < 1e-3 * reg.history_["loss"][0]
    assert reg.predict(X).shape == (60,) and reg.score(X, y) > 0.99
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(reg)).predict(X), reg.predict(X))
    copy = clone(reg).set_params(epochs=5)
    assert copy.get_params()["epochs"] == 5 and not hasattr(copy, "model_")


def test_classifier_learns_separable_classes(data):
    X, _ = data
    labels = np.where(X[:, 0] > 0, "up", "down")
    clf = KerasClassifier(model=lambda: Model(3, 2, seed=0), epochs=300).fit(X, labels)
    assert set(clf.predict(X)) <= {"up", "down"} and clf.score(X, labels) > 0.9


def test_windowed_estimator_sets_the_input_size_and_forecasts():
    t = np.arange(120.0)
    series = np.sin(t / 4).reshape(-1, 1)
    reg = KerasRegressor(model=_build, input_dimension=(1,), epochs=300)
    est = KLAVTimeSeriesEstimator([("w", Flatten([0], [0], lookback_win=8)), ("r", reg)], [0], [0],
                                  lookback_win=8)
    est.fit(series)
    assert est.estimator.input_dimension == (8,)
    assert abs(est.predict(series).ravel()[0] - np.sin(120 / 4)) < 0.1


@pytest.mark.parametrize("make, call, match", [
    (lambda: KerasRegressor(), lambda r, X, y: r.fit(X, y), "model: give a Keras model"),
    (lambda: KerasRegressor(model=3), lambda r, X, y: r.fit(X, y), "model: give a Keras model"),
    (lambda: KerasRegressor(model=_build, input_dimension=(2,)), lambda r, X, y: r.fit(X, y),
     r"X must be 2-D with 2 column"),
    (lambda: KerasRegressor(model=_build, input_dimension=(3,), epochs=-1), lambda r, X, y: r.fit(X, y),
     "epochs must be"),
    (lambda: KerasRegressor(model=_build, input_dimension=(3,)), lambda r, X, y: r.fit(X, y[:-1]),
     "y must hold 1 value"),
    (lambda: KerasRegressor(model=_build, input_dimension=(3,)).fit(*_small()),
     lambda r, X, y: r.predict(X[:, :2]), r"X has rows of shape \(2,\), but the model was fitted on rows of shape \(3,\)"),
    (lambda: KerasRegressor(model=lambda: Model(3, 1, seed=0), optimizer=SGD(learning_rate=10.0),
                            epochs=50),
     lambda r, X, y: r.fit(X * 1e3, y), "training diverged"),
    (lambda: _build((3,)), lambda m, X, y: m.fit(np.where(X > 1, np.nan, X), y), "must be finite"),
    (lambda: Model(3), lambda m, X, y: m.compile("sgd", "mae"), "loss: this small model trains on the mean squared"),
    (lambda: KerasRegressor(model=lambda: Model(3), loss="binary_crossentropy"), lambda r, X, y: r.fit(X, y),
     "loss: this small model"),
])
def test_wrong_use_raises_a_clear_value_error(data, make, call, match):
    X, y = data
    with pytest.raises(ValueError, match=match):
        call(make(), X, y)


def _small():
    X = np.arange(12.0).reshape(4, 3)
    return X, X.sum(axis=1)


def test_predict_before_fit_is_not_fitted(data):
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        KerasRegressor(model=_build).predict(data[0])


def test_window_rows_are_flattened_and_predictions_take_the_target_shape():
    rng = np.random.default_rng(3)
    windows = rng.normal(size=(80, 4, 2))
    ae = KerasRegressor(model=lambda input_dimension: Model(int(np.prod(input_dimension)), 8, seed=0),
                        input_dimension=(4, 2), optimizer=SGD(learning_rate=0.1, momentum=0.5), epochs=300)
    ae.fit(windows, windows)
    rebuilt = ae.predict(windows)
    assert rebuilt.shape == (80, 4, 2) and np.abs(rebuilt - windows).max() < 0.05
    with pytest.raises(ValueError, match=r"rows of shape \(8,\), but the model was fitted on rows of shape \(4, 2\)"):
        ae.predict(windows.reshape(80, 8))


def test_refitting_with_an_optimizer_object_starts_afresh(data):
    X, y = data
    optimizer = SGD(learning_rate=0.05, momentum=0.9)
    reg = KerasRegressor(model=lambda: Model(3, 1, seed=0), optimizer=optimizer, epochs=5)
    first = reg.fit(X, y).predict(X)
    np.testing.assert_array_equal(reg.fit(X, y).predict(X), first)
    assert optimizer.iterations == 0 and reg.model_.optimizer is not optimizer
