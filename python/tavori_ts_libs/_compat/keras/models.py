"""`clone_model` and `load_model` of the Keras stand-in."""

import json


def clone_model(model):
    """Return a new, uncompiled model built from ``model``'s configuration."""
    config = dict(model.get_config())
    config["seed"] = None
    return type(model).from_config(config)


def load_model(filepath):
    """Read a model that `engine.Model.save` wrote, compiled again when it was compiled."""
    import h5py

    from tavori_ts_libs._compat.keras import engine

    with h5py.File(filepath, "r") as handle:
        model = engine.Model.from_config(json.loads(handle.attrs["model_config"]))
        model.set_weights([handle["kernel"][()], handle["bias"][()]])
        training = handle.attrs.get("training_config")
    if training is not None:
        training = json.loads(training)
        loss = training["loss"]
        if loss == engine.mean_squared_error.__name__:
            loss = engine.mean_squared_error
        model.compile(engine.SGD.from_config(training["optimizer_config"]), loss)
    return model
