"""The anomaly detectors held to a direct computation of their scores or to
scikit-learn's equivalent, on small matrices with a few planted outliers."""
import pickle

import numpy as np
import pytest
from scipy.stats import spearmanr
from sklearn.covariance import MinCovDet
from sklearn.ensemble import BaggingRegressor, IsolationForest
from sklearn.neighbors import KernelDensity, LocalOutlierFactor

from tavori_ts_libs.deps.klav.anomaly_detection.algorithms import (
    LOFNearestNeighborAnomalyModel,
    _leaf_density,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.anomaly_ensembler import AnomalyEnsembler
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.covariance_anomaly import (
    CovarianceAnomaly,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
    average_path_length,
)
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.kde import KDE
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.oob import OOB
from tavori_ts_libs.deps.klav.anomaly_detection.algorithms.spad import SPAD


@pytest.fixture(scope="module")
def planted():
    """120 correlated Gaussian rows and 4 far outliers (the last rows)."""
    rng = np.random.default_rng(0)
    normal = rng.multivariate_normal([0, 0, 0], [[1, .6, 0], [.6, 1, 0], [0, 0, 1]], size=120)
    outliers = np.array([[6.0, -6, 0], [-5, 5, 1], [0, 0, 8], [7, 7, -7]])
    return np.vstack([normal, outliers]), np.r_[np.zeros(120, bool), np.ones(4, bool)]


@pytest.fixture(scope="module")
def fresh():
    return np.random.default_rng(1).normal(size=(15, 3)) * 2


def test_kde_is_the_negative_log_of_a_direct_gaussian_density(planted, fresh):
    X, _ = planted
    detector = KDE(bandwidth=0.4).fit(X)
    mean, sd = X.mean(axis=0), X.std(axis=0)
    Z, Q = (X - mean) / sd, (fresh - mean) / sd
    squared = ((Q[:, None, :] - Z[None, :, :]) ** 2).sum(axis=2)
    density = np.exp(-squared / (2 * 0.4 ** 2)).mean(axis=1) / (2 * np.pi * 0.4 ** 2) ** 1.5
    np.testing.assert_allclose(detector.predict(fresh), -np.log(density), rtol=1e-9)
    assert KDE().fit(X).bandwidth_ == pytest.approx(len(X) ** (-1 / 7))


@pytest.mark.filterwarnings("ignore:n_neighbors")
@pytest.mark.parametrize("n_neighbors", [5, 20, 500])
def test_lof_equals_scikit_learns_novelty_lof(planted, fresh, n_neighbors):
    X, outliers = planted
    ours = LOFNearestNeighborAnomalyModel(n_neighbors=n_neighbors).fit(X)
    theirs = LocalOutlierFactor(n_neighbors=n_neighbors, novelty=True).fit(X)
    for data in (X, fresh):
        np.testing.assert_allclose(ours.predict(data), -theirs.score_samples(data), rtol=1e-9)
    if n_neighbors == 20:
        scores = ours.predict(X)
        assert scores[outliers].min() > scores[~outliers].max()


def test_spad_scores_a_hand_counted_example():
    X = np.array([[0.0, 10], [1, 10], [2, 10], [3, 20]])
    detector = SPAD(n_bins=3).fit(X)
    # Column 0 bins [0, 1), [1, 2), [2, 3] hold 1, 1, 2 rows; column 1 is
    # split over [10, 20] into thirds holding 3, 0, 1 rows.  p = (c + 1) / (4 + 3 + 1).
    log_p = np.log
    expected = [-(log_p(2 / 8) + log_p(4 / 8)), -(log_p(3 / 8) + log_p(2 / 8)),
                -(log_p(1 / 8) + log_p(1 / 8))]
    np.testing.assert_allclose(detector.predict([[0.5, 10], [2.5, 20], [9, 15]]), expected)
    assert SPAD().fit(np.zeros((100, 1))).n_bins_ == 8


def test_isolation_path_length_normaliser():
    n = np.array([1, 2, 3, 256])
    harmonic = np.array([0, 0, 1.5, sum(1 / k for k in range(1, 256))])
    expected = np.where(n > 2, 2 * harmonic - 2 * (n - 1) / n, [0, 1, 0, 0])
    np.testing.assert_allclose(average_path_length(n), expected, rtol=1e-12)


@pytest.mark.parametrize("level, active", [(None, 3), (1, 2), (0, 1)])
def test_extended_forest_cuts_by_hyperplanes_of_the_asked_orientation(planted, level, active):
    X, _ = planted
    forest = ExtendedIsolationForest(n_estimators=5, max_samples=64, extension_level=level,
                                     random_state=0).fit(X)
    for tree in forest.trees_:
        inner = tree.left >= 0
        assert np.all((tree.normal[inner] != 0).sum(axis=1) == active)
        assert np.all(tree.normal[~inner] == 0)


def test_extended_forest_agrees_with_scikit_learns_isolation_forest(planted):
    X, outliers = planted
    ours = ExtendedIsolationForest(n_estimators=200, max_samples=64, random_state=0).fit(X)
    theirs = IsolationForest(n_estimators=200, max_samples=64, random_state=0).fit(X)
    scores = ours.predict(X)
    assert spearmanr(scores, -theirs.score_samples(X)).correlation > 0.8
    assert scores[outliers].min() > scores[~outliers].max()
    assert np.all((scores > 0) & (scores <= 1))
    again = ExtendedIsolationForest(n_estimators=200, max_samples=64, random_state=0).fit(X)
    np.testing.assert_array_equal(again.predict(X), scores)


def test_oob_residuals_of_training_rows_are_scikit_learns_out_of_bag_residuals(planted, fresh):
    X, outliers = planted
    detector = OOB(n_estimators=30, random_state=0).fit(X)
    residuals = detector.residuals(X) * detector.scales_
    for j, model in enumerate(detector.models_):
        np.testing.assert_allclose(residuals[:, j], X[:, j] - model.oob_prediction_, atol=1e-12)
    # A new row is predicted by every tree.
    everyone = detector.models_[0].predict(fresh[:, 1:])
    np.testing.assert_allclose(detector.residuals(fresh)[:, 0] * detector.scales_[0],
                               fresh[:, 0] - everyone)
    scores = detector.predict(X)
    assert scores[outliers].min() > np.quantile(scores[~outliers], 0.95)


def test_oob_of_one_column_is_the_robust_z_score():
    x = np.array([[1.0], [2], [3], [4], [100]])
    mad = 1.4826 * np.median(np.abs(x - 3))
    np.testing.assert_allclose(OOB().fit(x).predict(x), np.abs(x[:, 0] - 3) / mad)


@pytest.mark.parametrize("aggregation, join", [("mean", np.mean), ("max", np.max)])
def test_ensembler_joins_robustly_standardised_member_scores(planted, fresh, aggregation, join):
    X, outliers = planted
    members = [KDE(bandwidth=0.5), CovarianceAnomaly(robust=False)]
    ensemble = AnomalyEnsembler(estimators=members, aggregation=aggregation).fit(X)
    assert not hasattr(members[0], "density_")
    columns = []
    for member in members:
        train, new = member.fit(X).predict(X), member.predict(fresh)
        scale = 1.4826 * np.median(np.abs(train - np.median(train)))
        columns.append((new - np.median(train)) / scale)
    np.testing.assert_allclose(ensemble.predict(fresh), join(np.column_stack(columns), axis=1))
    scores = AnomalyEnsembler(random_state=0).fit(X).predict(X)
    assert scores[outliers].min() > scores[~outliers].max()


def test_ensemble_pickled_before_its_width_was_kept_still_scores(planted, fresh):
    ensemble = AnomalyEnsembler(random_state=0).fit(planted[0])
    del ensemble.n_features_in_  # the state an earlier release pickled
    restored = pickle.loads(pickle.dumps(ensemble))
    np.testing.assert_array_equal(restored.predict(fresh), ensemble.predict(fresh))


def test_covariance_scores_are_squared_mahalanobis_distances(planted, fresh):
    X, outliers = planted
    empirical = CovarianceAnomaly(robust=False).fit(X).predict(fresh)
    centred = fresh - X.mean(axis=0)
    inverse = np.linalg.inv(np.cov(X, rowvar=False, bias=True))
    np.testing.assert_allclose(empirical, np.einsum("ij,jk,ik->i", centred, inverse, centred))
    robust = CovarianceAnomaly(random_state=0).fit(X)
    np.testing.assert_allclose(robust.predict(fresh),
                               MinCovDet(random_state=0).fit(X).mahalanobis(fresh))
    scores = robust.predict(X)
    assert scores[outliers].min() > scores[~outliers].max()


@pytest.mark.parametrize("detector, name", [
    (KDE(bandwidth=0), "bandwidth"),
    (LOFNearestNeighborAnomalyModel(n_neighbors=0), "n_neighbors"),
    (SPAD(n_bins=0), "n_bins"),
    (ExtendedIsolationForest(extension_level=3), "extension_level"),
    (ExtendedIsolationForest(max_samples=0), "max_samples"),
    (AnomalyEnsembler(aggregation="median"), "aggregation"),
    (AnomalyEnsembler(estimators=[]), "estimators"),
])
def test_bad_settings_are_named(planted, detector, name):
    with pytest.raises(ValueError, match=name):
        detector.fit(planted[0])


@pytest.mark.parametrize("detector", [SPAD(), ExtendedIsolationForest(n_estimators=2), OOB()],
                         ids=["SPAD", "ExtendedIsolationForest", "OOB"])
def test_predicting_with_another_number_of_columns_is_refused(planted, detector):
    with pytest.raises(ValueError, match="columns"):
        detector.fit(planted[0]).predict(planted[0][:, :2])


def _direct_kde_scores(X, Q, bandwidth):
    """Negative log of the Gaussian density of every training row, summed directly."""
    from scipy.special import logsumexp
    mean, sd = X.mean(axis=0), X.std(axis=0)
    Z, P = (X - mean) / sd, (Q - mean) / sd
    squared = ((P[:, None, :] - Z[None, :, :]) ** 2).sum(axis=2)
    d = X.shape[1]
    return -(logsumexp(-squared / (2 * bandwidth ** 2), axis=1) - np.log(len(X))
             - 0.5 * d * np.log(2 * np.pi * bandwidth ** 2))


@pytest.fixture(scope="module")
def wide():
    """3000 rows with a sparse tail, and queries from the bulk to far outside it."""
    rng = np.random.default_rng(3)
    X = rng.normal(size=(3000, 3))
    X[:30] *= 4
    return X, np.vstack([X[:300], rng.normal(size=(200, 3)) * 4, [[30.0, -30, 30]]])


def test_kde_sums_every_kernel_up_to_max_leaves_even_far_from_the_rows(wide):
    # the far rows once scored a hundred units too low
    X, Q = wide
    detector = KDE(max_leaves=len(X)).fit(X)
    np.testing.assert_allclose(detector.predict(Q), _direct_kde_scores(X, Q, detector.bandwidth_),
                               rtol=1e-9)


@pytest.mark.parametrize("max_leaves, tolerance", [(256, 1.0), (1024, 0.3)])
def test_kde_leaf_summary_stays_near_the_direct_sum(wide, max_leaves, tolerance, monkeypatch):
    X, Q = wide
    detector = KDE(max_leaves=max_leaves).fit(X)
    assert len(detector.density_.means_) <= 2 * max_leaves
    direct = _direct_kde_scores(X, Q, detector.bandwidth_)
    scores = detector.predict(Q)
    error = np.abs(scores - direct)
    assert error.max() < tolerance and np.median(error) < tolerance / 20
    # a row far from all training rows is scored by its nearest rows' kernels: exact
    assert error[-1] < 1e-6
    assert spearmanr(scores, direct).correlation > 0.999
    # scored a few rows at a time, the same numbers
    monkeypatch.setattr(_leaf_density, "_CHUNK_VALUES", 7 * len(detector.density_.means_))
    np.testing.assert_allclose(detector.predict(Q), scores, rtol=1e-12)


# log k(u) at u = distance / bandwidth, and the integral of k over 3-space
_KERNELS_3D = {
    "gaussian": (lambda u: -0.5 * u ** 2, (2 * np.pi) ** 1.5),
    "tophat": (lambda u: np.log((u < 1) * 1.0), 4 * np.pi / 3),
    "epanechnikov": (lambda u: np.log(np.clip(1 - u ** 2, 0, None)), 8 * np.pi / 15),
    "exponential": (lambda u: -u, 8 * np.pi),
    "linear": (lambda u: np.log(np.clip(1 - u, 0, None)), np.pi / 3),
    "cosine": (lambda u: np.log(np.where(u < 1, np.cos(0.5 * np.pi * np.minimum(u, 1)), 0)),
               8 - 64 / np.pi ** 2),
}


def _direct_kernel_scores(X, Q, bandwidth, kernel):
    """Negative log of a 3-column kernel density over every training row, summed directly."""
    from scipy.special import logsumexp
    mean, sd = X.mean(axis=0), X.std(axis=0)
    Z, P = (X - mean) / sd, (Q - mean) / sd
    distance = np.sqrt(((P[:, None, :] - Z[None, :, :]) ** 2).sum(axis=2))
    log_k, norm = _KERNELS_3D[kernel]
    with np.errstate(divide="ignore"):
        log_sum = logsumexp(log_k(distance / bandwidth), axis=1)
    return -(log_sum - np.log(len(X)) - np.log(norm * bandwidth ** 3))


# bounds on the (median, max) score error of the leaf summary over 256 leaves of
# 3000 rows; the compact kernels at a bandwidth that reaches beyond the nearest rows
# (at Scott's they reach none beyond them: the bounds meet, the sum is exact)
@pytest.mark.parametrize("kernel, bandwidth, median, largest", [
    ("epanechnikov", None, 1e-12, 1e-12),
    ("gaussian", None, 0.01, 0.6), ("tophat", 1.0, 0.05, 0.6), ("epanechnikov", 1.0, 0.03, 0.3),
    ("exponential", None, 0.08, 3.5), ("linear", 1.0, 0.03, 0.3), ("cosine", 1.0, 0.03, 0.3),
])
def test_kde_kernels_exact_up_to_max_leaves_and_near_it_beyond(wide, kernel, bandwidth, median, largest):
    X, Q = wide
    exact = KDE(kernel=kernel, bandwidth=bandwidth, max_leaves=len(X)).fit(X)
    direct = _direct_kernel_scores(X, Q, exact.bandwidth_, kernel)
    finite = np.isfinite(direct)
    scores = exact.predict(Q)
    # a compact kernel reaching no training row: density 0, score +inf
    np.testing.assert_array_equal(np.isfinite(scores), finite)
    assert finite[:300].all() and finite[-1] == (kernel in ("gaussian", "exponential"))
    np.testing.assert_allclose(scores[finite], direct[finite], rtol=1e-9)
    # scikit-learn's tree sum over the bulk, as the detector once gave
    theirs = KernelDensity(kernel=kernel, bandwidth=exact.bandwidth_).fit((X - exact.mean_) / exact.scale_)
    np.testing.assert_allclose(scores[:300], -theirs.score_samples((Q[:300] - exact.mean_) / exact.scale_),
                               atol=1e-6)
    summary = KDE(kernel=kernel, bandwidth=bandwidth, max_leaves=256).fit(X)
    assert len(summary.density_.means_) <= 2 * 256
    approximate = summary.predict(Q)
    # the exact bounds keep every row the exact sum scores as infinite so
    np.testing.assert_array_equal(np.isfinite(approximate), finite)
    error = np.abs(approximate[finite] - direct[finite])
    assert np.median(error) < median and error.max() < largest, (np.median(error), error.max())
    assert spearmanr(approximate[finite], direct[finite]).correlation > 0.99


def test_kde_refuses_an_unknown_kernel(planted):
    for kernel in ("gauss", ["gaussian"]):
        with pytest.raises(ValueError, match="kernel"):
            KDE(kernel=kernel).fit(planted[0])


def test_kde_summary_pickled_gaussian_only_still_scores(wide):
    X, Q = wide
    detector = KDE(max_leaves=256).fit(X)
    expected = detector.predict(Q)
    for name in ("kernel_", "kappa_", "log_norm_"):
        del detector.density_.__dict__[name]  # the state of a summary that took the Gaussian only
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(detector)).predict(Q), expected)


