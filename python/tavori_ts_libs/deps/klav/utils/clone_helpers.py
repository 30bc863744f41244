"""Deep copies of estimators that rebuild Keras models instead of copying them."""

import copy

from tavori_ts_libs.deps.klav.utils.estimator_utils import check_model_type_is_dl

def _clone_model_function():
    try:
        from tensorflow.keras.models import clone_model
    except ImportError:
        from tavori_ts_libs._compat.keras.models import clone_model
    return clone_model


def _keras_wrapper_classes():
    try:
        from scikeras.wrappers import KerasClassifier, KerasRegressor
    except ImportError:
        from tavori_ts_libs._compat.scikeras import KerasClassifier, KerasRegressor
    return KerasClassifier, KerasRegressor


def _fresh_optimizer(optimizer):
    """A new optimizer of the same configuration, sharing no state (steps, moments) with ``optimizer``."""
    if isinstance(optimizer, str) or optimizer is None:
        return optimizer
    if hasattr(optimizer, "get_config") and hasattr(type(optimizer), "from_config"):
        return type(optimizer).from_config(optimizer.get_config())
    return copy.deepcopy(optimizer)


def _rebuild_keras_model(model):
    """Clone ``model`` with its weights, compiled with a new optimizer of the same
    configuration and with the model's own loss (a loss keeps no training state)."""
    clone = _clone_model_function()(model)
    clone.set_weights(model.get_weights())
    clone.compile(_fresh_optimizer(model.optimizer), model.loss)
    return clone


def _is_fitted_keras_wrapper(obj):
    if "keras.wrappers" not in str(type(obj)) and not check_model_type_is_dl(obj):
        return False
    # a wrapper whose fitted model cannot be read, for whatever reason, is copied whole
    try:
        getattr(obj, "model_")
    except Exception:
        return False
    return True


def deeper_copy(option, model_type="regression"):
    """
    Utility for deep copying models or any other object which works with copy.deepcopy()
    """
    # model_type matters for fitted Keras wrappers only: "regression" rebuilds a
    # KerasRegressor, "classification" a KerasClassifier, any other value gives
    # the rebuilt Keras model itself
    if isinstance(option, tuple):
        taskname, obj = option[0], option[1]
    else:
        obj = option

    if "keras.engine" in str(type(obj)):
        copied = _rebuild_keras_model(obj)
    elif _is_fitted_keras_wrapper(obj):
        clone = _rebuild_keras_model(obj.model_)
        KerasClassifier, KerasRegressor = _keras_wrapper_classes()

        def wrap_model():
            return clone

        if model_type == "regression":
            copied = KerasRegressor(build_fn=wrap_model)
        elif model_type == "classification":
            copied = KerasClassifier(build_fn=wrap_model)
        else:
            copied = clone
    else:
        copied = copy.deepcopy(obj)

    if isinstance(option, tuple):
        return (taskname, copied)
    return copied
