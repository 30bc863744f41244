"""Minimal local implementation of the operator-combinator library's operator base."""


class Operator:
    """Base of every operator: a named pipeline step that carries hyperparameters.

    Hyperparameters given to the constructor are kept in a mapping and can be
    read as attributes of the operator (``op.target_columns``).

    Parameters
    ----------
    name : str, optional
        Display name; the class name when not given.
    **hyperparams
        The operator's hyperparameter settings.
    """

    def __init__(self, name=None, **hyperparams):
        self._name = type(self).__name__ if name is None else name
        self._hyperparams = dict(hyperparams)

    def name(self):
        """Return the operator's display name."""
        return self._name

    def hyperparams(self):
        """Return a copy of the hyperparameter settings."""
        return dict(self._hyperparams)

    def __getattr__(self, attr):
        # Reached only when ordinary lookup fails; dunder lookups (pickle, copy)
        # must fail normally, also before _hyperparams exists.
        if not attr.startswith("__"):
            hyperparams = self.__dict__.get("_hyperparams", {})
            if attr in hyperparams:
                return hyperparams[attr]
        raise AttributeError(f"{type(self).__name__} has no attribute {attr!r}")

    def __repr__(self):
        settings = ", ".join(f"{k}={v!r}" for k, v in self._hyperparams.items())
        return f"{self._name}({settings})"
