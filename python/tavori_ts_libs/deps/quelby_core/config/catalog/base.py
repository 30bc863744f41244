"""Base of the framework's download catalogues, listed from an Artifactory store.

A catalogue is a read-only mapping from artifact name to the download address
of its zip archive.  ``artifact_path`` is the repository address, for example
``http://host/artifactory/models``; the artifacts of a kind ("blocks",
"workflows", ...) are the ".zip" files below ``<artifact_path>/<kind>``,
listed through the store's storage API
(``http://host/artifactory/api/storage/models/<kind>?list&deep=1``).

Names are "_"-separated pieces (see ``config.catalog.model``); the filters
match values against the first, an inner or the last piece.
"""
from collections.abc import Mapping
from datetime import datetime
import os
from urllib.parse import urlsplit, urlunsplit

from ..config import compare_versions, parse_version

__all__ = ["BaseCatalog"]

_ZIP = ".zip"


def _get_timestamp(pieces):
    """Read a name's timestamp from its "-"-separated pieces.

    Accepted: ``YYYY-MM-DD`` followed by nothing, ``HH``, ``HHMM`` or
    ``HHMMSS`` (``["2021", "03", "04", "101500"]``).

    Returns
    -------
    datetime or None
        None when the pieces are no such timestamp.
    """
    if not isinstance(pieces, (list, tuple)) or len(pieces) not in (3, 4):
        return None
    if not all(isinstance(p, str) and p.isascii() and p.isdigit() for p in pieces):
        return None
    year, month, day = pieces[:3]
    clock = pieces[3] if len(pieces) == 4 else ""
    if (len(year), len(month), len(day)) != (4, 2, 2) or len(clock) not in (0, 2, 4, 6):
        return None
    formats = {0: "", 2: "%H", 4: "%H%M", 6: "%H%M%S"}
    try:
        return datetime.strptime(year + month + day + clock, "%Y%m%d" + formats[len(clock)])
    except ValueError:
        return None


def _without_userinfo(url):
    parts = urlsplit(url)
    if parts.username is None and parts.password is None:
        return url
    host = parts.hostname or ""
    if parts.port is not None:
        host = f"{host}:{parts.port}"
    return urlunsplit((parts.scheme, host, parts.path, parts.query, parts.fragment))


def _pieces(name):
    return name.split("_")


def _listed(catalog_class, catalog, kind, username, password):
    """A new ``catalog_class`` of the store's ``kind`` artifacts, on the version and store of ``catalog``."""
    return catalog_class(
        catalog._get_all_artifacts(kind, username, password), catalog.library_version, catalog.artifact_path
    )


def _entries_dict(entries):
    if not isinstance(entries, (str, bytes)):
        try:
            return dict(entries)
        except (TypeError, ValueError):
            pass
    raise TypeError(
        "`entries` must be a mapping of artifact name to download address, or an iterable of "
        "(name, address) pairs, not {}".format(type(entries).__name__)
    )


