"""The splitters serve scikit-learn's model selection and the project's pipeline search."""
import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, cross_val_score

from tavori_ts_libs.deps.klav.model_selection._split import (
    RandomTimeSeriesForecastSplit, TimeSeriesADSplit, TimeSeriesKFoldSlidingSplit,
    TimeSeriesPredictionSplit, TimeSeriesSlidingSplit, TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit, TrainKFold)
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import Candidate

N = 60


def series(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N, 3))
    return X, X @ np.array([1.0, -2.0, 0.5]) + rng.normal(scale=0.1, size=N)


def check_in_searches(splitter, X, y):
    """cross_val_score, GridSearchCV and AutoRegression each run the splitter's folds."""
    expected = [(tr, te) for tr, te in splitter.split(X, y)]
    n_splits = splitter.get_n_splits(X, y)
    assert n_splits == len(expected)

    scores = cross_val_score(Ridge(alpha=0.1), X, y, cv=splitter,
                             scoring="neg_mean_absolute_error")
    assert scores.shape == (n_splits,) and np.all(np.isfinite(scores))

    grid = GridSearchCV(Ridge(), {"alpha": [0.1, 10.0]}, cv=splitter,
                        scoring="neg_mean_absolute_error").fit(X, y)
    assert grid.n_splits_ == n_splits
    np.testing.assert_allclose(  # the first candidate (alpha 0.1) scored on the same folds
        [grid.cv_results_[f"split{i}_test_score"][0] for i in range(n_splits)], scores)

    search = AutoRegression(stages=[[Candidate("ridge", Ridge(), {"alpha": [0.1, 10.0]})]],
                            execution_platform="single_node_complete_search", cv=splitter,
                            total_execution_time=0.5, execution_time_per_pipeline=0.5,
                            random_state=0).fit(X, y)
    assert len(search.cv_splits_) == len(expected)
    for (tr, te), (tr_used, te_used) in zip(expected, search.cv_splits_):
        np.testing.assert_array_equal(tr, tr_used)
        np.testing.assert_array_equal(te, te_used)
    assert np.isfinite(search.best_score_)


@pytest.mark.parametrize("splitter", [
    TimeSeriesSlidingSplit(20, 8, 2), TimeSeriesKFoldSlidingSplit(3),
    TimeSeriesTumblingWindowSplit(3, 8), TimeSeriesPredictionSplit(3, 4),
    TimeSeriesTrainTestSplit(12), RandomTimeSeriesForecastSplit(4, 3)],
    ids=lambda s: type(s).__name__)
def test_forecasting_splitters_serve_model_selection_and_the_pipeline_search(splitter):
    check_in_searches(splitter, *series())


def test_train_kfold_serves_model_selection_and_the_pipeline_search():
    check_in_searches(TrainKFold(3), *series())


def test_anomaly_splitter_serves_model_selection_and_the_pipeline_search():
    X, _ = series()
    y = np.zeros(N)
    y[36:40] = 1
    check_in_searches(TimeSeriesADSplit(3), X, y)
