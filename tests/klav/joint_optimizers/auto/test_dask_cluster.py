"""The pipeline search and a windowed forecaster on a two-process Dask cluster."""
import importlib
import sys
import time

import cloudpickle
import joblib
import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import Ridge
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators import FlatWindowEnsembler
from tavori_ts_libs.klav.estimators.utils import series_prep
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.filterwarnings(  # raised inside the cluster's event loop
    "ignore:make_current is deprecated:DeprecationWarning")

# The workers cannot import this test module: its classes travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

BOARD = ["pipeline", "params", "score", "complete"]


class Sleepy(BaseEstimator, RegressorMixin):
    """Mean regressor whose fit takes ``delay`` seconds."""

    def __init__(self, delay=1.0):
        self.delay = delay

    def fit(self, X, y):
        time.sleep(self.delay)
        self.mean_ = np.mean(y, axis=0)
        return self

    def predict(self, X):
        return np.tile(self.mean_, (len(X), 1)).squeeze()


@pytest.fixture(scope="module")
def client(request):
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=":0")
    client = distributed.Client(cluster, set_as_default=False)
    client.run(importlib.import_module, AutoRegression.__module__)  # workers ready to search

    def close():
        client.close()
        cluster.close()
    request.addfinalizer(close)
    return client


def small_stages():
    return [[Candidate("none", PassThrough()), Candidate("standard_scaler", StandardScaler())],
            [Candidate("ridge", Ridge(), {"alpha": [0.01, 1.0, 100.0]}),
             Candidate("tree", DecisionTreeRegressor(random_state=0), {"max_depth": [1, 2, 4]})]]


def spy(method, log):
    """``method`` that first logs the shapes of the arrays among its arguments."""
    def arrays(value):
        if isinstance(value, np.ndarray):
            log.append(value.shape)
        elif isinstance(value, (list, tuple)):
            for item in value:
                arrays(item)
        elif isinstance(value, dict):
            arrays(list(value.values()))

    def logged(*args, **kwargs):
        arrays([args, kwargs])
        return method(*args, **kwargs)
    return logged


def board(search):
    return search.leaderboard_[BOARD].astype(str)


def test_search_and_forecaster_on_the_cluster_match_the_local_ones(client, monkeypatch):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(150, 4))
    y = X @ rng.normal(size=4) + rng.normal(scale=0.3, size=150)

    def search():
        return AutoRegression(stages=small_stages(), total_execution_time=5, cv=3,
                              random_state=0).fit_voting_ensemble(X, y, 3, n_estimators=4)

    local = search()
    scattered, in_tasks = [], []  # shapes of the arrays sent to the workers
    for name, log in [("scatter", scattered), ("submit", in_tasks)]:
        monkeypatch.setattr(client, name, spy(getattr(client, name), log))
    # the default client of this context; the tasks spread over both workers
    with client.as_current(), distributed.get_task_stream(client) as stream:
        remote = search()
    assert {t["worker"] for t in stream.data} == set(client.nthreads())
    # the training matrix goes out once, not with every task
    assert scattered.count(X.shape) == 1 and X.shape not in in_tasks
    assert board(remote).equals(board(local))
    np.testing.assert_allclose(remote.predict_voting_ensemble_interval(X[:10]),
                               local.predict_voting_ensemble_interval(X[:10]))

    # a forecaster whose regressor searches the same small stages
    monkeypatch.setattr(series_prep, "tiny_reg_dag", small_stages())
    t = np.arange(120)
    series = np.column_stack([np.sin(t / 5) + 0.01 * t, np.cos(t / 7)])

    def forecaster():
        np.random.seed(0)  # the option draws of an unseeded search
        model = FlatWindowEnsembler([0, 1], [0], 5, 2, total_execution_time=5,
                                    dag_granularity="tiny", n_leaders_for_ensemble=2,
                                    n_estimators_for_pred_interval=3, n_jobs=1)
        return model.fit(series)

    local = forecaster()
    with joblib.parallel_backend("dask", client=client):  # the client given to joblib
        remote = forecaster()
    assert board(remote.steps[-1][1].auto_regression).equals(
        board(local.steps[-1][1].auto_regression))
    np.testing.assert_allclose(remote.predict(series), local.predict(series))


