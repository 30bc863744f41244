"""Label oracle, query strategy and the imbalanced active learner."""
import random

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import recall_score
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.deps.klav.label_querying.label_query_loop import (
    ImbActiveLearner,
    LabelOracle,
    LabelQueryStrategy,
)


class FixedProba:
    """A 'fitted' classifier whose positive-class probabilities are given."""

    def __init__(self, p_pos, classes=(0, 1)):
        self.p_pos = np.asarray(p_pos, dtype=float)
        self.classes_ = np.array(classes)

    def predict_proba(self, X):
        cols = {0: 1 - self.p_pos, 1: self.p_pos}
        return np.column_stack([cols.get(c, np.zeros_like(self.p_pos)) for c in self.classes_])


@pytest.fixture
def pool():
    rng = np.random.RandomState(0)
    X = rng.randn(100, 3)
    y = (np.arange(100) % 10 == 0).astype(int)
    return X, y


def test_oracle(pool):
    X, y = pool
    with pytest.raises(ValueError, match=r"^Xtrain.shape\[0\] is not equal to yvals.shape\[0\].$"):
        LabelOracle(X[:10], y[:9])
    oracle = LabelOracle(X, y)
    assert oracle.Xtrain is X and oracle.train_labels is y
    assert list(oracle.get_labels([3, 3, 10])) == [0, 0, 1]
    strategy = LabelQueryStrategy(oracle)
    assert strategy.default_step_size == 50
    assert list(strategy.query_oracle([10, 1])) == [1, 0]


def test_default_step_picks_among_the_most_uncertain_unknown_rows(pool):
    X, y = pool
    p = np.linspace(0.0, 1.0, 100)
    known = np.zeros(100, dtype=bool)
    known[48:52] = True            # the four most uncertain rows are already labelled
    ignore = np.zeros(100, dtype=bool)
    ignore[[47, 52]] = True
    random.seed(1)
    rows, labels = LabelQueryStrategy(LabelOracle(X, y)).get_new_labels(
        FixedProba(p), X, known, ignore_indices=ignore)
    eligible = [i for i in np.argsort(np.abs(p - 0.5), kind="stable")
                if not known[i] and not ignore[i]][:60]
    assert len(rows) == len(set(rows)) == 50 and set(rows) <= set(eligible)
    assert list(labels) == list(y[rows])
    assert known.sum() == 4 and ignore.sum() == 2  # masks untouched


@pytest.mark.parametrize("mask_dtype", [bool, int])
def test_integer_masks_never_requery_labelled_rows(pool, mask_dtype):
    X, y = pool
    known = np.zeros(100, dtype=mask_dtype)
    known[40:60] = 1
    random.seed(0)
    rows, _ = LabelQueryStrategy(LabelOracle(X, y), 10).get_new_labels(
        FixedProba(np.linspace(0, 1, 100)), X, known)
    assert not set(rows) & set(range(40, 60))


@pytest.mark.parametrize("as_pool", [list, tuple], ids=["list", "tuple"])
def test_a_pool_of_plain_rows_serves_when_an_ignore_mask_is_given(pool, as_pool):
    X, y = pool
    known = np.zeros(100, dtype=bool)
    known[40:60] = True
    random.seed(0)
    rows, labels = LabelQueryStrategy(LabelOracle(X, y), 3).get_new_labels(
        FixedProba(np.linspace(0, 1, 100)), as_pool(X.tolist()), known,
        ignore_indices=np.zeros(100, dtype=bool))
    assert len(rows) == 3 and {39, 60} <= set(rows) <= {38, 39, 60, 61}
    assert list(labels) == list(y[rows])


