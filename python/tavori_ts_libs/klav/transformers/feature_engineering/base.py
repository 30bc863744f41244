"""Bases of the toolkit's data transformers.

`DataTransformer` gives its subclasses the scikit-learn estimator conventions
(`get_params` and `set_params` over the constructor arguments, `fit_transform`,
pickling through `__getstate__` / `__setstate__`); `TargetTransformer` marks a
transformer that changes the targets and maps predictions back with
`inverse_transform`.
"""
from sklearn.base import BaseEstimator

__all__ = ["DataTransformer", "TargetTransformer"]


def _defining_class(kind, name):
    """The first class of ``kind``'s method resolution order that defines ``name``."""
    return next((c for c in kind.__mro__ if name in vars(c)), None)


class DataTransformer(BaseEstimator):
    """Base of the toolkit's data transformers.

    Subclasses store their constructor arguments under their own names, so
    `get_params`, `set_params`, `clone` and the printed form work as for any
    scikit-learn estimator.
    """

    def fit(self, X, y=None):
        """Learn nothing; return the transformer."""
        return self

    def transform(self, X, y=None):
        """Return ``X`` unchanged; subclasses replace this."""
        return X

    def fit_transform(self, X, y=None, **fit_params):
        """Fit on ``X`` and ``y``, then transform ``X``.

        Returns whatever the subclass's ``transform`` returns (for the lag-window
        transformers, a tuple of arrays).
        """
        return self.fit(X, y, **fit_params).transform(X)

    def __setstate__(self, state):
        """Restore the attributes of a pickled transformer."""
        super().__setstate__(state)


class TargetTransformer:
    """Mark of a transformer that changes the targets it produces.

    Such a transformer offers ``inverse_transform``, which maps predictions made
    on its targets back to values of the series.
    """

    def inverse_transform(self, y):
        """Map predictions back to series values; subclasses implement this."""
        raise NotImplementedError(
            f"{type(self).__name__} does not implement inverse_transform"
        )

    # The stateless pair: a transformer whose inverse needs per-row values of
    # its latest transform (means, last window values) also keeps them on the
    # object for ``inverse_transform``; callers that share one fitted object
    # between threads use this pair instead and carry the state themselves.
    def _transform_with_state(self, X, y=None):
        """``(transform(X, y), state)`` where ``state`` is what
        `_inverse_with_state` needs for those rows; None here, for transformers
        whose inverse needs nothing from the transform."""
        return self.transform(X, y), None

    def _inverse_with_state(self, y, state):
        """``inverse_transform`` of predictions for rows whose ``state`` came
        from `_transform_with_state`."""
        return self.inverse_transform(y)


def _uses_stateless_pair(transformer):
    """True when ``transformer``'s stateless pair stands for its own ``transform``
    and ``inverse_transform``: each is defined by the class that defines its
    stateless counterpart, and neither is replaced on the object.

    A subclass that redefines ``transform`` or ``inverse_transform`` (or a
    user's target transformer, whose pair is the generic one of
    `TargetTransformer`) is called through those methods instead.
    """
    if not isinstance(transformer, TargetTransformer):
        return False
    own = vars(transformer) if hasattr(transformer, "__dict__") else {}
    if "transform" in own or "inverse_transform" in own:
        return False
    kind = type(transformer)
    return all(
        _defining_class(kind, public) is _defining_class(kind, stateless)
        and _defining_class(kind, stateless) is not TargetTransformer
        for public, stateless in (("transform", "_transform_with_state"),
                                  ("inverse_transform", "_inverse_with_state"))
    )


def _inverse_of(transformer, y, state):
    """Series values of predictions ``y``: through the stateless inverse when the
    per-row ``state`` of `_transform_with_state` is at hand, else through the
    transformer's ``inverse_transform``."""
    if state is None:
        return transformer.inverse_transform(y)
    return transformer._inverse_with_state(y, state)
