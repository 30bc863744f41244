"""Catalogue of the resources available for download.

``ResourceCatalog(entries, library_version, artifact_path)`` is a read-only
mapping from resource name to the download address of its zip archive (see
``config.catalog.base``); the module keeper asks it for ``get_resources``.
"""
from . import base

__all__ = ["ResourceCatalog"]


class ResourceCatalog(base.BaseCatalog):
    """Catalog of resources available for download."""

    def get_resources(self, username=None, password=None):
        """List the store's resources (the ".zip" files below ``<artifact_path>/resources``).

        Parameters
        ----------
        username, password : str, optional
            Store credentials; None takes them from ``ARTIFACTORY_USERNAME``
            and ``ARTIFACTORY_API_KEY``.

        Returns
        -------
        ResourceCatalog
            Name -> download address.
        """
        return base._listed(ResourceCatalog, self, "resources", username, password)
