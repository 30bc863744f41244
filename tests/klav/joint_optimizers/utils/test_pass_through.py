import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.decomposition import PCA
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.pipeline import Pipeline

from tavori_ts_libs.klav.joint_optimizers.utils.pass_through import PassThrough


@pytest.mark.parametrize(
    "data",
    [np.arange(6.0).reshape(3, 2), pd.DataFrame({"a": [1, 2]}), [1, 2, 3], None],
)
def test_transform_returns_the_very_object(data):
    step = PassThrough()
    assert step.transform(data) is data
    assert step.transform(X=data) is data
    assert step.transform(data, "ignored", 3) is data
    assert step.fit_transform(data, [0, 1]) is data
    assert clone(step).transform(data) is data


def test_in_place_changes_reach_the_caller():
    data = np.zeros(3)
    PassThrough().transform(data)[0] = 5.0
    assert data[0] == 5.0


def test_fit_returns_self_and_takes_no_keywords():
    step = PassThrough()
    assert step.fit() is step
    assert step.fit(np.zeros((2, 2)), [1, 2]) is step
    assert step.get_params() == {}
    assert step.set_params() is step
    with pytest.raises(TypeError):
        step.fit(np.zeros((2, 2)), y=[1, 2])
    with pytest.raises(TypeError):
        step.fit_transform(np.zeros((2, 2)), [1, 2], sample_weight=[1, 1])
    with pytest.raises(TypeError):
        step.transform(Y=1)
    with pytest.raises(TypeError):
        step.transform()


def test_offers_an_empty_choice_in_a_search():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 4))
    y = X @ np.array([1.0, 2.0, 0.0, -1.0])
    search = GridSearchCV(
        Pipeline([("reduce", PassThrough()), ("model", Ridge())]),
        {"reduce": [PCA(n_components=1), PassThrough()]},
        cv=KFold(3),
    ).fit(X, y)
    assert isinstance(search.best_params_["reduce"], PassThrough)
    np.testing.assert_allclose(search.predict(X), Ridge().fit(X, y).predict(X))
