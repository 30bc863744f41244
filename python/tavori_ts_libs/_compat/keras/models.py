"""`clone_model` of the Keras stand-in: a new model of the same configuration, freshly initialised."""


def clone_model(model):
    """Return a new, uncompiled model built from ``model``'s configuration."""
    config = dict(model.get_config())
    config["seed"] = None
    return type(model).from_config(config)
