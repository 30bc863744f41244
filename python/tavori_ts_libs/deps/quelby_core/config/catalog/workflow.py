"""Catalogue of the workflows available for download.

``WorkflowCatalog(entries, library_version, artifact_path)`` is a read-only
mapping from workflow name to the download address of its zip archive (see
``config.catalog.base``); the module keeper asks it for ``get_workflows``.
"""
from . import base

__all__ = ["WorkflowCatalog"]


class WorkflowCatalog(base.BaseCatalog):
    """Catalog of workflows available for download."""

    def get_workflows(self, username=None, password=None):
        """List the store's workflows (the ".zip" files below ``<artifact_path>/workflows``).

        Parameters
        ----------
        username, password : str, optional
            Store credentials; None takes them from ``ARTIFACTORY_USERNAME``
            and ``ARTIFACTORY_API_KEY``.

        Returns
        -------
        WorkflowCatalog
            Name -> download address.
        """
        return base._listed(WorkflowCatalog, self, "workflows", username, password)
