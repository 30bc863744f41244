"""Minimal local implementation of the scikeras Keras wrappers.

Only the class identity matters to this library (model-type checks and
rebuilt copies), so `KerasRegressor` and `KerasClassifier` are the real
classes when scikeras is installed and marker estimator classes otherwise.
"""
try:  # pragma: no cover - scikeras is not packaged for this platform
    from scikeras.wrappers import KerasClassifier, KerasRegressor
except ImportError:
    from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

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

    class KerasClassifier(ClassifierMixin, BaseEstimator):
        """Marker for a Keras classification model wrapped as an estimator."""

        def __init__(self, model=None, **kwargs):
            self.model = model
            for key, value in kwargs.items():
                setattr(self, key, value)

        def fit(self, X, y, **kwargs):
            raise NotImplementedError("Keras models need TensorFlow, which is not installed")

        def predict(self, X, **kwargs):
            raise NotImplementedError("Keras models need TensorFlow, which is not installed")

__all__ = ["KerasClassifier", "KerasRegressor"]
