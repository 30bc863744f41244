import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
from scipy import sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.utils.validation import check_is_fitted

from tavori_ts_libs.klav.estimators.regression.stacked_fit import StackRegressor


class Recorder(BaseEstimator, RegressorMixin):
    """Meta model that keeps what it was trained on and predicts row sums."""

    def fit(self, X, y):
        self.X_ = X
        return self

    def predict(self, X):
        return np.asarray(X.sum(axis=1)).ravel()


class TwoColumns(BaseEstimator, RegressorMixin):
    """Base model with two outputs: the first column and twice the second."""

    def fit(self, X, y):
        self.fitted_ = True
        return self

    def predict(self, X):
        X = X.toarray() if sparse.issparse(X) else np.asarray(X)
        return np.column_stack([X[:, 0], 2 * X[:, 1]])


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(25, 3))
    y = X @ np.array([1.0, -1.0, 0.5]) + rng.normal(scale=0.1, size=25)
    return X, y


def _reference_meta_features(models, X, y):
    return np.column_stack([clone(m).fit(X, y).predict(X) for m in models])


@pytest.mark.parametrize("append_x, n_columns", [(True, 5), (False, 2)])
def test_meta_input_layout(data, append_x, n_columns):
    X, y = data
    bases = [LinearRegression(), Ridge(alpha=10.0)]
    stack = StackRegressor(bases, Recorder(), use_meta_features_only=append_x).fit(X, y)
    meta = _reference_meta_features(bases, X, y)
    expected = np.hstack([X, meta]) if append_x else meta
    assert stack.meta_model_.X_.shape == (25, n_columns)
    np.testing.assert_allclose(stack.meta_model_.X_, expected)
    np.testing.assert_allclose(stack._generate_meta_features(X), meta)
    np.testing.assert_allclose(stack.predict(X), expected.sum(axis=1))


def test_two_output_base_model_adds_two_columns(data):
    X, y = data
    stack = StackRegressor([TwoColumns(), LinearRegression()], Recorder()).fit(X, y)
    meta = stack.meta_model_.X_
    assert meta.shape == (25, 3 + 2 + 1)
    np.testing.assert_allclose(meta[:, 3], X[:, 0])
    np.testing.assert_allclose(meta[:, 4], 2 * X[:, 1])


def test_sparse_input_stays_sparse(data):
    X, y = data
    X_sparse = sparse.csr_matrix(X)
    stack = StackRegressor([TwoColumns()], Recorder()).fit(X_sparse, y)
    assert sparse.issparse(stack.meta_model_.X_)
    np.testing.assert_allclose(
        stack.meta_model_.X_.toarray(), np.hstack([X, X[:, :1], 2 * X[:, 1:2]])
    )
    dense = StackRegressor([TwoColumns()], Recorder()).fit(X, y)
    assert isinstance(dense.meta_model_.X_, np.ndarray)


def test_dense_join_is_numpys_hstack_of_x_as_given(data):
    # numpy's hstack keeps an array subclass such as a matrix
    X, y = data
    stack = StackRegressor([TwoColumns()], Recorder()).fit(np.matrix(X), y)
    assert type(stack.meta_model_.X_) is np.matrix
    np.testing.assert_allclose(stack.meta_model_.X_, np.hstack([X, X[:, :1], 2 * X[:, 1:2]]))


def test_refit_true_trains_clones(data):
    X, y = data
    bases, meta = [LinearRegression(), Ridge()], Ridge()
    stack = StackRegressor(bases, meta, refit=True).fit(X, y)
    for given, trained in zip(bases, stack.base_models_):
        assert trained is not given
        with pytest.raises(NotFittedError):
            check_is_fitted(given)
        check_is_fitted(trained)
    assert stack.meta_model_ is not meta
    with pytest.raises(NotFittedError):
        check_is_fitted(meta)


def test_refit_false_trains_the_given_objects(data):
    X, y = data
    bases, meta = [LinearRegression(), Ridge()], Ridge()
    stack = StackRegressor(bases, meta, refit=False).fit(X, y)
    assert stack.base_models_ is bases and stack.meta_model_ is meta
    for model in bases + [meta]:
        check_is_fitted(model)


def test_predict_before_fit_and_row_mismatch_fail(data):
    X, y = data
    stack = StackRegressor([LinearRegression()], Ridge())
    with pytest.raises(AttributeError):  # NotFittedError is an AttributeError
        stack.predict(X)
    with pytest.raises(ValueError):
        stack.fit(X, y[:-1])


def test_clone_pickle_and_nested_params(data):
    X, y = data
    stack = StackRegressor([LinearRegression(), Ridge(alpha=3.0)], Ridge(), refit=True)
    fitted = clone(stack).fit(X, y)
    restored = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_allclose(restored.predict(X), fitted.predict(X))
    twin = clone(fitted)
    assert not hasattr(twin, "base_models_")
    assert twin.base_models[1].alpha == 3.0 and twin.base_models[1] is not stack.base_models[1]
    search = GridSearchCV(stack, {"meta_model__alpha": [0.1, 10.0]}, cv=KFold(3)).fit(X, y)
    assert search.best_params_["meta_model__alpha"] in (0.1, 10.0)
    assert 0.0 < fitted.score(X, y) <= 1.0


def test_loading_ignores_deprecation_and_future_warnings_process_wide():
    code = (
        "import warnings\n"
        "import tavori_ts_libs.klav.estimators.regression.stacked_fit\n"
        "first, second = warnings.filters[:2]\n"
        "assert first[0] == 'ignore' and first[2] is FutureWarning, first\n"
        "assert second[0] == 'ignore' and second[2] is DeprecationWarning, second\n"
        "with warnings.catch_warnings(record=True) as shown:\n"
        "    warnings.warn('old', DeprecationWarning)\n"
        "    warnings.warn('soon', FutureWarning)\n"
        "    warnings.warn('kept', UserWarning)\n"
        "assert [w.category for w in shown] == [UserWarning], shown\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
