"""The remote-store interface of the framework: list, upload and download files."""

__all__ = ["RemoteClient"]


class RemoteClient:
    """A store of files that can be listed, uploaded to and downloaded from.

    A subclass overrides the three operations; the base holds no state and
    needs no constructor call.
    """

    def list(self, directory):
        """Return the paths of the files in ``directory`` of the store."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `list`")

    def upload(self, source_file, destination_path):
        """Copy the local file ``source_file`` to ``destination_path`` in the store."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `upload`")

    def download(self, source_path, destination_path):
        """Copy ``source_path`` of the store to the local path ``destination_path``."""
        raise NotImplementedError(f"{type(self).__name__} does not implement `download`")
