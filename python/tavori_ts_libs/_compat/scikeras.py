"""Minimal local implementation of the scikeras Keras wrappers.

Only the class identity matters to this library (model-type checks and
rebuilt copies), so `KerasRegressor` and `KerasClassifier` are the real
classes when scikeras is installed and marker estimator classes otherwise.
"""
try:  # pragma: no cover - scikeras is not packaged for this platform
    from scikeras.wrappers import KerasClassifier, KerasRegressor
except ImportError:
    from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

    _NO_TENSORFLOW = "Keras models need TensorFlow, which is not installed"

    # The members both marker classes share: settings kept as attributes,
    # training and prediction refused.
    def _keep_settings(self, model=None, **kwargs):
        self.model = model
        for key, value in kwargs.items():
            setattr(self, key, value)

    def _refuse_fit(self, X, y, **kwargs):
        raise NotImplementedError(_NO_TENSORFLOW)

    def _refuse_predict(self, X, **kwargs):
        raise NotImplementedError(_NO_TENSORFLOW)

    class KerasRegressor(RegressorMixin, BaseEstimator):
        """Marker for a Keras regression model wrapped as an estimator."""

        __init__ = _keep_settings
        fit = _refuse_fit
        predict = _refuse_predict

    class KerasClassifier(ClassifierMixin, BaseEstimator):
        """Marker for a Keras classification model wrapped as an estimator."""

        __init__ = _keep_settings
        fit = _refuse_fit
        predict = _refuse_predict

__all__ = ["KerasClassifier", "KerasRegressor"]
