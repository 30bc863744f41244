"""Minimal local implementation of the scikeras Keras regressor wrapper.

Only the class identity matters to this library (model-type checks), so
`KerasRegressor` is the real class when scikeras is installed and a marker
estimator class otherwise.
"""
try:  # pragma: no cover - scikeras is not packaged for this platform
    from scikeras.wrappers import KerasRegressor
except ImportError:
    from sklearn.base import BaseEstimator, RegressorMixin

    class KerasRegressor(RegressorMixin, BaseEstimator):
        """Marker for a Keras regression model wrapped as an estimator."""

        def __init__(self, model=None, **kwargs):
            self.model = model
            for key, value in kwargs.items():
                setattr(self, key, value)

        def fit(self, X, y, **kwargs):
            raise NotImplementedError("Keras models need TensorFlow, which is not installed")

        def predict(self, X, **kwargs):
            raise NotImplementedError("Keras models need TensorFlow, which is not installed")

__all__ = ["KerasRegressor"]
