"""Graph of the static one-hot autoencoder and the feed of its inputs."""
import numpy as np
import pytest

from tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline import (
    fixed_autoencoder_graph as fag,
)

tf = fag.tf
recorder_only = pytest.mark.skipif(
    not tf.__name__.startswith("tavori_ts_libs."), reason="inspects the local graph recorder")

DESCR = [("discrete", 3), ("discrete", 5)]


def test_module_setup():
    assert fag.DISCRETE_KEYWORD == "discrete"
    assert tf.GraphKeys.BOTTLENECK == "bottleneck"
    assert fag.__doc__ == "\nTensorflow graph of a static autoencoder. Used only for baseline experiments.\n"


def test_stand_ins_are_not_importable_under_real_names():
    import importlib.util
    if tf.__name__.startswith("tavori_ts_libs."):
        assert importlib.util.find_spec("tensorflow") is None
        assert importlib.util.find_spec("tflearn") is None


@pytest.mark.parametrize("descr", [tuple(DESCR), []])
def test_constructor_wants_a_non_empty_list(descr):
    with pytest.raises(AssertionError):
        fag.static_autoencoder_oh(descr)


def test_placeholders_inputs_and_output_width():
    ae = fag.static_autoencoder_oh(DESCR)
    assert ae.inputs is None and ae.input_descr is DESCR
    model, graph = ae.get_model_graph([16, 4, 16])
    inputs = graph.get_collection(tf.GraphKeys.INPUTS)
    assert [t.name for t in inputs] == ["seg0_inputoh:0", "seg1_inputoh:0"]
    assert [t.shape.as_list() for t in inputs] == [[None, 3], [None, 5]]
    assert all(t.dtype == tf.float32 for t in inputs)
    assert ae.inputs.graph is graph and ae.inputs.shape.as_list() == [None, 8]
    assert model.net.shape.as_list() == [None, 8]


@pytest.mark.parametrize("nhidden, position", [
    ([16, 4, 16], 1), ([8, 4, 4, 8], 1), ([5], 0), ([6, 7, 3], 2)])
def test_bottleneck_is_the_first_narrowest_layer(nhidden, position):
    _, graph = fag.static_autoencoder_oh(DESCR).get_model_graph(nhidden)
    (code,) = graph.get_collection("bottleneck")
    assert code.shape.as_list() == [None, nhidden[position]]
    layer = "FullyConnected" + ("_%d" % position if position else "")
    assert code.name.startswith(layer + "/")


@recorder_only
@pytest.mark.parametrize("dropoutp, keep", [(0.2, 0.8), (0, 1), (None, None)])
def test_one_dropout_layer_after_the_input(dropoutp, keep):
    ae = fag.static_autoencoder_oh(DESCR)
    _, graph = ae.get_model_graph([4], dropoutp=dropoutp)
    drops = [op for op in graph.get_operations() if op.type == "Dropout"]
    if keep is None:
        assert drops == []
    else:
        (drop,) = drops
        assert drop.attrs["keep_prob"] == pytest.approx(keep)
        assert drop.inputs == [ae.inputs]


@recorder_only
def test_layers_and_trainer_settings():
    _, graph = fag.static_autoencoder_oh(DESCR).get_model_graph(
        [6, 2], activation="relu", learning_rate=0.01)
    layers = [op.attrs for op in graph.get_operations() if "layer" in op.attrs]
    assert [(a["n_units"], a["activation"], a["regularizer"], a["weight_decay"]) for a in layers] == [
        (6, "relu", "L2", 0.001), (2, "relu", "L2", 0.001), (8, "linear", None, None)]
    assert len(graph.get_collection(tf.GraphKeys.REGULARIZATION_LOSSES)) == 2
    (train,) = graph.get_collection(tf.GraphKeys.TRAIN_OPS)
    assert (train.optimizer, train.learning_rate) == ("adam", 0.01)


@recorder_only
def test_dnn_settings_are_passed_on(tmp_path):
    model, _ = fag.static_autoencoder_oh(DESCR).get_model_graph(
        [4], tensorboard_verbose=2, tensorboard_dir=str(tmp_path), checkpoint_path="ck",
        max_checkpoints=3)
    assert (model.tensorboard_verbose, model.tensorboard_dir, model.checkpoint_path,
            model.max_checkpoints) == (2, str(tmp_path), "ck", 3)


def test_unknown_loss_and_vector_segment_keep_previous_inputs():
    ae = fag.static_autoencoder_oh([("discrete", 3), ("vector", 3)])
    with pytest.raises(ValueError, match=r"^ERROR: unknown loss requested \(ce\)$"):
        ae.get_model_graph([4], which_loss="ce")
    with pytest.raises(RuntimeError, match=r"^This implementation does not allow vector input\.$"):
        ae.get_model_graph([4])
    assert ae.inputs is None


def test_each_call_builds_a_new_graph():
    ae = fag.static_autoencoder_oh(DESCR)
    first = ae.get_model_graph([4])
    second = ae.get_model_graph([4])
    assert isinstance(first, tuple) and first[1] is not second[1]
    assert ae.inputs.graph is second[1]


