import pickle

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.preprocessing import StandardScaler

from tavori_ts_libs.deps.klav.pipeline.klav_param_grid import KLAVParamGrid
from tavori_ts_libs.deps.klav.pipeline.klav_pipeline import KLAVPipeline
from tavori_ts_libs.deps.klav.utils.pipeline_helpers import rank_pipelines
from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough


def _data():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(40, 3))
    return X, X @ [2.0, -1.0, 0.5] + rng.normal(scale=0.05, size=40)


def _stages():
    return [[("none", PassThrough()), ("scaler", StandardScaler())],
            [("ridge", Ridge()), ("knn", KNeighborsRegressor())]]


@pytest.mark.filterwarnings("ignore::UserWarning")  # sklearn on the failing options
def test_search_keeps_the_best_pipelines_and_pickles_whole():
    X, y = _data()
    grid = KLAVParamGrid({"ridge__alpha": [0.01, 100.0], "knn__n_neighbors": [2, 50]},
                         default_param_grid={"ridge__alpha": [1.0]})
    search = KLAVPipeline(_stages(), param_grid=grid, top_k=2).fit(X, y)
    assert list(search.results["model"]) == ["none,ridge", "none,knn", "scaler,ridge", "scaler,knn"]
    assert search.results["params"][1] == {"knn__n_neighbors": 2}
    assert [s.steps[-1][0] for s in search.best_estimators] == ["ridge", "ridge"]
    assert search.best_scores == sorted(search.best_scores, reverse=True)
    assert search.best_estimator.get_params()["ridge__alpha"] == 0.01
    assert grid.get_param("knn__n_neighbors") == [2, 50]  # the caller's grid is unchanged
    again = pickle.loads(pickle.dumps(search))
    np.testing.assert_allclose(again.predict(X[:5]), search.predict(X[:5]))
    assert len(rank_pipelines([search.results, search.results])) == 4


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_search_refuses_bad_stages_and_unfittable_data():
    X, y = _data()
    with pytest.raises(Exception, match="Stages should be a list of lists"):
        KLAVPipeline([("ridge", Ridge())]).fit(X, y)
    with pytest.raises(ValueError, match="no pipeline could be fitted"):
        KLAVPipeline([[("ridge", Ridge())]], cv=3).fit(X[:, :1] * np.nan, y)


def test_summary_prints_the_kept_pipelines(capsys):
    X, y = _data()
    search = KLAVPipeline(_stages(), param_grid=KLAVParamGrid(default_param_grid={}), top_k=1)
    with pytest.warns(UserWarning, match="random_state argument not set for Ridge"):
        search.fit(X, y)
    search.summary()
    out = capsys.readouterr().out
    assert "['1']" in out and "['2']" not in out
