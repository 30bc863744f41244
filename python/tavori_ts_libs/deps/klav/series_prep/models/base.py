"""Minimal local implementation of the toolkit's state-space estimator and transformer bases."""
from sklearn.base import BaseEstimator, TransformerMixin

__all__ = ["StateSpaceEstimator", "StateSpaceTransformer"]


class StateSpaceEstimator:
    """Base of the estimators that fit a state-space model.

    It is meant to come first among the bases of a subclass, followed by
    scikit-learn's ``BaseEstimator``, which supplies the parameter protocol.
    ``fitted_model_`` reads None until a subclass's ``fit`` stores its model, so a
    subclass can report an unfitted model instead of failing on a missing
    attribute.
    """

    fitted_model_ = None

    def fit(self, X, y=None):
        """Fit the model; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement fit")

    def predict(self, X):
        """Predict from the fitted model; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement predict")


class StateSpaceTransformer(BaseEstimator, TransformerMixin):
    """Base of the transformers that prepare series for state-space models.

    It carries scikit-learn's parameter protocol (``get_params``, ``set_params``)
    and ``fit_transform``; subclasses provide ``fit`` and ``transform``.
    """

    def fit(self, X, y=None):
        """Learn from X; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement fit")

    def transform(self, X):
        """Transform X; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement transform")
