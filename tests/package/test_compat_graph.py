"""The graph recorder and layers used when TensorFlow and tflearn are not installed: gradients and training."""
import numpy as np
import pytest

from tavori_ts_libs._compat import tf_v1 as tf
from tavori_ts_libs._compat import tflearn


def _numeric_gradient(loss, variable, feed, eps=1e-4):
    base = variable.op.value.astype(np.float64)
    grad = np.zeros_like(base)
    for index in np.ndindex(base.shape):
        values = []
        for sign in (1, -1):
            shifted = base.copy()
            shifted[index] += sign * eps
            variable.op.value = shifted
            values.append(float(tf.Session(loss.graph).run(loss, feed)))
        grad[index] = (values[0] - values[1]) / (2 * eps)
    variable.op.value = base
    return grad


@pytest.mark.parametrize("activation", ["tanh", "relu", "sigmoid", "linear"])
@pytest.mark.parametrize("kind", ["cross_entropy", "square"])
def test_gradients_match_finite_differences(activation, kind):
    rng = np.random.default_rng(0)
    graph = tf.Graph()
    with graph.as_default():
        a = tf.placeholder(tf.float64, shape=[None, 2], name="a")
        b = tf.placeholder(tf.float64, shape=[None, 3], name="b")
        x = tf.concat([a, b], axis=-1)
        hidden = tflearn.fully_connected(x, 4, activation=activation, regularizer="L2")
        out = tflearn.fully_connected(hidden, 5)
        if kind == "cross_entropy":
            loss = tf.reduce_mean(tf.nn.softmax_cross_entropy_with_logits_v2(labels=x / 2.0, logits=out))
        else:
            loss = tf.reduce_sum(tf.square(2.0 - (out * x) + (-out) / 3.0)) * 0.1
    feed = {a: rng.normal(size=(6, 2)), b: rng.normal(size=(6, 3))}
    variables = graph.get_collection(tf.GraphKeys.TRAINABLE_VARIABLES)
    for v in variables:  # float64 weights, so that the finite differences are exact enough
        v.op.value = rng.normal(size=np.shape(v.op.value))
    value, grads = tf._gradients([loss], variables, feed)
    assert value == pytest.approx(float(tf.Session(graph).run(loss, feed)))
    for variable, grad in zip(variables, grads):
        np.testing.assert_allclose(grad, _numeric_gradient(loss, variable, feed), rtol=1e-4, atol=1e-6)


def _regression_net(optimizer):
    graph = tf.Graph()
    with graph.as_default():
        x = tf.placeholder(tf.float32, shape=[None, 3], name="x")
        tf.add_to_collection(tf.GraphKeys.INPUTS, x)
        net = tflearn.dropout(x, 0.9)
        net = tflearn.fully_connected(net, 8, activation="tanh", regularizer="L2")
        net = tflearn.fully_connected(net, 1)
        net = tflearn.regression(net, optimizer=optimizer, learning_rate=0.05,
                                 loss=lambda p, t: tf.reduce_mean(tf.square(p - t)))
    return tflearn.DNN(net)


@pytest.mark.parametrize("optimizer", ["adam", "sgd", "rmsprop", "momentum", "adagrad"])
def test_dnn_fit_reduces_the_loss(optimizer):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120, 3))
    y = (X @ [0.5, -1.0, 0.3]).reshape(-1, 1)
    model = _regression_net(optimizer)
    before = np.mean((model.predict(X) - y) ** 2)
    model.fit(X, y, n_epoch=40, batch_size=16)
    assert np.mean((model.predict(X) - y) ** 2) < 0.2 * before


@pytest.mark.parametrize("args, match", [
    (lambda X, y: (X[:, :2], y), r"shape \(10, 2\) for tensor x:0, which has shape \[None, 3\]"),
    (lambda X, y: (X, y[:-1]), "every array needs 10 rows"),
    (lambda X, y: (np.where(X > 1, np.nan, X), y), "NaN or infinite"),
    (lambda X, y: ([X, X], y), "expected a list of 1 arrays"),
])
def test_dnn_fit_refuses_inputs_that_do_not_fit(args, match):
    rng = np.random.default_rng(2)
    X, y = rng.normal(size=(10, 3)) * 2, np.ones((10, 1))
    with pytest.raises(ValueError, match=match):
        _regression_net("adam").fit(*args(X, y), n_epoch=1)


@pytest.mark.parametrize("settings", [{"n_epoch": -1}, {"batch_size": 0}, {"n_epoch": 1.5}])
def test_dnn_fit_refuses_bad_settings(settings):
    with pytest.raises(ValueError, match=next(iter(settings))):
        _regression_net("adam").fit(np.ones((4, 3)), np.ones((4, 1)), **settings)


def test_predict_refuses_inputs_of_another_shape():
    with pytest.raises(ValueError, match=r"feed_dict: cannot feed a value of shape \(4,\) for tensor x:0"):
        _regression_net("sgd").predict(np.ones(4))
