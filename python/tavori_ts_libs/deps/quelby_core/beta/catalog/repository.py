"""Model repositories: a directory of committed model archives, optionally kept in step with a remote.

A repository holds one ZIP archive per commit, at ``<root>/<repo_path>`` of
the commit's `CommitRecord`, and one small JSON description per commit under
``<root>/.commits/<uuid>.json``.  Deleting a commit writes a marker
``.commits/<uuid>.deleted`` beside it; archives and descriptions are never
changed after they are written, so several processes and a shared remote can
hold the same files without ever merging one.

With a ``remote`` (a `RemoteClient`, for example an ``ArtifactoryRemote``)
every commit and deletion is uploaded under the same relative paths, `fetch`
downloads the descriptions and markers it does not hold yet, and `pull`
downloads an archive that is not local::

    shared = ArtifactoryRemote(url, "models", user, key)
    repo = Repository("/srv/models", name="team", nickname="shared",
                      remote=shared, default_repository=True)
    repo.fetch()
    record = repo.commit(loaded_model=block, languages_supported=["python"],
                         model_name="sales", parent=None)

A description names the archive path; one that is absolute or climbs out of
the root with ".." is refused, so nothing read from a remote makes the
repository write outside its root.
"""
from contextlib import contextmanager
import json
import os
import shutil
import tempfile
from typing import Dict, List, Optional
from uuid import UUID
import zipfile

from tavori_ts_libs.deps.quelby_core.beta.catalog.commit_record import _INCORRECT_TYPE, CommitRecord
from tavori_ts_libs.deps.quelby_core.beta.remotes.base import RemoteClient
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import replacing_file

try:
    import fcntl
except ImportError:  # no advisory file locks on this platform: saves of several processes are not kept apart
    fcntl = None

__all__ = ["Repository"]

COMMITS_DIR = ".commits"
_DESCRIPTION = ".json"
_DELETED = ".deleted"
_LOCK = ".lock"
_FIELDS = ("repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages",
           "library_version", "uuid", "parent_uuid")


def _text(value, argument):
    if type(value) is not str:
        raise TypeError(_INCORRECT_TYPE % (argument, "str", type(value).__name__))
    return value


def _safe_relative(path):
    """``path`` when it is a relative path that stays below its root, else ValueError."""
    if not isinstance(path, str) or not path:
        raise ValueError("commit archive path must be a non-empty text, got {!r}".format(path))
    parts = path.replace("\\", "/").split("/")
    if os.path.isabs(path) or path.startswith(("/", "\\")) or ".." in parts or (len(path) > 1 and path[1] == ":"):
        raise ValueError("commit archive path {!r} leaves the repository root".format(path))
    return path


def _record_to_json(record: CommitRecord) -> str:
    data = {field: getattr(record, field) for field in _FIELDS}
    data["uuid"] = str(record.uuid)
    data["parent_uuid"] = None if record.parent_uuid is None else str(record.parent_uuid)
    return json.dumps(data, indent=1)


def _record_from_json(text: str, expected_uuid: UUID) -> CommitRecord:
    data = json.loads(text)
    if not isinstance(data, dict) or set(data) != set(_FIELDS):
        raise ValueError("commit description {} does not hold the fields {}".format(expected_uuid, _FIELDS))
    data["uuid"] = UUID(data["uuid"])
    if data["uuid"] != expected_uuid:
        raise ValueError("commit description {} describes commit {}".format(expected_uuid, data["uuid"]))
    if data["parent_uuid"] is not None:
        data["parent_uuid"] = UUID(data["parent_uuid"])
    _safe_relative(data["repo_path"])
    return CommitRecord(**data)


def _read_description(path, expected_uuid):
    """The record described in the file ``path``; a damaged file is refused naming it."""
    try:
        with open(path, encoding="utf-8") as stream:
            return _record_from_json(stream.read(), expected_uuid)
    except (ValueError, TypeError, AttributeError) as exc:
        raise ValueError("commit description `{}` is damaged: {}".format(path, exc)) from exc


