"""Reconstruction anomaly detector: set-up, look-back history, errors, scores,
labels, and the deep-learning branch with a scikit-learn autoencoder."""
import pickle
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.decomposition import PCA
from sklearn.exceptions import ConvergenceWarning, NotFittedError
from sklearn.neural_network import MLPRegressor

from tavori_ts_libs._compat.scikeras import KerasRegressor
from tavori_ts_libs.deps.klav.series_prep.pipeline import _rebuild_detector as rd
from tavori_ts_libs.deps.klav.series_prep.pipeline._rebuild_detector import RebuildDetector
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    TimeTensorTransformer,
)


# -- reconstructing models ------------------------------------------------------

def _flat(X):
    X = np.asarray(X, dtype=float)
    return X.reshape(len(X), -1)


def _shaped(R, X):
    """Reconstruction of flattened windows in the windows' shape; 2-D for
    single-feature windows, as a Keras model gives it."""
    X = np.asarray(X)
    if X.ndim == 3 and X.shape[2] == 1:
        return R.reshape(X.shape[0], X.shape[1])
    return R.reshape(X.shape)


class PCAReconstructor(BaseEstimator):
    """Ordinary estimator: windows rebuilt from their first principal components."""

    def __init__(self, n_components=2):
        self.n_components = n_components

    def fit(self, X, y=None):
        self.pca_ = PCA(n_components=self.n_components).fit(_flat(X))
        return self

    def predict(self, X):
        return _shaped(self.pca_.inverse_transform(self.pca_.transform(_flat(X))), X)


class WindowAutoencoder(KerasRegressor):
    """Stand-in for a Keras autoencoder (the library's Keras-regressor type, so
    the detector takes its deep-learning branch): a tanh bottleneck MLP, whose
    saturation keeps far-off windows from being rebuilt."""

    def __init__(self, input_dimension=None, hidden=2, random_state=0):
        self.input_dimension = input_dimension
        self.hidden = hidden
        self.random_state = random_state

    def fit(self, X, y, val_data=None):
        expected = X.shape[1] if X.ndim == 2 else tuple(X.shape[1:])
        assert self.input_dimension == expected
        self.fit_args_ = (X, y, val_data)
        net = MLPRegressor(hidden_layer_sizes=(self.hidden,), activation="tanh", max_iter=1000,
                           tol=1e-6, random_state=self.random_state)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            self.net_ = net.fit(_flat(X), _flat(y))
        return self

    def predict(self, X):
        return _shaped(self.net_.predict(_flat(X)), X)


class Offset(BaseEstimator):
    """Rebuilds every value as itself minus ``shift``: every error is ``shift``."""

    def __init__(self, shift=0.0):
        self.shift = shift

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.asarray(X, dtype=float) - self.shift


class Fixed(BaseEstimator):
    """Returns a reconstruction given in advance."""

    def __init__(self, reconstruction=None):
        self.reconstruction = reconstruction

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return self.reconstruction


def _windows():
    return ("windows", TimeTensorTransformer([0], [0]))


def _detector(model=None, L=4, **settings):
    return RebuildDetector([_windows(), ("model", model or PCAReconstructor(1))], lookback_win=L, **settings)


@pytest.fixture(scope="module")
def series():
    rng = np.random.default_rng(0)
    t = np.arange(120)
    return (np.sin(t / 4.0) + 0.1 * rng.standard_normal(120)).reshape(-1, 1)


def _reference_errors(detector, X):
    """Direct loop: mean over each L-row window ending at a row of X of
    (window - reconstruction)."""
    L = detector.lookback_win
    windows = np.stack([X[i - L + 1:i + 1] for i in range(L - 1, len(X))])
    R = np.asarray(detector.steps[-1][1].predict(windows)).reshape(windows.shape)
    return (windows - R).mean(axis=(1, 2))


# -- construction and parameters ------------------------------------------------