@pytest.mark.parametrize("known, ignore, raised", [
    # wrong shapes the pool's own indexing met with IndexError still give it
    (np.zeros((1, 100), bool), None, IndexError),
    (np.zeros(60, bool), np.zeros(60, bool), IndexError),
    (np.zeros((100, 1), bool), None, ValueError),
    (np.zeros(99, bool), None, ValueError),
    # broadcast over the pool or cut to its first rows: refused
    (np.zeros(1, bool), None, ValueError),
    (np.zeros(120, bool), np.zeros(120, bool), ValueError),
], ids=["row-matrix", "short-pair", "column", "short", "one-entry", "long-pair"])
def test_masks_of_another_shape_are_refused(pool, known, ignore, raised):
    X, y = pool
    strategy = LabelQueryStrategy(LabelOracle(X, y), 3)
    with pytest.raises(raised, match="must be a mask of 100 entries"):
        strategy.get_new_labels(FixedProba(np.linspace(0, 1, 100)), X, known,
                                ignore_indices=ignore)


def test_a_sparse_pool_takes_an_ignore_mask(pool):
    sparse = pytest.importorskip("scipy.sparse")
    X, y = pool
    random.seed(0)
    rows, _ = LabelQueryStrategy(LabelOracle(X, y), 3).get_new_labels(
        FixedProba(np.linspace(0, 1, 100)), sparse.csr_matrix(X), np.zeros(100, bool),
        ignore_indices=np.zeros(100, bool))
    assert set(rows) <= {48, 49, 50, 51}


def test_positive_class_is_the_second_probability_column(pool):
    X, y = pool

    class ThreeClasses:
        """Column 1 (class 0 here) is the one whose uncertainty counts."""
        classes_ = np.array([-1, 0, 1])

        def predict_proba(self, X):
            first = np.arange(len(X)) < 5  # uncertain about column 1 here only
            return np.column_stack([np.where(first, 0.25, 0.05), np.where(first, 0.5, 0.9),
                                    np.where(first, 0.25, 0.05)])

    random.seed(0)
    strategy = LabelQueryStrategy(LabelOracle(X, y), 4)
    rows, _ = strategy.get_new_labels(ThreeClasses(), X, np.zeros(100, bool))
    assert set(rows) <= {0, 1, 2, 3, 4}
    with pytest.raises(IndexError):
        strategy.get_new_labels(FixedProba(np.full(100, .5), classes=(0,)), X,
                                np.zeros(100, bool))
    with pytest.raises(ValueError, match="labeled_ix"):
        strategy.get_new_labels(FixedProba(np.full(100, .5)), X, np.zeros(99, bool))


def test_too_few_candidates(pool):
    X, y = pool
    known = np.ones(100, dtype=bool)
    known[:3] = False
    with pytest.raises(ValueError):
        LabelQueryStrategy(LabelOracle(X, y)).get_new_labels(FixedProba(np.full(100, .5)), X,
                                                            known, 4)


def test_learner_construction_and_recording(pool):
    X, y = pool
    learner = ImbActiveLearner("est", X, None, None, "extra", flag=True)
    assert learner.ytrain.dtype.kind == "i" and (learner.ytrain == -1).all()
    assert learner.queried_ix.dtype == bool and not learner.queried_ix.any()
    assert (learner.n_queried, learner.sampling_history) == (0, [])
    assert learner.args == ("extra",) and learner.kwargs == {"flag": True}
    with pytest.raises(ValueError, match=r"^Xtrain.shape\[0\] is not equal to yinit.shape\[0\].$"):
        ImbActiveLearner("est", X, yinit=np.zeros(99, int))
    yinit = np.full(100, -1)
    learner = ImbActiveLearner("est", X, yinit=yinit)
    learner._update_label_info([2, 5], np.array([0, 1]))
    assert yinit[5] == 1 and learner.ytrain is yinit
    assert learner.sampling_history == [[2, 5]] and learner.n_queried == 2
    assert list(np.flatnonzero(learner.queried_ix)) == [2, 5]
    learner._update_label_info([5], np.array([1]))
    assert learner.n_queried == 2 and len(learner.sampling_history) == 2