class BaseCatalog(Mapping):
    """Read-only mapping from artifact name to download address.

    Parameters
    ----------
    entries : mapping or iterable of (name, address) pairs
    library_version : str
        Version of the running library, dotted ("0.3.1").
    artifact_path : str or None
        Repository address the catalogue lists from and carries along.

    Raises
    ------
    TypeError
        ``entries`` is neither a mapping nor pairs, ``library_version`` is
        not a str, or ``artifact_path`` is neither a str nor None.
    ValueError
        ``library_version`` is not a version such as "0.3.1".
    """

    def __init__(self, entries, library_version, artifact_path):
        self._entries = _entries_dict(entries)
        parse_version(library_version, "library_version")
        if artifact_path is not None and not isinstance(artifact_path, str):
            raise TypeError("`artifact_path` must be a str or None, not {}".format(type(artifact_path).__name__))
        self.library_version = library_version
        self.artifact_path = artifact_path

    def __getitem__(self, name):
        return self._entries[name]

    def __iter__(self):
        return iter(self._entries)

    def __len__(self):
        return len(self._entries)

    def __repr__(self):
        return (
            f"{type(self).__name__}({self._entries!r}, {self.library_version!r}, "
            f"{_without_userinfo(self.artifact_path) if self.artifact_path else None!r})"
        )

    def _get_all_artifacts(self, kind, username=None, password=None):
        """List the store's artifacts of ``kind``.

        Credentials left None are taken from ``ARTIFACTORY_USERNAME`` and
        ``ARTIFACTORY_API_KEY``; with neither, the listing is anonymous (or
        uses credentials written in ``artifact_path``).  Credentials never
        appear in the errors raised nor in the addresses returned.

        Returns
        -------
        dict
            Artifact name (file name without ".zip") to download address.

        Raises
        ------
        ValueError
            No ``artifact_path``, or a listing that is not the store's JSON.
        ConnectionError
            The store cannot be reached or refuses the listing.
        """
        import requests

        if not isinstance(self.artifact_path, str) or "/" not in self.artifact_path.rstrip("/"):
            raise ValueError(
                "`artifact_path` must be a repository address such as "
                "'http://host/artifactory/models' to list artifacts"
            )
        if username is None:
            username = os.environ.get("ARTIFACTORY_USERNAME")
        if password is None:
            password = os.environ.get("ARTIFACTORY_API_KEY")
        auth = (username, password) if username is not None and password is not None else None

        repo_url = self.artifact_path.rstrip("/")
        root, repo = repo_url.rsplit("/", 1)
        list_url = f"{root}/api/storage/{repo}/{kind}"
        shown = _without_userinfo(list_url)
        try:
            response = requests.get(
                list_url, params={"list": "", "deep": 1, "listFolders": 0}, auth=auth, timeout=30
            )
        except requests.RequestException as exc:
            raise ConnectionError(f"listing `{shown}` failed: {type(exc).__name__}") from None
        if response.status_code != 200:
            raise ConnectionError(f"listing `{shown}` failed with HTTP {response.status_code}")
        try:
            files = response.json()["files"]
        except (ValueError, KeyError, TypeError):
            raise ValueError(f"listing `{shown}` is not a storage listing") from None
        # Addresses are handed out and printed: they never carry the path's own credentials.
        address_root = _without_userinfo(repo_url)
        artifacts = {}
        for entry in files:
            if not isinstance(entry, dict):
                continue
            uri = str(entry.get("uri", ""))
            if entry.get("folder") or not uri.endswith(_ZIP):
                continue
            name = uri.rsplit("/", 1)[-1].removesuffix(_ZIP)
            artifacts[name] = f"{address_root}/{kind}/{uri.lstrip('/')}"
        return artifacts

    def _filter_begin(self, *values):
        """Entries whose first "_" piece is one of ``values``."""
        return {n: a for n, a in self.items() if _pieces(n)[0] in values}

    def _filter_inner(self, *values, formatter=None):
        """Entries with an inner "_" piece (neither first nor last) in ``values``.

        ``formatter`` turns each value into the piece to look for.
        """
        wanted = {formatter(v) for v in values} if formatter else set(values)
        return {n: a for n, a in self.items() if wanted.intersection(_pieces(n)[1:-1])}

    def _filter_end(self, *values):
        """Entries whose last "_" piece is one of ``values``."""
        return {n: a for n, a in self.items() if len(_pieces(n)) > 1 and _pieces(n)[-1] in values}

    def _filter_non_latest(self):
        """For an alias catalogue: the full-name entries the aliases point to.

        The full name is the last "/" segment of the address without ".zip".
        """
        latest = {}
        for address in self.values():
            latest[address.rsplit("/", 1)[-1].removesuffix(_ZIP)] = address
        return latest

    @staticmethod
    def compare_module_versions(name_dict, other_name_dict):
        """Compare two parsed model names by library version, then timestamp.

        Returns
        -------
        int
            1 when the first is newer, 0 when both are the same version, -1
            when the first is older.  A missing version or timestamp counts as
            older than any given one.
        """
        for key, compare in (
            ("library_version", compare_versions),
            ("timestamp", lambda a, b: (a > b) - (a < b)),
        ):
            mine, other = name_dict.get(key), other_name_dict.get(key)
            if mine is None or other is None:
                result = (mine is not None) - (other is not None)
            else:
                result = compare(mine, other)
            if result:
                return result
        return 0