@pytest.mark.parametrize("cls, state", [(KDE, "max_leaves"), (OOB, "max_samples")])
def test_detectors_pickled_before_their_caps_still_score(planted, fresh, cls, state):
    detector = cls().fit(planted[0])
    expected = detector.predict(fresh)
    del detector.__dict__[state]  # the state an earlier release pickled
    restored = pickle.loads(pickle.dumps(detector))
    assert getattr(restored, state) == getattr(cls(), state)
    np.testing.assert_array_equal(restored.predict(fresh), expected)
    restored.get_params()


@pytest.mark.filterwarnings("ignore:Some inputs do not have OOB scores")
def test_oob_out_of_bag_trees_over_capped_samples(planted):
    X = np.vstack([planted[0]] * 3)
    detector = OOB(n_estimators=20, max_samples=50, random_state=0).fit(X)
    for model in detector.models_:
        assert all(len(sample) == 50 for sample in model.estimators_samples_)
    # a training row's copies are all left out of a tree or all drawn by it: the
    # out-of-bag trees of a row are those that drew none of its copies
    model = detector.models_[0]
    groups = detector.train_groups_
    row = 5
    trees = [t for t, sample in enumerate(model.estimators_samples_)
             if not np.isin(groups[sample], groups[row]).any()]
    features = np.delete(X[row:row + 1], 0, axis=1)
    expected = np.mean([model.estimators_[t].predict(features)[0] for t in trees])
    np.testing.assert_allclose(detector.residuals(X[row:row + 1])[0, 0] * detector.scales_[0],
                               X[row, 0] - expected)
    # up to max_samples rows, plain bagging over all rows
    bagged = BaggingRegressor(n_estimators=5, oob_score=True, random_state=0).fit(X[:, 1:], X[:, 0])
    np.testing.assert_array_equal(OOB(n_estimators=5, random_state=0).fit(X).models_[0].oob_prediction_,
                                  bagged.oob_prediction_)


