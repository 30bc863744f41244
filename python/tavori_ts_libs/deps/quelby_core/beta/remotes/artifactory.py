"""Client code for sending requests to artifactory"""
import math
import os
from typing import List
from urllib.parse import quote, urlsplit
import warnings

import requests
from requests.adapters import HTTPAdapter
from requests.exceptions import HTTPError
from urllib3.connectionpool import HTTPConnectionPool, HTTPSConnectionPool

from tavori_ts_libs.deps.quelby_core.beta.remotes.base import RemoteClient
from tavori_ts_libs.deps.quelby_core.toolkit import web
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import copy_chunks, replacing_file
from tavori_ts_libs.deps.quelby_core.toolkit.deadline import Deadline, deadline_connection

__all__ = ["ArtifactoryRemote"]


def _quoted(path):
    """``path`` made safe for a URL path: "/" stays, everything else special is %-escaped."""
    return quote(path, safe="/")


def _deadline_pool(base, deadline):
    """A connection pool class like ``base`` whose connections keep to ``deadline``."""
    return type(base.__name__, (base,), {"ConnectionCls": deadline_connection(base.ConnectionCls, deadline)})


class _DeadlineAdapter(HTTPAdapter):
    """requests' transport with every connection's reads bound by one deadline."""

    def __init__(self, deadline):
        self._deadline = deadline
        super().__init__()

    def init_poolmanager(self, *args, **kwargs):
        super().init_poolmanager(*args, **kwargs)
        self.poolmanager.pool_classes_by_scheme = {
            "http": _deadline_pool(HTTPConnectionPool, self._deadline),
            "https": _deadline_pool(HTTPSConnectionPool, self._deadline),
        }


def _identity_reply(response):
    """Whether ``response`` carries its body as is (no Content-Encoding, or "identity")."""
    encoding = getattr(response, "headers", {}).get("Content-Encoding", "")
    return encoding.strip().lower() in ("", "identity")


class ArtifactoryRemote(RemoteClient):
    """An implementation of a RemoteClient for Artifactory"""

    def __init__(self, artifactory_url, artifactory_repo, username, password, timeout=900, deadline=None):
        """Initialize an Artifactory remote

        Args:
            artifactory_url (str): Base artifactory URL
            artifactory_repo (str): Specific artifactory repo
            username (str): Username (ARTIFACTORY_USERNAME) used for authentication
            password (str): Password (ARTIFACTORY_API_KEY) used for authentication
            timeout (float or tuple): Seconds to wait for the connection and
                for each read of every request, as requests takes it
                (default 900)
            deadline (float): Seconds a whole ``download`` may take
                (connection, headers and body); default: the setting
                ``quelby_core.toolkit.web.DOWNLOAD_DEADLINE`` as it is at the
                time of the download (3600, one hour; None there: no deadline)

        Raises:
            ValueError: ``artifactory_url`` carries credentials itself,
                ``timeout`` is None (every request has a time-out), or
                ``deadline`` is not a positive number of seconds.

        A plain http ``artifactory_url`` gives a warning: basic
        authentication sends the password unencrypted there.
        """
        repo = _quoted(artifactory_repo)
        # joined first: a service URL that is no path text fails here with the join's TypeError
        api_base_url = os.path.join(artifactory_url, "artifactory", "api", "storage", repo)
        file_io_base_url = os.path.join(artifactory_url, "artifactory", repo)
        parts = urlsplit(artifactory_url)
        if parts.username is not None or parts.password is not None:
            raise ValueError("`artifactory_url` must not carry credentials; pass `username` and `password`")
        if timeout is None:
            raise ValueError("`timeout` must be a number of seconds or a (connect, read) pair, not None")
        if deadline is not None and not (
                isinstance(deadline, (int, float)) and not isinstance(deadline, bool) and 0 < deadline < math.inf):
            raise ValueError("`deadline` must be a positive number of seconds, got {!r}".format(deadline))
        if parts.scheme.lower() == "http":
            warnings.warn(
                "basic authentication over plain http sends the Artifactory password "
                "unencrypted to `{}`; use https".format(parts.hostname),
                stacklevel=2,
            )
        self.api_base_url = api_base_url
        self.file_io_base_url = file_io_base_url
        self.username = username
        self.password = password
        self.timeout = timeout
        self.deadline = deadline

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
        partial file.  The file is asked for without a content encoding; a
        server that compresses it all the same has it decoded.  The whole
        download must be done within the remote's ``deadline``.

        Args:
            source_path (str): Path in the Artifactory repo to the file that will be downloaded.
                Ex: blocks/categories/test.zip
            destination_path (str): Path to download file to

        Raises:
            requests.exceptions.ReadTimeout: the deadline passed; nothing
                is written.
        """
        url = self.file_io_base_url + "/" + _quoted(source_path)
        seconds = web.DOWNLOAD_DEADLINE if self.deadline is None else self.deadline
        deadline = Deadline(seconds)
        try:
            with requests.Session() as session:
                adapter = _DeadlineAdapter(deadline)
                session.mount("http://", adapter)
                session.mount("https://", adapter)
                response = session.get(
                    url, auth=(self.username, self.password), stream=True, timeout=self.timeout,
                    headers={"Accept-Encoding": "identity"},
                )
                response.raise_for_status()
                ArtifactoryRemote._download_chunks(response, destination_path)
        except HTTPError:
            print("Failed to download file {}".format(source_path))
            raise
        except Exception as exc:
            if deadline.expired():
                raise requests.exceptions.ReadTimeout(
                    "the download of `{}` did not finish within its deadline of {} s; pass a larger "
                    "`deadline` to ArtifactoryRemote, or change the default "
                    "`tavori_ts_libs.deps.quelby_core.toolkit.web.DOWNLOAD_DEADLINE` "
                    "(None: no deadline)".format(source_path, seconds)
                ) from exc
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

        A body the server sent with a content encoding (gzip, deflate) is
        decoded, so the file holds what the server meant; the length the
        server announced is then that of the encoded body, checked on the
        bytes received.

        Raises:
            requests.exceptions.ConnectionError: the body ended before the
                length the server announced; ``destination_path`` is left
                as it was.
        """
        raw = response.raw
        try:
            announced = getattr(raw, "length_remaining", None)
            if not isinstance(announced, int) or isinstance(announced, bool):
                announced = None
            read, identity = raw.read, _identity_reply(response) or not hasattr(raw, "stream")
            if not identity:
                # urllib3 decodes as it streams; its read may give nothing
                # before the end while the decoder waits for more input
                chunks = raw.stream(chunk_size, decode_content=True)
                read = lambda _amount: next(chunks, b"")  # noqa: E731
            with replacing_file(os.fsdecode(destination_path)) as out:  # a bytes path too
                written = copy_chunks(read, out.write, chunk_size)
                received = written if identity else raw.tell()
                if announced is not None and received < announced:
                    raise requests.exceptions.ConnectionError(
                        "download incomplete: got only {} out of {} bytes".format(received, announced)
                    )
        finally:
            raw.close()
        return destination_path