def _softmax_ce(labels, logits):
    z = logits - logits.max(axis=1, keepdims=True)
    return np.mean(-(labels * (z - np.log(np.exp(z).sum(axis=1, keepdims=True)))).sum(axis=1))


def test_losses_against_numpy():
    ae = fag.static_autoencoder_oh([("discrete", 3), ("discrete", 2)])
    _, graph = ae.get_model_graph([4])
    ph = graph.get_collection(tf.GraphKeys.INPUTS)
    feed = ae.create_input_feed_list(ae.input_descr, np.array([[1, 0], [2, 1]]))
    x = np.hstack(feed)
    logits = np.array([[0.3, -1.0, 2.0, 0.5, 0.0], [1.0, 1.0, -2.0, 0.2, 0.7]])
    with graph.as_default():
        preds = tf.placeholder(tf.float32, shape=[None, 5], name="preds")
        ce = ae._cross_entropy(preds, None)
        ms = ae._mean_square_autoloss(preds, None)
    values = dict(zip(ph, feed))
    values[preds] = logits
    got_ce, got_ms = tf.Session(graph=graph).run([ce, ms], feed_dict=values)
    # labels of row (1, 0): each segment's symbol weighted 1/2
    assert np.allclose(x[0] / 2, [0, 0.5, 0, 0.5, 0])
    np.testing.assert_allclose(got_ce, _softmax_ce(x / 2, logits), rtol=1e-5)
    np.testing.assert_allclose(got_ms, np.mean((logits - x) ** 2), rtol=1e-5)


@recorder_only
def test_feed_list_runs_through_the_model():
    ae = fag.static_autoencoder_oh(DESCR)
    model, _ = ae.get_model_graph([4], which_loss="mean_square")
    out = model.predict(ae.create_input_feed_list(DESCR, np.array([[0, 4], [2, 1], [1, 0]])))
    assert np.shape(out) == (3, 8)


@recorder_only
@pytest.mark.parametrize("which_loss", ["CE", "mean_square"])
def test_autoencoder_trains_on_its_feed_list(which_loss):
    rng = np.random.default_rng(1)
    first = rng.integers(0, 3, 150)
    X = np.c_[first, (2 * first + rng.integers(0, 2, 150)) % 5]
    ae = fag.static_autoencoder_oh(DESCR)
    model, _ = ae.get_model_graph([8, 3, 8], dropoutp=0.1, learning_rate=0.01, which_loss=which_loss)
    feed = ae.create_input_feed_list(DESCR, X)
    before = model.evaluate_loss(feed)
    model.fit(feed, None, n_epoch=20, batch_size=32)
    assert model.evaluate_loss(feed) < 0.7 * before


# --- create_input_feed_list ---

def test_feed_list_one_hot_rows():
    X = np.array([[0, 1, 9], [2, 0, 9]])
    for data in (X, X[:, :2]):
        out = fag.static_autoencoder_oh.create_input_feed_list(
            input_descr=[("discrete", 3), ("discrete", 2)], X=data)
        assert [a.dtype for a in out] == [np.float64, np.float64]
        np.testing.assert_array_equal(out[0], [[1, 0, 0], [0, 0, 1]])
        np.testing.assert_array_equal(out[1], [[0, 1], [1, 0]])


def test_feed_list_cuts_reals_towards_zero():
    out = fag.static_autoencoder_oh.create_input_feed_list(
        [("discrete", 2)], np.array([[1.7], [-0.5]]))
    np.testing.assert_array_equal(out[0], [[0, 1], [1, 0]])


@pytest.mark.parametrize("descr, X, message", [
    ([("discrete", 3)], [[0], [1], [2], [3]],
     "ERROR: interpreting input data segment (dims 0:1) as discrete symbol seq.(range=0:3, "
     "but vocab is [0,2])"),
    ([("discrete", 3), ("discrete", 2)], [[0, 1], [1, -1]],
     "ERROR: interpreting input data segment (dims 1:2) as discrete symbol seq.(range=-1:1, "
     "but vocab is [0,1])"),
    ([("discrete", 2)], [[-1.2]],
     "ERROR: interpreting input data segment (dims 0:1) as discrete symbol seq.(range=-1:-1, "
     "but vocab is [0,1])"),
    ([("discrete", 3), ("vector", 4)], [[0, 1]], "ERROR: unsupported keyword in inp_def (vector)"),
])
def test_feed_list_refusals(descr, X, message):
    with pytest.raises(RuntimeError) as err:
        fag.static_autoencoder_oh.create_input_feed_list(descr, np.array(X))
    assert str(err.value) == message


def test_feed_list_segment_beyond_last_column_and_empty_description():
    with pytest.raises(AssertionError):
        fag.static_autoencoder_oh.create_input_feed_list(DESCR, np.zeros((2, 1)))
    assert fag.static_autoencoder_oh([("discrete", 1)]).create_input_feed_list(
        [], np.zeros((2, 1))) == []