def test_an_option_running_when_the_budget_ends_is_not_waited_for(client):
    X = np.random.default_rng(1).normal(size=(60, 3))
    y = X.sum(axis=1)
    stages = [[Candidate("ridge", Ridge()), Candidate("sleepy", Sleepy(5.0))]]
    start = time.monotonic()
    with client.as_current():
        model = AutoRegression(stages=stages, total_execution_time=1.5 / 60, cv=2,
                               execution_platform="spark_node_complete_search").fit(X, y)
    assert time.monotonic() - start < 4.0  # one fold of the sleepy option takes 5 s
    sleepy = model.leaderboard_.query("pipeline.str.contains('sleepy')")
    assert len(sleepy) == 1 and not sleepy["complete"].iloc[0]
    assert "ridge" in model.best_pipeline_


class WorkerKiller(BaseEstimator, RegressorMixin):
    """Regressor whose fit ends its worker process, as an out-of-memory kill would."""

    def fit(self, X, y):
        import os
        os._exit(1)

    def predict(self, X):
        return np.zeros(len(X))


def test_an_option_that_kills_its_workers_loses_and_the_search_goes_on():
    # The scheduler retries the task on the other worker, which dies too: the
    # broadcast training data are lost with both and must be shipped again.
    X = np.random.default_rng(2).normal(size=(60, 3))
    y = X.sum(axis=1)
    stages = [[Candidate("ridge", Ridge()), Candidate("killer", WorkerKiller())]]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=":0") as cluster, \
            distributed.Client(cluster, set_as_default=False) as own_client, \
            own_client.as_current():
        model = AutoRegression(stages=stages, total_execution_time=3 / 60, cv=2,
                               execution_platform="spark_node_complete_search").fit(X, y)
    killer = model.leaderboard_.query("pipeline.str.contains('killer')")
    assert len(killer) == 1 and "worker died" in killer["error"].iloc[0]
    assert "ridge" in model.best_pipeline_
    np.testing.assert_allclose(model.predict(X[:5]), X[:5].sum(axis=1), atol=0.1)


class Tied(BaseEstimator, RegressorMixin):
    """Mean regressor, slow to fit with ``offset`` 1; fitted on ``full_rows`` rows
    it adds ``offset``, so its options tie in cross-validation and differ once
    refitted."""

    def __init__(self, offset=0.0, full_rows=60):
        self.offset = offset
        self.full_rows = full_rows

    def fit(self, X, y):
        time.sleep(1.0 if self.offset == 1.0 else 0.0)
        self.mean_ = np.mean(y, axis=0) + (self.offset if len(y) == self.full_rows else 0.0)
        return self

    def predict(self, X):
        return np.tile(self.mean_, (len(X), 1)).squeeze()


def test_options_with_equal_scores_lead_in_the_order_drawn_wherever_they_finish(client):
    # The slow second option (offset 1) finishes after the third (offset 2) on two
    # workers, before it in this process; the leaders and the forecast must not
    # follow the order in which options finish.
    X = np.random.default_rng(3).normal(size=(60, 2))
    y = X.sum(axis=1)
    stages = [[Candidate("tied", Tied(), {"offset": [1.0, 2.0]})]]

    def search():
        return AutoRegression(stages=stages, total_execution_time=1, cv=2, random_state=0,
                              execution_platform="spark_node_complete_search"
                              ).fit_voting_ensemble(X, y, 2, n_estimators=1)

    local = search()
    with client.as_current():
        remote = search()
    assert [r["params"] for r in remote.leaders_] == [r["params"] for r in local.leaders_]
    assert board(remote).equals(board(local))
    np.testing.assert_array_equal(remote.predict_voting_ensemble(X), local.predict_voting_ensemble(X))