def test_defaults_params_and_keyword_only():
    d = RebuildDetector([("model", Offset())])
    assert (d.scoring_method, d.scoring_threshold, d.pred_win, d.observation_window) == ("iid", 10, 0, 10)
    assert d.store_lookback_history is True and d.lookback_win is None
    assert sorted(d.get_params(deep=False)) == sorted([
        "steps", "feature_columns", "target_columns", "lookback_win", "time_column", "pred_win",
        "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
        "scoring_threshold", "scoring_noise_adjustment", "reverse_windowing"])
    with pytest.raises(TypeError):
        RebuildDetector([("model", Offset())], [0])
    d.set_anomaly_scoring_params("Q-Score", 1e-5)
    assert (d.scoring_method, d.scoring_threshold) == ("Q-Score", 1e-5)
    d.set_params(model__shift=2.0, observation_window=5)
    assert d.steps[-1][1].shift == 2.0 and d.observation_window == 5


class Recorder(BaseEstimator, TransformerMixin):
    """A step with ``lookback_win`` and ``feature_columns`` that records its calls."""

    def __init__(self, lookback_win=7, feature_columns="unset"):
        self.lookback_win = lookback_win
        self.feature_columns = feature_columns

    def set_params(self, **params):
        self.__dict__.setdefault("pushed", []).append(params)
        return super().set_params(**params)

    def fit(self, X, y=None):
        self.fit_y = y
        return self

    def transform(self, X):
        return X


class NoSettings(Recorder):
    def __init__(self):
        pass


def test_settings_pushed_into_steps():
    windows = TimeTensorTransformer([0], [0], lookback_win=2, pred_win=5)
    last = Recorder()
    d = RebuildDetector([("w", windows), ("plain", NoSettings()), ("model", last)],
                        lookback_win=6, pred_win=3, feature_columns=[0])
    d._set_steps_for_fit()
    assert windows.lookback_win == 6 and windows.pred_win == 0 and d.pred_win == 3
    assert "pushed" not in d.steps[1][1].__dict__
    assert last.pushed == [{"lookback_win": 6, "feature_columns": [0]}]


# -- forward passes ------------------------------------------------------------

