"""Client code for sending requests to artifactory"""
import os
from typing import List
from urllib.parse import quote, urlsplit
import warnings

import requests
from requests.exceptions import HTTPError

from tavori_ts_libs.deps.quelby_core.beta.remotes.base import RemoteClient
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import copy_chunks, replacing_file

__all__ = ["ArtifactoryRemote"]


def _quoted(path):
    """``path`` made safe for a URL path: "/" stays, everything else special is %-escaped."""
    return quote(path, safe="/")


class ArtifactoryRemote(RemoteClient):
    """An implementation of a RemoteClient for Artifactory"""

    def __init__(self, artifactory_url, artifactory_repo, username, password, timeout=900):
        """Initialize an Artifactory remote

        Args:
            artifactory_url (str): Base artifactory URL
            artifactory_repo (str): Specific artifactory repo
            username (str): Username (ARTIFACTORY_USERNAME) used for authentication
            password (str): Password (ARTIFACTORY_API_KEY) used for authentication
            timeout (float or tuple): Seconds to wait for the connection and
                for each read of every request, as requests takes it
                (default 900)

        Raises:
            ValueError: ``artifactory_url`` carries credentials itself, or
                ``timeout`` is None (every request has a time-out).

        A plain http ``artifactory_url`` gives a warning: basic
        authentication sends the password unencrypted there.
        """
        parts = urlsplit(artifactory_url)
        if parts.username is not None or parts.password is not None:
            raise ValueError("`artifactory_url` must not carry credentials; pass `username` and `password`")
        if timeout is None:
            raise ValueError("`timeout` must be a number of seconds or a (connect, read) pair, not None")
        if parts.scheme.lower() == "http":
            warnings.warn(
                "basic authentication over plain http sends the Artifactory password "
                "unencrypted to `{}`; use https".format(parts.hostname),
                stacklevel=2,
            )
        repo = _quoted(artifactory_repo)
        self.api_base_url = os.path.join(artifactory_url, "artifactory", "api", "storage", repo)
        self.file_io_base_url = os.path.join(artifactory_url, "artifactory", repo)
        self.username = username
        self.password = password
        self.timeout = timeout

    def list(self, directory: str) -> List[str]:
        """Return a list of files in directory.

        See the File List call of the Artifactory REST API.

        Args:
            directory (str): Directory in Artifactory to list files for

        Returns:
            List[str]: List of URIs for files in the directory (an empty
            list when the directory does not exist)
        """
        url = self.api_base_url + "/" + _quoted(directory) + "/?list"
        try:
            response = requests.get(url, auth=(self.username, self.password), timeout=self.timeout)
            if response.status_code == 404:
                return []
            response.raise_for_status()
        except HTTPError:
            print("Failed to list files in {}".format(directory))
            raise
        return [entry["uri"].lstrip("/") for entry in response.json()["files"]]

    def upload(self, source_file: str, destination_path: str) -> None:
        """Push a single file source file to a remote destination

        See the Deploy Artifact call of the Artifactory REST API.

        Args:
            source_file (str): File to upload
            destination_path (str): Path in the Artifactory repo to upload file to.
                Ex: blocks/categories/test.zip
        """
        url = self.file_io_base_url + "/" + _quoted(destination_path)
        try:
            with open(source_file, "rb") as body:
                response = requests.put(
                    url, data=body, auth=(self.username, self.password), timeout=self.timeout
                )
            response.raise_for_status()
        except HTTPError:
            print("Failed to upload file {}".format(source_file))
            raise

    def download(self, source_path: str, destination_path: str) -> None:
        """Pull a single file from a remote destination to a local path

        The body goes to a temporary file beside ``destination_path`` that
        replaces it only once complete: a failed or short transfer leaves no
        partial file.

        Args:
            source_path (str): Path in the Artifactory repo to the file that will be downloaded.
                Ex: blocks/categories/test.zip
            destination_path (str): Path to download file to
        """
        url = self.file_io_base_url + "/" + _quoted(source_path)
        try:
            response = requests.get(
                url, auth=(self.username, self.password), stream=True, timeout=self.timeout
            )
            response.raise_for_status()
            ArtifactoryRemote._download_chunks(response, destination_path)
        except HTTPError:
            print("Failed to download file {}".format(source_path))
            raise

    @staticmethod
    def _download_chunks(response, destination_path, chunk_size=1000000):
        """Pull a single file from a remote destination to a local path

        Args:
            response (requests.Response): Response object from an Artifactory call
            destination_path (str): Path to download file to
            chunk_size (int): Bytes asked for per read (default 1,000,000)

        Returns:
            str: ``destination_path``

        Raises:
            requests.exceptions.ConnectionError: the body ended before the
                length the server announced; ``destination_path`` is left
                as it was.
        """
        raw = response.raw
        try:
            announced = getattr(raw, "length_remaining", None)
            with replacing_file(destination_path) as out:
                received = copy_chunks(raw.read, out.write, chunk_size)
                if announced is not None and received < announced:
                    raise requests.exceptions.ConnectionError(
                        "download incomplete: got only {} out of {} bytes".format(received, announced)
                    )
        finally:
            raw.close()
        return destination_path