@pytest.mark.parametrize("detector, name", [
    (KDE(max_leaves=0), "max_leaves"), (KDE(max_leaves=2.5), "max_leaves"),
    (OOB(max_samples=0), "max_samples"), (OOB(max_samples=True), "max_samples"),
])
def test_bad_caps_are_named(planted, detector, name):
    with pytest.raises(ValueError, match=name):
        detector.fit(planted[0])


def test_robust_covariance_of_many_rows_agrees_with_min_cov_det():
    rng = np.random.default_rng(4)
    X = rng.multivariate_normal([1, -2, 0], [[2, .8, 0], [.8, 1, .3], [0, .3, .5]], size=6000)
    X[:600] = rng.normal(size=(600, 3)) * 0.5 + [8, 8, 8]  # a tenth of the rows elsewhere
    ours = CovarianceAnomaly(random_state=0).fit(X).covariance_model_
    theirs = MinCovDet(random_state=0).fit(X)
    np.testing.assert_allclose(ours.location_, theirs.location_, atol=0.05)
    np.testing.assert_allclose(ours.covariance_, theirs.covariance_, atol=0.08)
    scores = CovarianceAnomaly(random_state=0).fit(X).predict(X)
    assert scores[:600].min() > np.quantile(scores[600:], 0.999)
    again = CovarianceAnomaly(random_state=0).fit(X)
    np.testing.assert_array_equal(again.predict(X[:50]), scores[:50])
