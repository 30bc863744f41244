"""Small stand-in for tflearn's layers on the graph recorder of `tf_v1`.

Used only when TensorFlow and tflearn are not installed.  `dropout` and
`fully_connected` record their layers (weights, activation, regularisation
loss), `regression` records the trainer (target placeholder, loss, optimiser)
and `DNN` wraps the network; `DNN.predict` evaluates the recorded graph with
NumPy, while training needs the real libraries.  Reachable only as
`tavori_ts_libs._compat.tflearn`, never as `tflearn`.
"""
import numpy as np

from tavori_ts_libs._compat import tf_v1 as tf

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


class DNN:
    """Model around a network built by `regression`; evaluates but does not train."""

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

    def fit(self, *args, **kwargs):
        raise RuntimeError("Training needs TensorFlow and tflearn, which are not installed; "
                           "this stand-in only builds and evaluates graphs.")
