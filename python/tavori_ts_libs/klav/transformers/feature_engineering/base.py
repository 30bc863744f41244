"""Bases of the toolkit's data transformers.

`DataTransformer` gives its subclasses the scikit-learn estimator conventions
(`get_params` and `set_params` over the constructor arguments, `fit_transform`,
pickling through `__getstate__` / `__setstate__`); `TargetTransformer` marks a
transformer that changes the targets and maps predictions back with
`inverse_transform`.
"""
from sklearn.base import BaseEstimator

__all__ = ["DataTransformer", "TargetTransformer"]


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
