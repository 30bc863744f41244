"""Small stand-in for tflearn's layers on the graph recorder of `tf_v1`.

Used only when TensorFlow and tflearn are not installed.  `dropout` and
`fully_connected` record their layers (weights, activation, regularisation
loss), `regression` records the trainer (target placeholder, loss, optimiser)
and `DNN` wraps the network; `DNN.predict` evaluates the recorded graph with
NumPy and `DNN.fit` trains its variables by mini-batch gradient descent on the
recorded loss plus the L2 weight decay.  Reachable only as
`tavori_ts_libs._compat.tflearn`, never as `tflearn`.
"""
import numpy as np

from tavori_ts_libs._compat import tf_v1 as tf
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["dropout", "fully_connected", "regression", "DNN"]

_ACTIVATIONS = {"linear": None, "tanh": "Tanh", "relu": "Relu", "sigmoid": "Sigmoid"}
_OPTIMIZERS = ("adam", "sgd", "rmsprop", "momentum", "adagrad")


def dropout(incoming, keep_prob, name="Dropout"):
    """Dropout layer; identity when the graph is evaluated (inference)."""
    with tf.name_scope(name):
        out = tf._make_op("Dropout", [incoming], incoming.shape.as_list(), incoming.dtype,
                          lambda a: a, name="dropout", attrs={"keep_prob": keep_prob})
    return out


def fully_connected(incoming, n_units, activation="linear", bias=True, regularizer=None,
                    weight_decay=0.001, name="FullyConnected"):
    """Dense layer ``activation(incoming @ W + b)`` with optional L2 weight decay."""
    if activation not in _ACTIVATIONS:
        raise ValueError("activation: unknown activation %r; allowed: %s"
                         % (activation, ", ".join(sorted(_ACTIVATIONS))))
    if regularizer not in (None, "L2"):
        raise ValueError("regularizer: unknown regularizer %r; allowed: None, 'L2'" % (regularizer,))
    n_inputs = incoming.shape.as_list()[-1]
    rng = np.random.default_rng(0)
    with tf.name_scope(name) as scope:
        W = tf.Variable(rng.normal(scale=0.02, size=(n_inputs, n_units)), name="W")
        out = tf.matmul(incoming, W)
        if bias:
            b = tf.Variable(np.zeros(n_units), name="b")
            out = tf._make_op("BiasAdd", [out, b], out.shape.as_list(), out.dtype, np.add,
                              name="BiasAdd")
        kind = _ACTIVATIONS[activation]
        if kind is not None:
            out = tf._activation(kind, out)
        if regularizer == "L2":
            loss = tf.reduce_sum(tf.square(W), name="L2Loss") * (weight_decay / 2.0)
            tf.add_to_collection(tf.GraphKeys.REGULARIZATION_LOSSES, loss)
    out.op.attrs.update(layer=scope[:-1], activation=activation, n_units=n_units,
                        regularizer=regularizer, weight_decay=weight_decay if regularizer else None)
    return out


class TrainOp:
    """What `regression` records: the loss tensor and the optimiser settings."""

    def __init__(self, loss, optimizer, learning_rate, targets, network):
        self.loss = loss
        self.optimizer = optimizer
        self.learning_rate = learning_rate
        self.targets = targets
        self.network = network


def regression(incoming, placeholder="default", optimizer="adam", loss="categorical_crossentropy",
               learning_rate=0.001, name=None):
    """Record the trainer of ``incoming``; ``loss`` is called as loss(predictions, targets)."""
    if optimizer not in _OPTIMIZERS:
        raise ValueError("optimizer: unknown optimizer %r; allowed: %s"
                         % (optimizer, ", ".join(_OPTIMIZERS)))
    if not callable(loss):
        raise ValueError("loss: this stand-in takes a loss function, not %r" % (loss,))
    if placeholder == "default":
        with tf.name_scope("TargetsData"):
            placeholder = tf.placeholder(incoming.dtype, shape=incoming.shape.as_list(), name="Y")
        tf.add_to_collection(tf.GraphKeys.TARGETS, placeholder)
    loss_tensor = loss(incoming, placeholder)
    tf.add_to_collection(tf.GraphKeys.TRAIN_OPS,
                         TrainOp(loss_tensor, optimizer, learning_rate, placeholder, incoming))
    return incoming


class _Optimizer:
    """One of tflearn's optimisers with its default settings, stepping weights in place."""

    def __init__(self, name, learning_rate):
        self.name = name
        self.learning_rate = learning_rate
        self.steps = 0
        self.slots = {}

    def apply(self, weights, gradients):
        self.steps += 1
        lr, t = self.learning_rate, self.steps
        for i, (w, g) in enumerate(zip(weights, gradients)):
            if self.name == "sgd":
                step = lr * g
            elif self.name == "momentum":
                v = self.slots[i] = 0.9 * self.slots.get(i, 0.0) + g
                step = lr * v
            elif self.name == "adagrad":
                acc = self.slots[i] = self.slots.get(i, 0.1) + g * g
                step = lr * g / np.sqrt(acc)
            elif self.name == "rmsprop":
                ms = self.slots[i] = 0.9 * self.slots.get(i, 0.0) + 0.1 * g * g
                step = lr * g / np.sqrt(ms + 1e-10)
            else:  # adam
                m, v = self.slots.get(i, (0.0, 0.0))
                m, v = 0.9 * m + 0.1 * g, 0.999 * v + 0.001 * g * g
                self.slots[i] = (m, v)
                step = lr * (m / (1 - 0.9 ** t)) / (np.sqrt(v / (1 - 0.999 ** t)) + 1e-8)
            w.op.value = (w.op.value - step).astype(w.op.value.dtype)