class PairStep(BaseEstimator):
    """Has no ``fit_transform``; returns (X + 1, X.sum) from ``transform``."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X + 1, X.sum(axis=1)


def test_forward_fit_hands_targets_on_and_copies():
    X = np.arange(6.0).reshape(3, 2)
    only = RebuildDetector([("model", Offset())])
    out = only._forward_fit_data_transformation(X)
    assert out is not X and np.array_equal(out, X)
    second = Recorder()
    d = RebuildDetector([("pair", PairStep()), ("rec", second), ("model", Offset())])
    np.testing.assert_array_equal(d._forward_fit_data_transformation(X), X + 1)
    np.testing.assert_array_equal(second.fit_y, X.sum(axis=1))


class BothKw(BaseEstimator):
    def transform(self, X, is_lookback_appended=None, lookback_win=None):
        self.seen = (is_lookback_appended, lookback_win)
        return X


class WinKw(BaseEstimator):
    def transform(self, X, lookback_win=None):
        self.seen = lookback_win
        return X


class CatchAll(BaseEstimator):
    def transform(self, X, **kwargs):
        self.seen = kwargs
        return X


def test_forward_transformation_passes_named_keywords_only():
    steps = [BothKw(), WinKw(), CatchAll()]
    d = RebuildDetector([(str(i), s) for i, s in enumerate(steps)] + [("model", Offset())])
    d._forward_data_transformation(np.zeros((3, 1)), True, 2)
    assert [s.seen for s in steps] == [(True, 2), 2, {}]


# -- look-back history ---------------------------------------------------------

@pytest.mark.parametrize("L, rows, kept", [(5, 100, 5), (5, 3, 3), (0, 10, None), ([3, [1, 4]], 10, 5)])
def test_store_lookback_history(L, rows, kept):
    X = np.arange(rows * 2.0).reshape(rows, 2)
    d = _detector(L=L)
    d._store_lookback_history_X(X)
    if kept is None:
        assert d.lookback_data_X_ is None
    else:
        np.testing.assert_array_equal(d.lookback_data_X_, X[-kept:])


def test_history_is_a_copy_of_the_callers_rows(series):
    X = series[:60].copy()
    d = _detector().fit(X)
    before = d.anomaly_score(series[60:70], prediction_type="sliding")
    X[-4:] = 1e6  # the caller reuses its array after fit
    np.testing.assert_array_equal(d.lookback_data_X_, series[56:60])
    np.testing.assert_array_equal(d.anomaly_score(series[60:70], prediction_type="sliding"), before)


def test_add_lookback_history():
    d = _detector(L=5)
    d._store_lookback_history_X(np.arange(20.0).reshape(10, 2))
    X = np.ones((4, 2))
    joined = d._add_lookback_history_to_X(X)
    assert joined.shape == (9, 2)
    np.testing.assert_array_equal(joined[:5], d.lookback_data_X_)
    history = d._add_lookback_history_to_X(None)
    history[:] = -1
    assert (d.lookback_data_X_ >= 0).all()
    d.lookback_win = 0
    assert d._add_lookback_history_to_X(X) is X and d._add_lookback_history_to_X(None) is None


def test_lookback_operations_need_stored_history():
    d = _detector(store_lookback_history=False)
    for call in (d._store_lookback_history_X, d._add_lookback_history_to_X):
        with pytest.raises(Exception, match="Lookback information is not stored inside model"):
            call(np.zeros((5, 1)))
    with pytest.raises(TypeError, match="lookback_win must be"):
        _detector(L=None).fit(np.zeros((5, 1)))


# -- reconstruction errors and fit ------------------------------------------------

@pytest.mark.parametrize("T, R, expected", [
    ([[3.0, 1.0]], [[2.0, 2.0]], 0.0),           # differences (1, -1) cancel: signed error
    ([[2.0, np.nan]], [[0.0, 0.0]], 2.0),
    ([[np.nan, np.nan]], [[0.0, 0.0]], np.nan),
    # 3-D, uneven NaN: mean over positions, then over features, not one mean
    ([[[1.0, 4.0], [np.nan, 6.0]]], [[[0.0, 0.0], [0.0, 0.0]]], (1.0 + 5.0) / 2),
])
def test_reconstruction_error(T, R, expected):
    np.testing.assert_allclose(rd._reconstruction_error(np.array(T), np.array(R)), [[expected]])


def test_error_of_single_feature_windows_rebuilt_in_2d(series):
    T = series[:6].reshape(2, 3, 1)
    R = np.array([[0.1, 0.2, 0.3], [0.0, -0.1, 0.5]])
    expected = rd._reconstruction_error(T, R.reshape(2, 3, 1))
    np.testing.assert_allclose(rd._reconstruction_error(T, R), expected)
    two_d = _detector(Fixed(R), L=3, store_lookback_history=False).fit(series[:4])
    three_d = _detector(Fixed(R.reshape(2, 3, 1)), L=3, store_lookback_history=False).fit(series[:4])
    np.testing.assert_allclose(two_d.training_error_, three_d.training_error_)
    np.testing.assert_allclose(two_d.anomaly_score(series[:4], prediction_type="batch"),
                               three_d.anomaly_score(series[:4], prediction_type="batch"))
    assert two_d.predict(series[:4], "batch").tolist() == three_d.predict(series[:4], "batch").tolist()


def test_fit_aligns_training_errors_with_rows(series):
    d = _detector(L=10).fit(series[:100])
    assert d is not None and d.training_error_.shape == (100, 1) and d.n_features_in_ == 1
    assert np.isnan(d.training_error_[:9]).all()
    np.testing.assert_allclose(d.training_error_[9:, 0], _reference_errors(d, series[:100]))
    no_nan = RebuildDetector([("model", Offset(0.5))], store_lookback_history=False).fit(series[:10])
    np.testing.assert_allclose(no_nan.training_error_, np.full((10, 1), 0.5))


def test_fit_rejects_transformed_data_of_other_rank():
    class Flat(BaseEstimator, TransformerMixin):
        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X[:, 0]

    d = RebuildDetector([("flat", Flat()), ("model", Offset())], store_lookback_history=False)
    with pytest.raises(Exception, match="Reshape input data"):
        d.fit(np.zeros((5, 1)))


@pytest.mark.parametrize("columns", [1, 3])
def test_deep_learning_branch(series, columns):
    X = np.hstack([series * (k + 1) for k in range(columns)])
    model = WindowAutoencoder()
    windows = TimeTensorTransformer(list(range(columns)), [0])
    d = RebuildDetector([("windows", windows), ("model", model)], lookback_win=10)
    d.fit(X[:60], val_data=X[60:80])
    assert model.input_dimension == (10, columns)
    T, target, V = model.fit_args_
    assert T.shape == (51, 10, columns) and target is T and V.shape == (11, 10, columns)
    np.testing.assert_allclose(d.training_error_[9:, 0], _reference_errors(d, X[:60]))


class Flatten3D(BaseEstimator, TransformerMixin):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X.reshape(len(X), -1)


def test_deep_learning_branch_on_flat_rows_and_ordinary_model(series):
    model = WindowAutoencoder()
    d = RebuildDetector([_windows(), ("flat", Flatten3D()), ("model", model)], lookback_win=7)
    d.fit(series[:40])
    assert model.input_dimension == 7 and model.fit_args_[0].shape == (34, 7)

    class Plain(PCAReconstructor):
        def __init__(self, n_components=1, input_dimension=None):
            super().__init__(n_components)
            self.input_dimension = input_dimension

        def fit(self, X, *rest):
            assert rest == ()
            return super().fit(X)

    plain = Plain()
    _detector(plain).fit(series[:40], val_data=series[40:50])
    assert plain.input_dimension is None


# -- anomaly scores ------------------------------------------------------------

def test_recent_sliding_batch_scores_line_up(series):
    d = _detector(L=5).fit(series[:80])
    whole = _reference_errors(d, series)  # one error per window of the whole series
    recent = d.anomaly_score(series[80:])
    assert recent.shape == (1, 1)
    np.testing.assert_allclose(recent[0, 0], whole[-1])
    np.testing.assert_allclose(d.anomaly_score(series[80:], prediction_type="sliding")[:, 0], whole[-40:])
    batch = d.anomaly_score(series[80:], prediction_type="batch")
    np.testing.assert_allclose(batch[:, 0], _reference_errors(d, series[80:]))
    np.testing.assert_array_equal(batch, d.anomaly_score(series[80:], prediction_type="training"))
    assert d.anomaly_score(series[80:80], prediction_type="sliding").shape == (0, 1)
    np.testing.assert_allclose(d.anomaly_score(None), d.training_error_[-1:])
    every = d.anomaly_score(None, prediction_type="batch")
    every[:] = 0.0
    assert np.isnan(d.training_error_[:4]).all()
    assert d.anomaly_score(None, prediction_type="sliding").shape == (80, 1)


@pytest.fixture
def recorded_q_score(monkeypatch):
    calls = []

    def fake(errors, window, threshold):
        calls.append((errors.copy(), window, threshold))
        return errors * 2, errors

    monkeypatch.setattr(rd, "q_score", fake)
    return calls


def test_q_score_gets_training_errors_then_new_ones(series, recorded_q_score):
    d = _detector(L=5, scoring_method="Q-Score", scoring_threshold=1e-5, observation_window=7).fit(series[:80])
    scores, thresholds = d.anomaly_score(series[80:85], return_threshold=True, prediction_type="sliding")
    errors, window, threshold = recorded_q_score[-1]
    new = _reference_errors(d, series[:85])[-6:]  # the history adds one window
    np.testing.assert_allclose(errors[:80], d.training_error_)
    np.testing.assert_allclose(errors[80:, 0], new)
    assert (window, threshold) == (7, 1e-5)
    np.testing.assert_allclose(scores[:, 0], 2 * new[-5:])
    np.testing.assert_allclose(thresholds[:, 0], new[-5:])


@pytest.mark.parametrize("prediction_type, rows", [("recent", 1), ("sliding", 80), ("batch", 80)])
def test_training_errors_scored_once_without_new_data(series, recorded_q_score, prediction_type, rows):
    d = _detector(scoring_method="Q-Score").fit(series[:80])
    scores = d.anomaly_score(None, prediction_type=prediction_type)
    np.testing.assert_array_equal(recorded_q_score[-1][0], d.training_error_)
    np.testing.assert_array_equal(scores, (2 * d.training_error_)[-rows:])


@pytest.mark.parametrize("result, expected", [
    ([(2, 4, 0.7), (4, 6, 0.9)], [0, 0, 0.7, 0.7, 0.9, 0.9, 0.9, 0, 0, 0]),
    ([(8, 15, 0.5)], [0] * 8 + [0.5, 0.5]),
    ([], [0.0] * 10),
])
def test_contextual_stretches(series, monkeypatch, result, expected):
    calls = []

    def fake(errors, scoring_threshold=None, observation_window=None):
        calls.append((len(errors), scoring_threshold, observation_window))
        return result

    monkeypatch.setattr(rd, "contextual_score", fake)
    d = _detector(L=3, scoring_method="Contextual-Anomaly", scoring_threshold=2.5).fit(series[:50])
    scores = d.anomaly_score(series[50:60], prediction_type="batch")
    np.testing.assert_allclose(scores, expected)
    assert calls == [(8, 2.5, 10)]  # no training errors in front
    labels = d.predict(series[50:60], prediction_type="sliding")
    np.testing.assert_array_equal(labels, np.where(np.array(expected) > 0, -1.0, 1.0))


@pytest.mark.parametrize("method", ["chi-square", "Wrong", None])
def test_unknown_scoring_method(series, method):
    d = _detector(scoring_method=method).fit(series[:30])
    with pytest.raises(Exception, match="Wrong option for scoring method"):
        d.anomaly_score(series[30:40])


def test_iid_calls_no_scorer(series, monkeypatch):
    for name in ("chi_square_score", "q_score", "window_score", "adaptive_window_score", "contextual_score"):
        monkeypatch.setattr(rd, name, None)
    d = _detector().fit(series[:30])
    scores, thresholds = d.anomaly_score(series[30:40], return_threshold=True, prediction_type="sliding")
    np.testing.assert_array_equal(scores, thresholds)


@pytest.mark.parametrize("method, threshold", [
    ("Chi-Square", 10), ("Q-Score", 1e-5), ("Sliding-Window", 4), ("Adaptive-Sliding-Window", 4),
    ("Contextual-Anomaly", 3)])
def test_every_scoring_method_runs(series, method, threshold):
    d = _detector(scoring_method=method, scoring_threshold=threshold, observation_window=5).fit(series[:80])
    scores, thresholds = d.anomaly_score(series[80:], return_threshold=True, prediction_type="sliding")
    assert len(scores) == len(thresholds) == 40
    labels = d.predict(series[80:], prediction_type="sliding")
    assert labels.shape == (40,) and set(np.unique(labels)) <= {-1.0, 1.0}


# -- labels --------------------------------------------------------------------

@pytest.mark.parametrize("shift, threshold, label", [
    (10.0, 10, 1.0), (10.5, 10, -1.0), (np.nan, 10, 1.0), (2.0, 1.5, -1.0), (2.0, np.array([[3.0]]), 1.0)])
def test_label_rule_on_recent_row(series, shift, threshold, label):
    d = RebuildDetector([_windows(), ("model", Offset(shift))], lookback_win=4, scoring_threshold=threshold)
    d.fit(series[:20])
    out = d.predict(series[20:25])
    assert out.dtype == np.float64 and out.tolist() == [label]


def test_array_threshold_is_compared_row_by_row(series):
    threshold = np.array([[0.0, 2.0, 0.0, 2.0, 0.0]])
    d = RebuildDetector([("model", Offset(1.0))], store_lookback_history=False, scoring_threshold=threshold)
    d.fit(series[:10])
    assert d.predict(series[10:15], prediction_type="batch").tolist() == [-1, 1, -1, 1, -1]


def test_sliding_labels_per_method(series, recorded_q_score):
    d = _detector(L=5).fit(series[:80])
    assert d.predict(series[80:90], prediction_type="sliding").shape == (10,)
    d.set_anomaly_scoring_params("Q-Score", 1e-5)
    labels = d.predict(series[80:90], prediction_type="sliding")
    errors = _reference_errors(d, series[:90])[-10:]
    np.testing.assert_array_equal(labels, np.where(2 * errors > errors, -1.0, 1.0))  # error above 0
    assert 0 < (labels == -1).sum() < 10
    assert d.predict(series[80:80], prediction_type="sliding").shape == (0,)


@pytest.mark.parametrize("store", [True, False])
def test_iid_sliding_labels_drop_the_history_window_to_line_up_with_scores(series, store):
    # with look-back rows the first window ends on the last training row; it
    # belongs to no row of X
    d = _detector(L=5, store_lookback_history=store, scoring_threshold=0.0).fit(series[:80])
    scores = d.anomaly_score(series[80:], prediction_type="sliding")[:, 0]
    labels = d.predict(series[80:], prediction_type="sliding")
    assert labels.shape == scores.shape == ((40,) if store else (36,))
    np.testing.assert_array_equal(labels, np.where(scores > 0.0, -1.0, 1.0))
    assert 0 < (labels == -1).sum() < len(labels)


@pytest.mark.parametrize("store", [True, False])
def test_iid_batch_labels_leave_out_the_history_to_line_up_with_scores(series, store):
    # the batch scores cover the windows of X alone; labels with the look-back
    # rows in front had one more entry, each one window off
    d = _detector(L=5, store_lookback_history=store, scoring_threshold=0.0).fit(series[:80])
    scores = d.anomaly_score(series[80:], prediction_type="batch")[:, 0]
    labels = d.predict(series[80:], prediction_type="batch")
    assert labels.shape == scores.shape == (36,)
    np.testing.assert_array_equal(labels, np.where(scores > 0.0, -1.0, 1.0))
    assert 0 < (labels == -1).sum() < len(labels)


def test_labels_without_test_data(series):
    d = RebuildDetector([_windows(), ("model", Offset(0.0))], lookback_win=4, scoring_threshold=0.5).fit(series[:20])
    d.training_error_ = np.concatenate([np.full((3, 1), np.nan), np.linspace(-1, 1, 17).reshape(-1, 1)])
    assert d.predict(None).tolist() == [-1.0]
    batch = d.predict(None, prediction_type="batch")
    np.testing.assert_array_equal(batch, np.where(d.training_error_[:, 0] > 0.5, -1.0, 1.0))
    np.testing.assert_array_equal(d.predict(None, prediction_type="sliding"), batch)
    d.set_anomaly_scoring_params("Contextual-Anomaly", 3)
    context = d.predict(None, prediction_type="recent")
    assert context.shape == (20, 1)
    np.testing.assert_array_equal(context[:, 0], np.where(d.training_error_[:, 0] > 0, -1.0, 1.0))


@pytest.mark.parametrize("prediction_type", ["training", "stream", None, 3])
def test_unknown_prediction_type_lists_the_allowed_ones(series, prediction_type):
    d = _detector().fit(series[:30])
    with pytest.raises(ValueError, match="'recent', 'sliding', 'batch'"):
        d.predict(series[30:40], prediction_type=prediction_type)
    assert d._predict_batch(series[30:40], prediction_type="recent") is None
    assert d._predict_batch(series[30:40], prediction_type="training").shape == (7,)  # windows of X


def test_unfitted_and_wrong_columns(series):
    d = _detector()
    with pytest.raises(NotFittedError):
        d.anomaly_score(series[:10])
    with pytest.raises(NotFittedError):
        d.predict(series[:10])
    d.fit(series[:30])
    with pytest.raises(ValueError, match="dimensions"):  # numpy's, joining the 1-column history
        d.predict(np.zeros((5, 2)))


def _with_inf(X):
    X = np.array(X, copy=True)
    X[5, 0] = np.inf
    return X


def _half_but_row_5(n):
    errors = np.full((n, 1), 0.5)
    errors[5] = np.nan  # inf - (inf - 0.5)
    return errors


# call on a detector of one step, rebuilding every value as itself minus 0.5,
# and on 40 rows of the series; expected result: data reach the model as
# given, an infinite value and another column count included
AS_GIVEN = [
    pytest.param(lambda d, X: d.fit(_with_inf(X)).training_error_, _half_but_row_5(40), id="fit-infinite"),
    pytest.param(lambda d, X: d.fit(X).anomaly_score(_with_inf(X[:20]), prediction_type="sliding"),
                 _half_but_row_5(20), id="score-infinite"),
    pytest.param(lambda d, X: d.fit(X).predict(_with_inf(X[:20]), prediction_type="sliding"),
                 np.ones(20), id="predict-infinite"),
    pytest.param(lambda d, X: d.fit(X).anomaly_score(np.hstack([X, X])[:20], prediction_type="batch"),
                 np.full((20, 1), 0.5), id="score-other-columns"),
]


@pytest.mark.parametrize("call, expected", AS_GIVEN)
def test_data_reach_the_model_as_given(series, call, expected):
    detector = RebuildDetector([("model", Offset(0.5))], lookback_win=4)
    with np.errstate(invalid="ignore"):  # inf - inf
        got = call(detector, series[:40])
    np.testing.assert_allclose(got, expected, rtol=1e-12)


# -- scikit-learn conventions --------------------------------------------------

def test_clone_pickle_and_threads(series):
    d = _detector(WindowAutoencoder(), L=6, scoring_threshold=0.3)
    twin = clone(d)
    assert twin.get_params(deep=False).keys() == d.get_params(deep=False).keys()
    assert not hasattr(twin, "training_error_") and twin.steps[-1][1] is not d.steps[-1][1]
    d.fit(series[:80])
    expected = d.anomaly_score(series[80:], prediction_type="sliding")
    restored = pickle.loads(pickle.dumps(d))
    np.testing.assert_array_equal(restored.anomaly_score(series[80:], prediction_type="sliding"), expected)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: d.anomaly_score(series[80:], prediction_type="sliding"), range(16)))
    for result in results:
        np.testing.assert_array_equal(result, expected)


# -- a real series with an injected anomalous segment ------------------------------

def test_injected_segment_scores_above_95th_percentile():
    sm = pytest.importorskip("statsmodels.api")
    y = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    y = (y - y.mean()) / y.std()
    L, split, length = 4, 160, 8
    rng = np.random.default_rng(2024)
    start = int(rng.integers(split + 10, len(y) - length - 5))
    X = y.reshape(-1, 1).copy()
    X[start:start + length, 0] += 3.0  # a raised stretch, three standard deviations
    d = RebuildDetector([_windows(), ("model", WindowAutoencoder())], lookback_win=L).fit(X[:split])
    scores = np.concatenate([np.full(L - 1, np.nan), d.anomaly_score(X, prediction_type="batch")[:, 0]])
    high = np.nanpercentile(scores, 95)
    # windows lying wholly inside the stretch
    assert (scores[start + L - 1:start + length] > high).all()
    # the same rows continuing the training series, scored with its look-back rows
    sliding = d.anomaly_score(X[split:], prediction_type="sliding")[:, 0]
    np.testing.assert_allclose(sliding, scores[split:])
    d.set_anomaly_scoring_params("iid", float(high))
    labels = d.predict(X[split:], prediction_type="sliding")
    assert (labels[start - split + L - 1:start - split + length] == -1).all()
    np.testing.assert_array_equal(labels, np.where(scores[split:] > high, -1.0, 1.0))
