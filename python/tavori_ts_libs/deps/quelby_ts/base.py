"""Role bases of the block package: estimators, predictors and transformers.

Each is a framework module (`ModuleBase`) that names the operations of its
role; a block class implements them, usually through the mixins of
``blocks.sklearn_mixins``.
"""
from tavori_ts_libs.deps.quelby_core.module import ModuleBase

__all__ = ["EstimatorBase", "PredictorBase", "TransformerBase"]


class EstimatorBase(ModuleBase):
    """A block that learns from data: ``train`` builds and fits a new block,
    ``fit`` fits this one."""

    @classmethod
    def train(cls, *args, **kwargs):
        """Build a block and fit it; returns the fitted block."""
        raise NotImplementedError(f"{cls.__name__} does not implement `train`")

    def fit(self, *args, **kwargs):
        """Fit the block; returns the block."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `fit`")


class PredictorBase(ModuleBase):
    """A block that predicts: ``run`` is its ``predict``."""

    def run(self, *args, **kwargs):
        """Run the block on one input."""
        return self.predict(*args, **kwargs)

    def predict(self, *args, **kwargs):
        """Predict for the input."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `predict`")


class TransformerBase(ModuleBase):
    """A block that transforms: ``run`` is its ``transform``."""

    def run(self, *args, **kwargs):
        """Run the block on one input."""
        return self.transform(*args, **kwargs)

    def transform(self, *args, **kwargs):
        """Transform the input."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `transform`")
