"""Minimal local implementation of the scikeras Keras wrappers.

`KerasRegressor` and `KerasClassifier` are the real classes when scikeras is
installed.  Otherwise they are small scikit-learn estimators around a Keras
model (the package's stand-in model of `tavori_ts_libs._compat.keras` when
TensorFlow is absent too):

- ``model`` (or the older keyword ``build_fn``) is a Keras model or a function
  returning one; the function is called with those of the wrapper's settings
  its signature names (``input_dimension``, for example);
- every other keyword is kept as a setting: it is an attribute, it is listed by
  `get_params` and `set_params` changes it.  ``epochs`` (default 1),
  ``optimizer`` (default "sgd") and ``loss`` (default "mse") are read by `fit`;
- `fit` builds the model, compiles it when it is not compiled yet, trains it
  for ``epochs`` and keeps it as ``model_`` with the loss of every epoch in
  ``history_["loss"]``; `predict` answers from ``model_``.  Rows of ``X``
  (and of a regressor's ``y``) with more than one dimension, such as lag
  windows, are flattened for the model and predictions take ``y``'s row shape.

The classifier trains the model on one-hot class rows and predicts the class
of the largest output.
"""
try:  # pragma: no cover - scikeras is not packaged for this platform
    from scikeras.wrappers import KerasClassifier, KerasRegressor
except ImportError:
    import inspect

    import numpy as np
    from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
    from sklearn.utils.validation import check_array, check_is_fitted

    from tavori_ts_libs.utils.arguments import is_whole_number

    def _fresh(optimizer):
        """A new optimizer of the same settings, so that no state carries over from an earlier fit."""
        if hasattr(optimizer, "get_config") and hasattr(type(optimizer), "from_config"):
            return type(optimizer).from_config(optimizer.get_config())
        return optimizer

    class _KerasWrapper(BaseEstimator):
        """Keras model wrapped as a scikit-learn estimator (see the module text)."""

        def __init__(self, model=None, **kwargs):
            self.model = model
            for key, value in kwargs.items():
                setattr(self, key, value)
            self._extra_params = tuple(kwargs)

        def get_params(self, deep=True):
            params = super().get_params(deep=deep)
            for key in getattr(self, "_extra_params", ()):
                params[key] = getattr(self, key)
            return params

        def _build(self):
            source = self.model if self.model is not None else getattr(self, "build_fn", None)
            if source is None:
                raise ValueError("model: give a Keras model or a function that returns one, got None")
            if callable(getattr(source, "predict", None)):
                model = source
            elif callable(source):
                params = self.get_params(deep=False)
                wanted = inspect.signature(source).parameters
                model = source(**{key: value for key, value in params.items()
                                  if key in wanted and key not in ("model", "build_fn")})
            else:
                raise ValueError(f"model: give a Keras model or a function that returns one, "
                                 f"got {type(source).__name__}")
            if getattr(model, "optimizer", None) is None:
                model.compile(_fresh(getattr(self, "optimizer", "sgd")), getattr(self, "loss", "mse"))
            return model

        @staticmethod
        def _rows(X):
            """``X`` as 2-D rows: windows of more dimensions are flattened row by row."""
            X = check_array(X, dtype=np.float64, allow_nd=True)
            return X.reshape(len(X), -1), X.shape[1:]

        def _fit_targets(self, X, targets):
            X, self._x_shape = self._rows(X)
            model = self._build()
            epochs = getattr(self, "epochs", 1)
            if not is_whole_number(epochs) or epochs < 0:
                raise ValueError(f"epochs must be an integer of at least 0, got {epochs!r}")
            losses = []
            for _ in range(int(epochs)):
                model.fit(X, targets, epochs=1)
                with np.errstate(over="ignore"):  # a diverging model fails in its own fit
                    losses.append(float(np.mean((np.asarray(model.predict(X)).reshape(targets.shape)
                                                 - targets) ** 2)))
            self.model_ = model
            self.history_ = {"loss": losses}
            self.n_features_in_ = X.shape[1]
            return self

        def _outputs(self, X):
            check_is_fitted(self, "model_")
            X, shape = self._rows(X)
            if shape != self._x_shape:
                raise ValueError(f"X has rows of shape {shape}, but the model was fitted "
                                 f"on rows of shape {self._x_shape}")
            return np.asarray(self.model_.predict(X))

    class KerasRegressor(RegressorMixin, _KerasWrapper):
        """A Keras regression model wrapped as a scikit-learn regressor."""

        def fit(self, X, y, **kwargs):
            """Build, compile and train the model on ``X`` and ``y``; returns self."""
            y = check_array(y, dtype=np.float64, ensure_2d=False, allow_nd=True)
            self._y_shape = y.shape[1:]
            return self._fit_targets(X, y if y.ndim == 1 else y.reshape(len(y), -1))

        def predict(self, X, **kwargs):
            """Predictions of the trained model, each row shaped as the rows of ``y`` were."""
            out = self._outputs(X)
            return out.reshape((len(out),) + self._y_shape)

    class KerasClassifier(ClassifierMixin, _KerasWrapper):
        """A Keras classification model wrapped as a scikit-learn classifier."""

        def fit(self, X, y, **kwargs):
            """Build, compile and train the model on ``X`` and one-hot rows of ``y``; returns self."""
            y = check_array(y, dtype=None, ensure_2d=False)
            if y.ndim != 1:
                raise ValueError(f"y must be 1-D class labels, got {y.ndim} dimensions")
            self.classes_, codes = np.unique(y, return_inverse=True)
            return self._fit_targets(X, np.eye(len(self.classes_))[codes])

        def predict(self, X, **kwargs):
            """Class of the largest model output for each row of ``X``."""
            out = self._outputs(X)
            out = out.reshape(len(out), -1)
            return self.classes_[np.argmax(out, axis=1)]

__all__ = ["KerasClassifier", "KerasRegressor"]
