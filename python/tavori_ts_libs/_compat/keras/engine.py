"""Dense linear model and SGD optimizer standing in for Keras's engine classes."""

import json

import numpy as np


class SGD:
    """Stochastic gradient descent with momentum; keeps a step count and velocities."""

    def __init__(self, learning_rate=0.01, momentum=0.0):
        self.learning_rate = learning_rate
        self.momentum = momentum
        self.iterations = 0
        self._velocities = None

    def get_config(self):
        return {"learning_rate": self.learning_rate, "momentum": self.momentum}

    @classmethod
    def from_config(cls, config):
        return cls(**config)

    def apply_gradients(self, gradients, weights):
        """Update ``weights`` (a list of arrays) in place from ``gradients``."""
        if self._velocities is None:
            self._velocities = [np.zeros_like(w) for w in weights]
        for velocity, gradient, weight in zip(self._velocities, gradients, weights):
            velocity *= self.momentum
            velocity -= self.learning_rate * gradient
            weight += velocity
        self.iterations += 1


def mean_squared_error(y_true, y_pred):
    """Mean of the squared differences."""
    return float(np.mean((np.asarray(y_true) - np.asarray(y_pred)) ** 2))


# Names of the one loss `Model.fit` minimises.
_SQUARED_ERROR_NAMES = ("mse", "mean_squared_error")


class Model:
    """A dense linear layer ``X @ kernel + bias`` with Keras's model calls.

    Parameters
    ----------
    input_dim : int
        Number of input columns.
    units : int
        Number of outputs.
    seed : int or None
        Seed of the initial kernel.
    """

    def __init__(self, input_dim, units=1, seed=None):
        self.input_dim = input_dim
        self.units = units
        self.seed = seed
        rng = np.random.default_rng(seed)
        self._kernel = rng.normal(scale=0.1, size=(input_dim, units))
        self._bias = np.zeros(units)
        self.optimizer = None
        self.loss = None

    def get_config(self):
        return {"input_dim": self.input_dim, "units": self.units, "seed": self.seed}

    @classmethod
    def from_config(cls, config):
        return cls(**config)

    def get_weights(self):
        return [self._kernel.copy(), self._bias.copy()]

    def set_weights(self, weights):
        kernel, bias = (np.array(w, dtype=float) for w in weights)
        if kernel.shape != self._kernel.shape or bias.shape != self._bias.shape:
            raise ValueError(
                "weights must have shapes {} and {}, got {} and {}".format(
                    self._kernel.shape, self._bias.shape, kernel.shape, bias.shape
                )
            )
        self._kernel, self._bias = kernel, bias

    def compile(self, optimizer="sgd", loss=None):
        if isinstance(optimizer, str):
            if optimizer.lower() != "sgd":
                raise ValueError("optimizer must be 'sgd' or an optimizer object, got {!r}".format(optimizer))
            optimizer = SGD()
        if not (loss is None or loss is mean_squared_error or loss in _SQUARED_ERROR_NAMES):
            raise ValueError("loss: this small model trains on the mean squared error only; give one of "
                             "{}, mean_squared_error or None, got {!r}".format(
                                 ", ".join(map(repr, _SQUARED_ERROR_NAMES)), loss))
        self.optimizer = optimizer
        self.loss = loss

    def predict(self, X):
        return self._inputs(X) @ self._kernel + self._bias

    def fit(self, X, y, epochs=1):
        """Run ``epochs`` full-batch gradient steps on the squared error."""
        if self.optimizer is None:
            raise RuntimeError("compile the model before fit")
        X = self._inputs(X)
        y = np.asarray(y, dtype=float)
        if len(X) == 0 or y.size != len(X) * self.units:
            raise ValueError("y must hold {} value(s) for each of the {} rows of X, got shape {}".format(
                self.units, len(X), y.shape))
        y = y.reshape(len(X), self.units)
        if not (np.isfinite(X).all() and np.isfinite(y).all()):
            raise ValueError("X and y must be finite to train on; NaN or infinity found")
        with np.errstate(over="ignore", invalid="ignore"):  # divergence is reported below
            for _ in range(epochs):
                residual = self.predict(X) - y
                gradients = [2.0 * X.T @ residual / len(X), 2.0 * residual.mean(axis=0)]
                self.optimizer.apply_gradients(gradients, [self._kernel, self._bias])
        if not (np.isfinite(self._kernel).all() and np.isfinite(self._bias).all()):
            raise ValueError("training diverged: the weights are no longer finite; "
                             "scale X and y or lower the optimizer's learning_rate")
        return self

    def _inputs(self, X):
        X = np.asarray(X, dtype=float)
        if X.ndim != 2 or X.shape[1] != self.input_dim:
            raise ValueError("X must be 2-D with {} column(s), got shape {}".format(self.input_dim, X.shape))
        return X

    def save(self, filepath):
        """Write the model to an HDF5 file at ``filepath``, which `models.load_model` reads.

        The file holds the configuration, the weights and, when the model is
        compiled, the optimizer's configuration and the loss (by name).
        """
        import h5py

        with h5py.File(filepath, "w") as handle:
            handle.attrs["model_config"] = json.dumps(self.get_config())
            handle.create_dataset("kernel", data=self._kernel)
            handle.create_dataset("bias", data=self._bias)
            if self.optimizer is not None:
                loss = self.loss if self.loss is None or isinstance(self.loss, str) else self.loss.__name__
                handle.attrs["training_config"] = json.dumps(
                    {"optimizer_config": self.optimizer.get_config(), "loss": loss}
                )