def _write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with replacing_file(path) as out:
        out.write(text.encode("utf-8"))


def _zip_directory(source, archive_path):
    """Write the files under ``source`` into the ZIP ``archive_path`` (paths relative to ``source``)."""
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with replacing_file(archive_path) as out:
        with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
            for folder, dirs, files in os.walk(source):
                dirs.sort()
                for file_name in sorted(files):
                    full = os.path.join(folder, file_name)
                    archive.write(full, os.path.relpath(full, source).replace(os.sep, "/"))


class Repository:
    """A store of model commits in a local directory, optionally mirrored to a remote.

    Parameters
    ----------
    root : str or path-like
        Local directory of the archives and commit descriptions; made when missing.
    name : str
        Name shown for the repository.
    nickname : str, default "local"
        Short second name; the registry tree shows ``name(nickname)``.
    remote : RemoteClient or None, default None
        Remote store that commits and deletions go to and `fetch` and `pull`
        read from.  None keeps the repository local.
    default_repository : bool, default False
        Whether an asset registry commits new models here.

    Attributes
    ----------
    commits : dict of UUID to CommitRecord
        Every commit known to the repository, deleted ones included (their
        ``deleted`` is true); current after `fetch`.
    root : str
        The absolute local directory.
    """

    def __init__(self, root, name: str, nickname: str = "local", remote: Optional[RemoteClient] = None,
                 default_repository: bool = False):
        self.root = os.path.abspath(os.fspath(root))
        self.name = _text(name, "name")
        self.nickname = _text(nickname, "nickname")
        if remote is not None and not isinstance(remote, RemoteClient):
            raise TypeError(_INCORRECT_TYPE % ("remote", "RemoteClient", type(remote).__name__))
        self.remote = remote
        self.default_repository = default_repository
        self.commits: Dict[UUID, CommitRecord] = {}
        os.makedirs(os.path.join(self.root, COMMITS_DIR), exist_ok=True)
        self._read_local()

    def __repr__(self):
        return "Repository({!r}, name={!r}, nickname={!r}, default_repository={!r})".format(
            self.root, self.name, self.nickname, self.default_repository)

    # ------------------------------------------------------------------ paths
    def archive_path(self, commit: CommitRecord) -> str:
        """Local path of the archive of ``commit``: ``root`` joined with its ``repo_path``."""
        return os.path.join(self.root, _safe_relative(commit.repo_path))

    def _description_path(self, uuid, suffix):
        return os.path.join(self.root, COMMITS_DIR, str(uuid) + suffix)

    @staticmethod
    def _remote_path(uuid, suffix):
        return COMMITS_DIR + "/" + str(uuid) + suffix

    @contextmanager
    def save_lock(self):
        """Hold the repository's lock file ``.commits/.lock`` against other processes.

        An asset registry holds it from finding a save's parent to committing
        the save, so processes saving one name into this directory extend one
        history instead of forking it.  The lock is local (a remote is not
        locked) and not re-entrant: one process takes it once at a time.
        """
        if fcntl is None:
            yield
            return
        descriptor = os.open(os.path.join(self.root, COMMITS_DIR, _LOCK), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            yield
        finally:
            os.close(descriptor)  # closing the file releases the lock

    # ------------------------------------------------------------------ reading
    def _read_local(self):
        """Add the commits described in the local directory; mark the deleted ones."""
        folder = os.path.join(self.root, COMMITS_DIR)
        names = sorted(os.listdir(folder))
        for file_name in names:
            stem, suffix = os.path.splitext(file_name)
            if suffix != _DESCRIPTION:
                continue
            try:
                uuid = UUID(stem)
            except ValueError:
                continue
            if uuid not in self.commits:
                self.commits[uuid] = _read_description(os.path.join(folder, file_name), uuid)
        for uuid, record in self.commits.items():
            if not record.deleted and os.path.exists(self._description_path(uuid, _DELETED)):
                record.set_deleted(True)

    def fetch(self) -> None:
        """Bring `commits` up to date: download new descriptions and deletion markers, then read them.

        Descriptions held already are not downloaded again.  Without a
        remote only the local directory is read again (commits made by other
        processes appear).

        Raises
        ------
        ValueError
            A description is damaged (the message names its file) or names
            an archive outside the root; the constructor reads them too.
        """
        if self.remote is not None:
            for uri in self.remote.list(COMMITS_DIR):
                file_name = uri.replace("\\", "/").rsplit("/", 1)[-1]
                stem, suffix = os.path.splitext(file_name)
                if suffix not in (_DESCRIPTION, _DELETED):
                    continue
                try:
                    uuid = UUID(stem)
                except ValueError:
                    continue
                local = self._description_path(uuid, suffix)
                if not os.path.exists(local):
                    self.remote.download(self._remote_path(uuid, suffix), local)
        self._read_local()

    def pull(self, commit: CommitRecord) -> None:
        """Make the archive of ``commit`` present at `archive_path`, downloading it when missing.

        Raises
        ------
        FileNotFoundError
            The archive is not local and the repository has no remote.
        """
        path = self.archive_path(commit)
        if os.path.exists(path):
            return
        if self.remote is None:
            raise FileNotFoundError("archive of commit {} is not in {} and the repository has no remote".format(
                commit.uuid, self.root))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.remote.download(commit.repo_path.replace(os.sep, "/"), path)

    # ------------------------------------------------------------------ writing
    def commit(self, loaded_model, languages_supported: List[str], model_name: str,
               parent: Optional[CommitRecord] = None) -> CommitRecord:
        """Archive ``loaded_model`` as a new commit of ``model_name`` and return its record.

        The model saves itself (its ``save`` method) into a temporary
        directory that becomes the commit's archive; the record's
        ``parent_uuid`` is the ``uuid`` of ``parent`` (None without one).
        With a remote, the archive and then its description are uploaded;
        when an upload fails, the local files are removed again and the
        error propagates.

        Raises
        ------
        TypeError, ValueError
            ``model_name`` is not a plain file name; the model is not a
            block, workflow or resource (see ``CommitRecord.from_loaded_module``).
        """
        parent_uuid = None if parent is None else parent.uuid
        record = CommitRecord.from_loaded_module(loaded_model, model_name, parent_uuid=parent_uuid,
                                                 languages_supported=languages_supported)
        staging = tempfile.mkdtemp(prefix="commit-")
        try:
            loaded_model.save(staging)
            _zip_directory(staging, self.archive_path(record))
        finally:
            shutil.rmtree(staging, ignore_errors=True)
        description = self._description_path(record.uuid, _DESCRIPTION)
        _write_text(description, _record_to_json(record))
        if self.remote is not None:
            uploads = [(self.archive_path(record), record.repo_path.replace(os.sep, "/")),
                       (description, self._remote_path(record.uuid, _DESCRIPTION))]
            self._upload_or_undo(uploads, [description, self.archive_path(record)])
        self.commits[record.uuid] = record
        return record

    def delete(self, commit: CommitRecord) -> None:
        """Mark ``commit`` deleted here and on the remote; its archive stays.

        When the remote refuses the mark, nothing changes here either.

        Raises
        ------
        KeyError
            The repository does not hold ``commit``.
        """
        record = self.commits[commit.uuid]
        marker = self._description_path(record.uuid, _DELETED)
        _write_text(marker, "")
        if self.remote is not None:
            self._upload_or_undo([(marker, self._remote_path(record.uuid, _DELETED))], [marker])
        record.set_deleted(True)

    def _upload_or_undo(self, uploads, local_files):
        """Upload each (local file, remote path); when one fails, remove ``local_files`` and re-raise.

        A commit or deletion that did not reach the remote thus leaves no
        trace here either, and the next `fetch` does not show it.
        """
        try:
            for local, remote_path in uploads:
                self.remote.upload(local, remote_path)
        except BaseException:
            for path in local_files:
                try:
                    os.remove(path)
                except OSError:
                    pass
            raise
