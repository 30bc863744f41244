"""Workflows over a scikit-learn-style estimator: the block mixins' construction,
parameters, fitting and saved form, as a framework workflow."""
from tavori_ts_libs.deps.quelby_core.workflows.base import WorkflowBase, WorkflowSaver
from tavori_ts_libs.deps.quelby_ts.blocks.sklearn_mixins import SKLearnEstimatorMixin

__all__ = ["SKLearnWorkflowMixin"]


class SKLearnWorkflowMixin(SKLearnEstimatorMixin, WorkflowBase):
    """A workflow wrapping ``_WRAPPED_CLASS``; saves and loads like a block, its
    ``config.yml`` carrying the workflow's identity ("name", "version",
    "workflow_class", "workflow_id") as every saved workflow's does."""

    def _saver(self, model_path):
        return WorkflowSaver(self, model_path=model_path, module_id=self.MODULE_ID)