class DNN:
    """Model around a network built by `regression`: evaluates and trains it."""

    def __init__(self, network, tensorboard_verbose=0, tensorboard_dir="/tmp/tflearn_logs/",
                 checkpoint_path=None, max_checkpoints=None):
        self.net = network
        self.graph = network.graph
        self.tensorboard_verbose = tensorboard_verbose
        self.tensorboard_dir = tensorboard_dir
        self.checkpoint_path = checkpoint_path
        self.max_checkpoints = max_checkpoints
        self.inputs = self.graph.get_collection(tf.GraphKeys.INPUTS)
        self.train_ops = self.graph.get_collection(tf.GraphKeys.TRAIN_OPS)

    def _feed(self, X):
        arrays = X if isinstance(X, (list, tuple)) else [X]
        if len(arrays) != len(self.inputs):
            raise ValueError("X: expected a list of %d arrays, one per input placeholder, got %d"
                             % (len(self.inputs), len(arrays)))
        return dict(zip(self.inputs, arrays))

    def predict(self, X):
        """Outputs of the network for ``X`` (one array per input placeholder)."""
        return tf.Session(self.graph).run(self.net, self._feed(X))

    def evaluate_loss(self, X):
        """Value of the recorded loss with ``X`` fed as inputs (targets unused)."""
        feed = self._feed(X)
        for op in self.train_ops:
            feed.setdefault(op.targets, np.zeros((len(feed[self.inputs[0]]),)
                                                 + tuple(op.targets.shape.as_list()[1:])))
        return float(tf.Session(self.graph).run(self.train_ops[0].loss, feed))

    def fit(self, X_inputs, Y_targets, n_epoch=10, batch_size=None, shuffle=None, show_metric=False,
            run_id=None):
        """Train the trainable variables on the recorded loss plus the regularisation losses.

        Parameters
        ----------
        X_inputs : array or list of arrays
            One array per input placeholder, all with the same number of rows.
        Y_targets : array or None
            Targets of the recorded trainer; None feeds zeros (for losses that
            do not read them, such as an autoencoder's).
        n_epoch : int, default=10
            Passes over the data.
        batch_size : int or None, default=None
            Rows per gradient step; None means 64.
        shuffle : bool or None, default=None
            Visit the rows in a new random order each epoch; None means True.
        show_metric, run_id
            Accepted for tflearn's signature; nothing is shown.

        Raises
        ------
        ValueError
            For inputs that do not fit the placeholders, settings out of range,
            values that are not finite, or a loss that stops being finite.
        """
        if not self.train_ops:
            raise ValueError("the network has no trainer: build it with regression()")
        for name, value, low in (("n_epoch", n_epoch, 0), ("batch_size", 64 if batch_size is None else batch_size, 1)):
            if not is_whole_number(value) or value < low:
                raise ValueError("%s must be an integer of at least %d, got %r" % (name, low, value))
        feed = {key: np.asarray(value, dtype=np.float64) for key, value in self._feed(X_inputs).items()}
        op = self.train_ops[0]
        rows = len(next(iter(feed.values())))
        if Y_targets is None:
            Y_targets = np.zeros((rows,) + tuple(op.targets.shape.as_list()[1:]))
        feed[op.targets] = np.asarray(Y_targets, dtype=np.float64)
        tf._feeds(self.graph, feed)  # checks the shapes
        for tensor, value in feed.items():
            if len(value) != rows:
                raise ValueError("X_inputs/Y_targets: every array needs %d rows, got %d for %s"
                                 % (rows, len(value), tensor.name))
            if not np.isfinite(value).all():
                raise ValueError("X_inputs/Y_targets: %s holds NaN or infinite values" % tensor.name)
        losses = [op.loss] + self.graph.get_collection(tf.GraphKeys.REGULARIZATION_LOSSES)
        variables = self.graph.get_collection(tf.GraphKeys.TRAINABLE_VARIABLES)
        optimizer = _Optimizer(op.optimizer, op.learning_rate)
        rng = np.random.default_rng(0)
        size = 64 if batch_size is None else int(batch_size)
        for _ in range(int(n_epoch)):
            order = rng.permutation(rows) if shuffle is None or shuffle else np.arange(rows)
            for start in range(0, rows, size):
                batch = order[start:start + size]
                value, grads = tf._gradients(losses, variables, {k: v[batch] for k, v in feed.items()}, rng)
                if not np.isfinite(value) or not all(np.isfinite(g).all() for g in grads):
                    raise ValueError("training diverged: the loss is no longer finite; "
                                     "lower the learning rate")
                optimizer.apply(variables, grads)
