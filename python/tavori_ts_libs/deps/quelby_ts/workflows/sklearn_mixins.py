"""Workflows over a scikit-learn-style estimator: the block mixins' construction,
parameters, fitting and saved form, as a framework workflow."""
from tavori_ts_libs.deps.quelby_core.workflows.base import WorkflowBase
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import SKLearnEstimatorMixin

__all__ = ["SKLearnWorkflowMixin"]


class SKLearnWorkflowMixin(SKLearnEstimatorMixin, WorkflowBase):
    """A workflow wrapping ``_WRAPPED_CLASS``; saves and loads like a block."""
