"""
Tensorflow graph of a static autoencoder. Used only for baseline experiments.
"""
try:
    import tensorflow._api.v2.compat.v1 as tf
    import tflearn  # noqa: F401  (both real libraries, or both stand-ins)
except ImportError:
    from tavori_ts_libs._compat import tf_v1 as tf

    _tf_v1 = tf
    tf.disable_v2_behavior()
    tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)
    from tavori_ts_libs._compat import tflearn
    from tavori_ts_libs._compat.tflearn import *  # noqa: F401,F403
    from tavori_ts_libs._compat.tflearn import regression
else:
    _tf_v1 = tf
    tf.disable_v2_behavior()
    tf.compat.v1.logging.set_verbosity(tf.compat.v1.logging.ERROR)
    from tflearn.layers.core import *  # noqa: F401,F403
    from tflearn.layers.normalization import *  # noqa: F401,F403
    from tflearn.layers.estimator import regression
import numpy as np

# the wildcard imports may bind their own `tf`; keep the version-1 interface
tf = _tf_v1
del _tf_v1

DISCRETE_KEYWORD = "discrete"

tf.GraphKeys.BOTTLENECK = "bottleneck"


class static_autoencoder_oh(object):
    """Static autoencoder over one-hot encoded discrete input segments.

    Parameters
    ----------
    input_descr : list of (str, int)
        One (kind, cardinality) pair per segment; only the kind "discrete"
        can be built into a graph.
    """

    def __init__(self, input_descr):
        self.input_descr = input_descr
        self.inputs = None
        assert isinstance(input_descr, list) and len(input_descr) > 0

    def _mean_square_autoloss(self, preds, _):
        with tf.name_scope("MeanSquare"):
            return tf.reduce_mean(tf.square(preds - self.inputs))

    def _cross_entropy(self, preds, _):
        with tf.name_scope("CE"):
            labels = self.inputs / len(self.input_descr)
            per_row = tf.nn.softmax_cross_entropy_with_logits_v2(labels=labels, logits=preds)
            return tf.reduce_mean(per_row)

    @staticmethod
    def create_input_feed_list(input_descr, X):
        """Generate a list from X according to the raw input definition,
        consumable by the placeholders.

        Parameters
        ----------
        input_descr : list of tuples
            The input description: (kind, cardinality) per segment.
        X : numpy.ndarray
            The data tensor, one column of symbols per segment.

        Returns
        -------
        list
            One one-hot float64 array of shape (nsamples, cardinality) per segment.
        """
        out_lst = []
        fromdim = 0
        feadim = X.shape[-1]
        nsamples = X.shape[0]
        for kwd, cardinality in input_descr:
            if kwd == DISCRETE_KEYWORD:
                todim = fromdim + 1
                assert todim <= feadim
                x = X[:, fromdim:todim][:, 0].astype(np.int32)
                xmin, xmax = x.min(), x.max()
                if xmin < 0 or xmax >= cardinality:
                    raise RuntimeError(
                        "ERROR: interpreting input data segment (dims " + str(int(fromdim)) + ":"
                        + str(int(todim)) + ") as discrete symbol seq.(range=" + str(int(xmin))
                        + ":" + str(int(xmax)) + ", but vocab is [0," + str(int(cardinality - 1))
                        + "])")
                xoh = np.zeros((nsamples, cardinality), dtype=np.float64)
                xoh[np.arange(nsamples), x] = 1
            else:
                raise RuntimeError("ERROR: unsupported keyword in inp_def (%s)" % (kwd,))
            out_lst.append(xoh)
            fromdim = todim
        return out_lst

    def get_model_graph(self, nhidden, activation="tanh", dropoutp=None, learning_rate=0.001,
                        tensorboard_verbose=0, tensorboard_dir="/tmp/tensorboard_log",
                        checkpoint_path=None, max_checkpoints=0, which_loss="CE"):
        """Build the autoencoder in a new graph and return (model, graph).

        Parameters
        ----------
        nhidden : sequence of int
            Hidden-layer widths from the input to the output side; the
            narrowest (the first of equals) is the bottleneck, published in
            the graph collection "bottleneck".
        activation : str
            Activation of every hidden layer.
        dropoutp : float or None
            Drop probability of the one dropout layer after the input; None
            builds none.
        learning_rate : float
            Learning rate of the Adam optimiser.
        tensorboard_verbose, tensorboard_dir, checkpoint_path, max_checkpoints
            Passed to tflearn's `DNN` unchanged.
        which_loss : {"CE", "mean_square"}
            Cross-entropy over the concatenated output, or mean squared error.

        Raises
        ------
        ValueError
            Unknown ``which_loss``.
        RuntimeError
            A segment whose kind is not "discrete".
        """
        graph = tf.Graph()
        with graph.as_default():
            segment = 0
            placeholders = []
            if which_loss == "CE":
                loss = self._cross_entropy
            elif which_loss == "mean_square":
                loss = self._mean_square_autoloss
            else:
                raise ValueError("ERROR: unknown loss requested (%s)" % (which_loss,))
            for kind, cardinality in self.input_descr:
                if kind == DISCRETE_KEYWORD:
                    ph = tf.placeholder(tf.float32, shape=[None, cardinality],
                                        name="seg%d_inputoh" % segment)
                    tf.add_to_collection(tf.GraphKeys.INPUTS, ph)
                    placeholders.append(ph)
                else:
                    raise RuntimeError("This implementation does not allow vector input.")
                segment += 1
            self.inputs = tf.concat(placeholders, axis=-1)
            bottleneck = np.argmin(nhidden)
            net = self.inputs
            if dropoutp is not None:
                net = tflearn.dropout(net, 1 - dropoutp)
            for layer, width in enumerate(nhidden):
                net = tflearn.fully_connected(net, width, activation=activation,
                                              regularizer="L2", weight_decay=0.001)
                if layer == bottleneck:
                    tf.add_to_collection(tf.GraphKeys.BOTTLENECK, net)
            width_out = self.inputs.shape[-1].value
            net = tflearn.fully_connected(net, width_out, activation="linear")
            net = regression(net, loss=loss, optimizer="adam", learning_rate=learning_rate)
            model = tflearn.DNN(net, tensorboard_verbose=tensorboard_verbose,
                                tensorboard_dir=tensorboard_dir, checkpoint_path=checkpoint_path,
                                max_checkpoints=max_checkpoints)
        return model, graph
