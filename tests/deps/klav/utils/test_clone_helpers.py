"""Deep copies, name/object pairs and the rebuilt copies of Keras models and wrappers."""
from collections import namedtuple

import numpy as np
import pytest
from sklearn.linear_model import Ridge

from tavori_ts_libs._compat.keras.engine import SGD, Model, mean_squared_error
from tavori_ts_libs._compat.scikeras import KerasClassifier, KerasRegressor
from tavori_ts_libs.deps.klav.utils.clone_helpers import deeper_copy

Pair = namedtuple("Pair", "name obj")


def test_nested_list_is_deep_copied():
    source = [[1, 2], [3, [4]]]
    copied = deeper_copy(source)
    assert copied == source and copied[0] is not source[0] and copied[1][1] is not source[1][1]


@pytest.mark.parametrize(
    "option",
    [("task", [1, [2]]), ("task", [1, [2]], "ignored"), Pair("task", [1, [2]])],
)
def test_tuple_is_split_into_name_and_object(option):
    copied = deeper_copy(option)
    assert type(copied) is tuple and len(copied) == 2
    assert copied[0] is option[0]
    assert copied[1] == option[1] and copied[1] is not option[1] and copied[1][1] is not option[1][1]


def test_other_containers_are_copied_whole():
    as_list = ["task", [1]]
    assert deeper_copy(as_list) == as_list and deeper_copy(as_list)[1] is not as_list[1]
    inner = ("task", ("inner", [1]))
    copied = deeper_copy(inner)
    assert copied == inner and copied[1][1] is not inner[1][1]


@pytest.mark.parametrize("option", [(), ("only",)])
def test_short_tuple_raises_index_error(option):
    with pytest.raises(IndexError):
        deeper_copy(option)


@pytest.mark.parametrize("model_type", ["Regression", "", "clustering", None])
def test_model_type_is_not_read_for_plain_objects(model_type):
    source = Ridge(alpha=3.0)
    copied = deeper_copy(("task", source), model_type=model_type)[1]
    assert type(copied) is Ridge and copied is not source and copied.alpha == 3.0


@pytest.fixture
def trained_model():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(30, 3))
    y = X @ np.array([1.0, -1.0, 2.0])
    model = Model(input_dim=3, seed=1)
    model.compile(SGD(learning_rate=0.05, momentum=0.9), mean_squared_error)
    model.fit(X, y, epochs=5)
    return model, X, y


@pytest.mark.parametrize("model_type", ["regression", "classification"])
def test_keras_model_is_rebuilt_with_its_own_optimizer(trained_model, model_type):
    model, X, y = trained_model
    assert "keras.engine" in str(type(model))
    copied = deeper_copy(model, model_type=model_type)
    assert type(copied) is Model and copied is not model
    for ours, theirs in zip(copied.get_weights(), model.get_weights()):
        np.testing.assert_array_equal(ours, theirs)
    np.testing.assert_array_equal(copied.predict(X), model.predict(X))
    assert copied.optimizer is not model.optimizer
    assert copied.optimizer.get_config() == model.optimizer.get_config()
    assert copied.loss is model.loss

    # Training the copy leaves the source's optimizer state and weights alone.
    weights_before = model.get_weights()
    iterations_before = model.optimizer.iterations
    copied.fit(X, y, epochs=3)
    assert model.optimizer.iterations == iterations_before
    for now, before in zip(model.get_weights(), weights_before):
        np.testing.assert_array_equal(now, before)


@pytest.mark.parametrize("model_type, wrapper", [("regression", KerasRegressor), ("classification", KerasClassifier)])
def test_fitted_wrapper_is_rebuilt(trained_model, model_type, wrapper):
    model, X, _ = trained_model
    fitted = KerasRegressor()
    fitted.model_ = model
    name, copied = deeper_copy(("task", fitted), model_type=model_type)
    assert name == "task" and type(copied) is wrapper
    inner = copied.build_fn()
    assert inner is copied.build_fn() and inner is not model
    np.testing.assert_array_equal(inner.predict(X), model.predict(X))
    assert inner.optimizer is not model.optimizer


@pytest.mark.parametrize("model_type", ["Regression", "clustering", None])
def test_fitted_wrapper_with_another_model_type_gives_the_rebuilt_model(trained_model, model_type):
    model, X, _ = trained_model
    fitted = KerasRegressor()
    fitted.model_ = model
    copied = deeper_copy(fitted, model_type=model_type)
    assert type(copied) is Model and copied is not model
    np.testing.assert_array_equal(copied.predict(X), model.predict(X))


def test_unfitted_wrapper_is_deep_copied():
    unfitted = KerasRegressor(model="spec")
    copied = deeper_copy(unfitted)
    assert type(copied) is KerasRegressor and copied is not unfitted
    assert copied.model == "spec" and not hasattr(copied, "build_fn")


class _BrokenWrapper(KerasRegressor):
    @property
    def model_(self):
        raise RuntimeError("model store unreachable")


def test_a_failed_read_of_the_model_of_any_kind_leaves_the_wrapper_to_the_deep_copy():
    wrapper = _BrokenWrapper(model="spec")
    copied = deeper_copy(wrapper)
    assert type(copied) is _BrokenWrapper and copied is not wrapper and copied.model == "spec"


class _Loss:
    """A loss with a configuration, as Keras's loss classes have one."""

    def get_config(self):
        return {}

    @classmethod
    def from_config(cls, config):
        return cls()


class _RecordingModel:
    """A model the copy takes for a Keras model: it records how its clone is compiled."""

    def __init__(self, optimizer=None, loss=None):
        self.optimizer, self.loss, self.compiled = optimizer, loss, []

    def get_weights(self):
        return [np.ones(2)]

    def set_weights(self, weights):
        self.weights = weights

    def compile(self, optimizer, loss):
        self.compiled.append((optimizer, loss))


_RecordingModel.__module__ = "recording.keras.engine.training"


@pytest.mark.parametrize("optimizer, loss", [(None, None), (None, _Loss()), (SGD(learning_rate=0.1), _Loss())],
                         ids=["uncompiled", "loss object", "optimizer and loss object"])
def test_clone_is_compiled_with_the_source_loss_and_a_fresh_optimizer(monkeypatch, optimizer, loss):
    from tavori_ts_libs.deps.klav.utils import clone_helpers
    monkeypatch.setattr(clone_helpers, "_clone_model_function", lambda: lambda model: _RecordingModel())
    copied = deeper_copy(_RecordingModel(optimizer, loss))
    [(new_optimizer, new_loss)] = copied.compiled
    assert new_loss is loss
    if optimizer is None:
        assert new_optimizer is None
    else:
        assert new_optimizer is not optimizer and new_optimizer.get_config() == optimizer.get_config()