def test_update_model_fits_on_recorded_rows_only(pool):
    X, y = pool

    class Recorder:
        def fit(self, X, y):
            self.seen = (X.copy(), y.copy())

    learner = ImbActiveLearner(Recorder(), X, yinit=y.copy())
    learner._update_label_info([10, 3], y[[10, 3]])
    assert learner.update_model([1, 2], [0, 0]) is learner.base_estimator
    np.testing.assert_array_equal(learner.base_estimator.seen[0], X[[3, 10]])
    np.testing.assert_array_equal(learner.base_estimator.seen[1], [0, 1])


def test_query_labels_records_new_rows(pool):
    X, y = pool
    learner = ImbActiveLearner(FixedProba(np.linspace(0, 1, 100)), X,
                               querier=LabelQueryStrategy(LabelOracle(X, y)))
    learner._update_label_info(list(range(30, 70)), y[30:70])
    random.seed(2)
    rows, labels = learner.query_labels(None)
    assert learner.n_queried == 90 and len(learner.sampling_history) == 2
    assert not set(rows) & set(range(30, 70))
    assert list(learner.ytrain[rows]) == list(y[rows]) == list(labels)


def test_init_labels_explore_until_a_positive(pool):
    X, y = pool
    X = X * 30  # neighbourhoods of radius 10 hold only a few rows
    learner = ImbActiveLearner(None, X, querier=LabelQueryStrategy(LabelOracle(X, y)))
    random.seed(4)
    drawn, avoid = learner.get_init_labels(None)
    assert len(drawn) % 20 == 0 and y[drawn].sum() >= 1
    assert len(learner.sampling_history) == 1 and learner.sampling_history[0] == drawn
    assert learner.n_queried == len(set(drawn))
    assert list(learner.ytrain[drawn]) == list(y[drawn])
    assert avoid[drawn].all() and avoid.dtype == bool


def test_failed_init_labelling_keeps_the_oracles_answers(pool):
    X, _ = pool
    asked = []

    class NegativeOracle:
        def get_labels(self, ixs):
            asked.extend(ixs)
            return np.zeros(len(ixs), int)

    yinit = np.full(100, -1)
    learner = ImbActiveLearner(None, X, querier=LabelQueryStrategy(NegativeOracle()), yinit=yinit)
    random.seed(0)
    with pytest.raises(IndexError, match="no positive label"):
        learner.get_init_labels(0.1)
    # every answer of the oracle stays written; nothing is recorded as queried
    answered = np.isin(np.arange(100), asked)
    assert answered.any() and (yinit[answered] == 0).all() and (yinit[~answered] == -1).all()
    assert not learner.queried_ix.any()
    assert (learner.n_queried, learner.sampling_history) == (0, [])


def test_active_querying_beats_random_on_minority_recall():
    """Breast cancer with the malignant class thinned to about 7 %: per queried
    label, uncertainty querying finds the minority class better than random rows."""
    X, y = load_breast_cancer(return_X_y=True)
    y = 1 - y  # malignant is the positive class
    rng = np.random.RandomState(0)
    keep = np.sort(np.concatenate([np.flatnonzero(y == 0),
                                   rng.choice(np.flatnonzero(y == 1), 28, replace=False)]))
    X_pool, X_test, y_pool, y_test = train_test_split(
        X[keep], y[keep], test_size=0.3, stratify=y[keep], random_state=0)

    def recall_after(active, seed, rounds=3, step=10):
        random.seed(seed)
        model = make_pipeline(StandardScaler(), LogisticRegression(class_weight="balanced"))
        learner = ImbActiveLearner(model, X_pool, querier=LabelQueryStrategy(
            LabelOracle(X_pool, y_pool), default_step_size=step))
        learner.get_init_labels(None)
        learner.update_model(None, None)
        draw = random.Random(seed)
        for _ in range(rounds):
            if active:
                learner.query_labels(step)
            else:
                rows = draw.sample(np.flatnonzero(~learner.queried_ix).tolist(), step)
                learner._update_label_info(rows, y_pool[rows])
            learner.update_model(None, None)
        return recall_score(y_test, model.predict(X_test)) / learner.n_queried

    active = np.mean([recall_after(True, s) for s in range(4)])
    passive = np.mean([recall_after(False, s) for s in range(4)])
    assert active > passive
