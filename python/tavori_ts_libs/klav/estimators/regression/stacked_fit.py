"""Stacking of regressors: base-model predictions become features of a meta model.

Importing this module makes the whole process ignore ``DeprecationWarning``
and ``FutureWarning`` (the base models of a search raise many of them).
"""
import warnings

import numpy as np
from scipy import sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.utils.validation import check_is_fitted

warnings.simplefilter("ignore", DeprecationWarning)
warnings.simplefilter("ignore", FutureWarning)


class StackRegressor(BaseEstimator, RegressorMixin):
    """Regressor that trains a meta model on the predictions of base models.

    Parameters
    ----------
    base_models : list of estimators
        Base regressors, each with ``fit`` and ``predict``.
    meta_model : estimator
        Regressor trained on the meta features.
    use_meta_features_only : bool, default=True
        True: the meta model gets X with the meta features appended on the
        right; False: the meta features alone.
    refit : bool, default=True
        True: train clones of the given models; False: train the given
        objects themselves.

    Attributes
    ----------
    base_models_ : list of estimators
        The trained base models, in the order of ``base_models``.
    meta_model_ : estimator
        The trained meta model.
    n_features_in_ : int
        Number of columns of the X given to `fit`.
    """

    def __init__(self, base_models, meta_model, use_meta_features_only=True, refit=True):
        self.base_models = base_models
        self.meta_model = meta_model
        self.use_meta_features_only = use_meta_features_only
        self.refit = refit

    def fit(self, X, y):
        """Train every base model on (X, y), then the meta model; return self."""
        if self.refit:
            self.base_models_ = clone(self.base_models)
            self.meta_model_ = clone(self.meta_model)
        else:
            self.base_models_ = self.base_models
            self.meta_model_ = self.meta_model
        for model in self.base_models_:
            model.fit(X, y)
        self.meta_model_.fit(self._meta_input(X), y)
        self._check_n_features(X, reset=True)
        return self

    def predict(self, X):
        """Return the meta model's predictions for X."""
        meta_input = self._meta_input(X)
        return self.meta_model_.predict(meta_input)

    def _generate_meta_features(self, X):
        """Join the base models' predictions for X column-wise, in model order."""
        check_is_fitted(self, "base_models_")
        return np.column_stack([model.predict(X) for model in self.base_models_])

    def _meta_input(self, X):
        meta_features = self._generate_meta_features(X)
        if not self.use_meta_features_only:
            return meta_features
        if sparse.issparse(X):
            return sparse.hstack([X, meta_features])
        return np.hstack([X, meta_features])
