"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc.

The registries map module ids to the classes that implement them; a
``ModuleKeeper`` turns saved modules (directories, zip archives, archive
bytes) into module objects, keeps a cache of singleton instances and
resolves, fetches and downloads saved modules by catalogue name.

Trust: loading a saved module runs its class's loading code, which may
unpickle or import what the saved files name.  Load only modules that come
from a trusted source.  Archives are unpacked with guards (no member outside
the target folder, a cap on the unpacked size, placement only once every
member is unpacked) and downloads go over https (or to a loopback address)
with the checksum the catalogue gives, but none of this makes untrusted
content safe to load.
"""
from io import BytesIO
import hashlib
import ipaddress
import os
import re
import shutil
import tempfile
from typing import Union
from urllib.parse import urldefrag, urlsplit
import zipfile

import tavori_ts_libs.deps.quelby_core as quelby_core
from tavori_ts_libs.deps.quelby_core.toolkit import vrek, web
from tavori_ts_libs.deps.quelby_core.toolkit.atomic_file import (flush_tree, hold_folder, let_go_folder,
                                                                  place_directory, temporary_beside)
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter
from tavori_ts_libs.deps.quelby_core import module, ModuleBase

log = vrek.use_channel("MDLMNG")
error = fault_reporter.get(log)

__all__ = [
    "BLOCK_REGISTRY",
    "WORKFLOW_REGISTRY",
    "RESOURCE_REGISTRY",
    "MODULE_REGISTRY",
    "get_valid_module_ids",
    "ModuleKeeper",
]

BLOCK_REGISTRY = {}
WORKFLOW_REGISTRY = {}
RESOURCE_REGISTRY = {}
MODULE_REGISTRY = {}

#: Largest total of unpacked bytes an archive may hold (8 GiB).
MAX_ARCHIVE_BYTES = 8 * 1024**3
#: Largest number of members an archive may hold.
MAX_ARCHIVE_MEMBERS = 100000
#: Deepest a member may lie in an archive's folders (its name's parts, the file included).
MAX_MEMBER_DEPTH = 200

_ARCHIVE_TOO_BIG = "<COR62841507E>"
_MEMBER_OUTSIDE = "<COR62841508E>"
_NOT_AN_ARCHIVE = "<COR62841509E>"
_INSECURE_URL = "<COR62841510E>"
_CHECKSUM_MISMATCH = "<COR62841511E>"
_BAD_CHECKSUM = "<COR62841512E>"
_NOT_A_FILE_NAME = "<COR62841513E>"
_NOT_A_PATH = "<COR62841514E>"

_COPY_CHUNK = 1 << 20
_HEX = re.compile(r"[0-9a-fA-F]+")


class NotAnArchiveError(NotADirectoryError, ValueError):
    """A saved-module path names a file that is not a zip archive."""


class NotAnArchiveContentError(TypeError, ValueError):
    """Saved-module bytes (or a ``BytesIO``) that hold no zip archive: the
    in-memory form is an archive's content, never a folder."""


def get_valid_module_ids():
    """Mapping of all module (block and workflow) ids to the names of the implementing classes.

    Returns
    -------
    dict
        A new dict, in registration order: id -> bare class name.
    """
    return {module_id: cls.__name__ for module_id, cls in MODULE_REGISTRY.items()}


def _member_path(name):
    """Relative path at which the member ``name`` is unpacked ("" for the target folder itself).

    Placed as the host's zip library places members in a full extraction: a
    drive and leading separators are dropped and "." and ".." parts removed,
    so every member lies inside the target folder.
    """
    arcname = name.replace("/", os.sep)
    if os.altsep:
        arcname = arcname.replace(os.altsep, os.sep)
    arcname = os.path.splitdrive(arcname)[1]
    return os.sep.join(part for part in arcname.split(os.sep) if part not in ("", os.curdir, os.pardir))


def _extract_members(archive, target):
    """Unpack every member of the open ``archive`` into the directory ``target``.

    Refuses, before writing anything, an archive with more than
    ``MAX_ARCHIVE_MEMBERS`` members, with more than ``MAX_ARCHIVE_BYTES``
    unpacked bytes, or with a member more than ``MAX_MEMBER_DEPTH`` folders
    deep.  The bytes actually written are counted against the cap as well.
    Member names are placed inside ``target`` as ``_member_path`` says (a
    name with ".." parts or a leading "/" does not leave it).
    """
    infos = archive.infolist()
    if len(infos) > MAX_ARCHIVE_MEMBERS:
        error(
            _ARCHIVE_TOO_BIG,
            ValueError("archive holds {} members, more than MAX_ARCHIVE_MEMBERS ({})".format(
                len(infos), MAX_ARCHIVE_MEMBERS)),
        )
    announced = sum(info.file_size for info in infos)
    if announced > MAX_ARCHIVE_BYTES:
        error(
            _ARCHIVE_TOO_BIG,
            ValueError("archive unpacks to {} bytes, more than MAX_ARCHIVE_BYTES ({})".format(
                announced, MAX_ARCHIVE_BYTES)),
        )
    paths = []
    for info in infos:
        relative = _member_path(info.filename)
        depth = len(relative.split(os.sep)) if relative else 0
        if depth > MAX_MEMBER_DEPTH:
            error(
                _ARCHIVE_TOO_BIG,
                ValueError("archive member `{}` lies {} levels deep, more than MAX_MEMBER_DEPTH ({}); raise "
                           "tavori_ts_libs.deps.quelby_core.module_keeper.MAX_MEMBER_DEPTH to unpack it".format(
                               _shortened(info.filename), depth, MAX_MEMBER_DEPTH)),
            )
        paths.append(relative)
    root = os.path.realpath(target)
    written = 0
    for info, relative in zip(infos, paths):
        destination = os.path.join(root, relative)
        if os.path.commonpath([root, os.path.realpath(destination)]) != root:
            error(
                _MEMBER_OUTSIDE,
                ValueError("archive member `{}` would be written outside the target folder".format(info.filename)),
            )
        if info.is_dir() or not relative:
            os.makedirs(destination, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        written = unpack_member(archive, info, destination, written)


def _shortened(name, keep=60):
    return name if len(name) <= keep else "{}...({} characters)".format(name[:keep], len(name))


def unpack_member(archive, info, destination, written=0):
    """Write the member ``info`` of the open ``archive`` to the file ``destination``.

    ``written`` is the number of bytes the same archive has unpacked before;
    the member is refused when the total would pass ``MAX_ARCHIVE_BYTES``,
    judged first on the size the archive announces and then on the bytes
    actually written (an announced size may lie).

    Returns
    -------
    int
        ``written`` plus the member's bytes.

    Raises
    ------
    ValueError
        "<COR62841507E>": the archive unpacks to more than ``MAX_ARCHIVE_BYTES``.
    """
    cap = MAX_ARCHIVE_BYTES
    if written + info.file_size > cap:
        error(_ARCHIVE_TOO_BIG, ValueError(
            "archive unpacks to more than MAX_ARCHIVE_BYTES ({}): member `{}` holds {} bytes".format(
                cap, info.filename, info.file_size)))
    with archive.open(info) as source, open(destination, "wb") as sink:
        chunk = source.read(_COPY_CHUNK)
        while chunk:
            written += len(chunk)
            if written > cap:
                error(_ARCHIVE_TOO_BIG, ValueError("archive unpacks to more than MAX_ARCHIVE_BYTES ({})".format(cap)))
            sink.write(chunk)
            chunk = source.read(_COPY_CHUNK)
    return written


def _merge_into(staging, model_path):
    """Move every file of the finished directory ``staging`` into the existing directory
    ``model_path``, replacing files of the same relative path; other files stay.

    A member whose path is taken by a folder, or whose folder's path is taken by a
    file, is refused before anything is moved (a file is never put inside a folder
    of its own name); so is one with a folder on its path that is a symbolic link
    already in ``model_path``, which could lead the member outside it.  A member
    whose own path is a link replaces the link, not what it points to.
    """
    moves = []
    for folder, _, files in os.walk(staging):
        relative = os.path.relpath(folder, staging)
        destination = model_path if relative == os.curdir else os.path.join(model_path, relative)
        _refuse_link(destination, model_path)
        if os.path.lexists(destination) and not os.path.isdir(destination):
            raise FileExistsError("cannot unpack the folder {!r}: a file of that name is in the way".format(
                destination))
        for name in files:
            target = os.path.join(destination, name)
            if os.path.isdir(target):
                raise IsADirectoryError("cannot unpack the file {!r}: a folder of that name is in the way"
                                        .format(target))
            moves.append((os.path.join(folder, name), target))
    for source, target in moves:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.replace(source, target)


def _refuse_link(path, model_path):
    if path != model_path and os.path.islink(path):
        error(_MEMBER_OUTSIDE, ValueError(
            "cannot unpack into `{}`: it is a symbolic link, which could lead outside the target folder".format(
                path)))


def _check_plain_name(name, argument):
    """Refuse a module name that would place its archive or folder outside the parent directory."""
    error.type_check(_NOT_A_FILE_NAME, str, **{argument: name})
    separators = {"/", "\\", os.sep, os.altsep} - {None}
    if name in ("", os.curdir, os.pardir) or any(sep in name for sep in separators):
        error(_NOT_A_FILE_NAME, ValueError(
            "`{}` must be a plain file name (no path separators, not '', '.' or '..'), got {!r}".format(
                argument, name)))


def _resolve_credentials(username, password):
    username = username if username else os.environ.get("ARTIFACTORY_USERNAME")
    password = password if password else os.environ.get("ARTIFACTORY_API_KEY")
    return username, password


def _parent_directory(parent_dir):
    return os.path.abspath(parent_dir if parent_dir else os.getcwd())


def _is_loopback(host):
    if host is None:
        return False
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _split_download_address(full_url_path):
    """(URL, hashlib algorithm or None, expected hex digest or None).

    A catalogue gives a checksum as the address's fragment, ``#sha256=<hex>``
    (any algorithm of ``hashlib.algorithms_guaranteed``); the URL is then
    returned without it.  Any other fragment stays in the URL.
    """
    url, fragment = urldefrag(full_url_path)
    algorithm, equals, digest = fragment.partition("=")
    algorithm = algorithm.lower()
    if not equals or algorithm not in hashlib.algorithms_guaranteed:
        return full_url_path, None, None
    if not _HEX.fullmatch(digest):
        error(
            _BAD_CHECKSUM,
            ValueError("download address checksum `#{}` is not `<algorithm>=<hex digest>`".format(fragment)),
        )
    return url, algorithm, digest.lower()


def _file_digest(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(_COPY_CHUNK), b""):
            digest.update(chunk)
    return digest.hexdigest()


def _wrapping_folders(root):
    """Full paths of the folders at the top of ``root`` whose names do not start with "__"
    (none when ``root`` is not a directory), in the order ``os.listdir`` gives them."""
    if not os.path.isdir(root):
        return []
    nested_dirs = []
    for f in os.listdir(root):
        full_path = os.path.join(root, f)
        if os.path.isdir(full_path) and not f.startswith("__"):
            nested_dirs.append(full_path)
    return nested_dirs


class ModuleKeeper:
    """Manage the models or resources for library.

    Parameters
    ----------
    artifact_path : str or None
        Artifact store address; kept, not read by the keeper.
    model_catalog, resource_catalog, workflow_catalog : catalogue or None
        Catalogues of downloadable blocks, resources and workflows; each
        needs ``get_models`` / ``get_resources`` / ``get_workflows`` taking
        (username, password) and returning a mapping name -> address.  None
        is allowed when nothing is fetched.

    Attributes
    ----------
    singleton_module_cache : dict
        Unique hash -> module object loaded with ``load_singleton``.
    """

    def __init__(self, artifact_path, model_catalog, resource_catalog, workflow_catalog):
        self.artifact_path = artifact_path
        self.model_catalog = model_catalog
        self.resource_catalog = resource_catalog
        self.workflow_catalog = workflow_catalog
        self.singleton_module_cache = {}

    def load(self, module_path, load_singleton=False, *args, **kwargs):
        """Load a model and return an instantiated object on which we can run inference.

        A directory is a saved module itself: its top level holds
        ``config.yml``.  A zip archive holds the saved module at its top
        level, or else in the one folder there whose name does not start
        with "__"; that folder is tried when loading the top level failed for
        a missing file.

        Loading runs the saved module's class code (``load`` of the class
        registered under its ``module_id``), which may unpickle or import
        what the saved files name: load only modules from a trusted source.

        Parameters
        ----------
        module_path : str, bytes or BytesIO
            A saved-module directory or zip archive (a relative path that
            does not exist is looked up under ``lib_config.load_path`` when
            that is set), or a zip archive's content.
        load_singleton : bool, default False
            Return the keeper's one shared instance per ``unique_hash``.
        *args, **kwargs
            Passed to the module class's ``load``.

        Raises
        ------
        TypeError
            "<COR98255419E>": ``module_path`` has another type;
            "<COR18830919E>": the registered class is no ``ModuleBase``;
            "<COR62841509E>" (`NotAnArchiveContentError`, also a
            ``ValueError``): bytes or a ``BytesIO`` that hold no zip archive.
        ValueError
            "<COR62841509E>" (`NotAnArchiveError`, also a
            ``NotADirectoryError``): a file that is not a zip archive;
            "<COR50207494E>": the ``module_id`` is not registered; and the
            archive guards of ``extract``.
        FileNotFoundError
            "<COR80419785E>": no ``config.yml`` (or a file the module's own
            loading needs is missing); for archives "<COR06761097E>" or
            "<COR84410081E>".
        """
        load_path = quelby_core.lib_config.load_path
        if load_path is not None and isinstance(module_path, str) and not os.path.exists(module_path):
            module_path = os.path.join(load_path, module_path)
        error.type_check("<COR98255419E>", str, BytesIO, bytes, module_path=module_path)
        if isinstance(module_path, str):
            module_path = os.path.normpath(module_path)
        elif isinstance(module_path, bytes):
            module_path = BytesIO(module_path)
        if isinstance(module_path, (str, BytesIO)) and zipfile.is_zipfile(module_path):
            return self._load_from_zipfile(module_path, load_singleton, *args, **kwargs)
        if isinstance(module_path, BytesIO):
            error(_NOT_AN_ARCHIVE, NotAnArchiveContentError("`module_path` bytes are not a zip archive"))
        if os.path.isfile(module_path):
            error(_NOT_AN_ARCHIVE, NotAnArchiveError(
                "`module_path` `{}` is a file but not a valid zip archive (it may be truncated); a saved module "
                "is a folder or a zip archive".format(module_path)))
        try:
            return self._load_from_dir(module_path, load_singleton, *args, **kwargs)
        except FileNotFoundError:
            error(
                "<COR80419785E>",
                FileNotFoundError("Module load path `{}` does not contain a `config.yml` file.".format(module_path)),
            )

    def _load_from_dir(self, module_path, load_singleton, *args, **kwargs):
        """Load the saved-module directory ``module_path`` (runs the class's loading code).

        The directory is held against saves from the reading of its
        configuration until the module is built (see ``ModuleLoader``).
        """
        with module.ModuleLoader(module_path) as held:
            config = held.config
            key = config.unique_hash
            if load_singleton and key is not None and key in self.singleton_module_cache:
                return self.singleton_module_cache[key]
            module_id = config["module_id"]
            module_class = MODULE_REGISTRY.get(module_id)
            if module_class is None:
                error("<COR50207494E>", ValueError("could not find class with MODULE_ID of `{}`".format(module_id)))
            if not (isinstance(module_class, type) and issubclass(module_class, module.ModuleBase)):
                error(
                    "<COR18830919E>",
                    TypeError("class `{}` is not a valid module for module load".format(
                        getattr(module_class, "__name__", type(module_class).__name__))),
                )
            model = module_class.load(module_path, *args, **kwargs)
        if load_singleton and key is not None:
            self.singleton_module_cache[key] = model
        return model

    def _load_from_layout(self, root, load_singleton, *args, **kwargs):
        """Load the saved module at the top of the unpacked archive ``root``, or,
        when that fails with ``FileNotFoundError``, from its one folder whose
        name does not start with "__".

        Raises
        ------
        FileNotFoundError
            The failed attempt's own error: the top level's when there is no
            single such folder to try, else the folder's.
        """
        try:
            return self._load_from_dir(root, load_singleton, *args, **kwargs)
        except FileNotFoundError:
            nested_dirs = _wrapping_folders(root)
            if len(nested_dirs) != 1:
                raise
        return self._load_from_dir(nested_dirs[0], load_singleton, *args, **kwargs)

    def _load_from_zipfile(self, module_path, load_singleton, *args, **kwargs):
        """Load a model from a zip archive.

        ``module_path`` is a zip file path or a ``BytesIO``; the archive is
        unpacked (with the guards of ``extract``) into a temporary directory
        that is removed before returning.  The saved module is read from the
        archive's top level or else from its one folder whose name does not
        start with "__".  Loading runs the module class's code: trusted
        archives only.
        """
        with tempfile.TemporaryDirectory() as extract_path:
            with zipfile.ZipFile(module_path, "r") as archive:
                _extract_members(archive, extract_path)
            try:
                return self._load_from_layout(extract_path, load_singleton, *args, **kwargs)
            except FileNotFoundError:
                if len(_wrapping_folders(extract_path)) == 1:
                    error(
                        "<COR84410081E>",
                        FileNotFoundError("Unable to locate archive config within top two levels"),
                    )
                error("<COR06761097E>", FileNotFoundError("Unable to locate archive config due to nested dirs"))

    def fetch(self, module_name, username=None, password=None, parent_dir=None, show_progress_bar=False,
              timeout=900, deadline=None):
        """Download the archive of the catalogue module ``module_name`` into ``parent_dir``.

        The address is looked up in the model, workflow and resource
        catalogues, in this order (the last holding the name wins).  It, and
        every address it redirects to, must be https, or http to a loopback
        address; a checksum given as its fragment (``#sha256=<hex>``, any
        algorithm of ``hashlib.algorithms_guaranteed``) is verified and a
        mismatching file removed.  Other fragments are left to the address.

        Parameters
        ----------
        module_name : str
        username, password : str, optional
            Default: ``ARTIFACTORY_USERNAME`` and ``ARTIFACTORY_API_KEY``.
        parent_dir : str, optional
            Default: the current working directory.
        show_progress_bar : bool, default False
        timeout : int or float or None, default 900
            Seconds to wait for the connection and for each read.
        deadline : int or float, optional
            Seconds the whole download may take; default
            ``toolkit.web.DOWNLOAD_DEADLINE`` (3600).

        Returns
        -------
        str
            The archive path, ``<parent_dir>/<module_name>.zip``.

        Raises
        ------
        ValueError
            "<COR30723302E>" missing credentials, "<COR22599008E>" unknown
            name, "<COR62841513E>" a listed name that is not a plain file
            name (it would be written outside ``parent_dir``),
            "<COR62841510E>" an address (or a redirect target) that is
            neither https nor loopback, "<COR62841512E>" a checksum that is
            not hexadecimal, "<COR62841511E>" a checksum mismatch.
        TimeoutError
            The deadline passed (``web.DownloadDeadlineError``).
        Errors of ``WebClient.request_chunks`` pass through.
        """
        username, password = _resolve_credentials(username, password)
        if username is None or password is None:
            error(
                "<COR30723302E>",
                ValueError(
                    "Please either pass in username/password as arguments or set the environment variables: "
                    "`ARTIFACTORY_USERNAME` and `ARTIFACTORY_API_KEY` to download models."
                ),
            )
        parent_dir = _parent_directory(parent_dir)
        module_zip_path = parent_dir + os.sep + module_name + ".zip"
        full_url_path = None
        for listing in (
            self.model_catalog.get_models(username, password),
            self.workflow_catalog.get_workflows(username, password),
            self.resource_catalog.get_resources(username, password),
        ):
            if module_name in listing:
                full_url_path = listing.get(module_name)
        if full_url_path is None:
            error("<COR22599008E>", ValueError("Invalid module name: `{}`".format(module_name)))
        _check_plain_name(module_name, "module_name")
        url, algorithm, expected = _split_download_address(full_url_path)

        def check_url(address):
            parts = urlsplit(address)
            if not (parts.scheme == "https" or (parts.scheme == "http" and _is_loopback(parts.hostname))):
                error(
                    _INSECURE_URL,
                    ValueError("download address of `{}` must use https (or http to a loopback address), "
                               "got {}`{}://{}`".format(module_name, "" if address == url else "a redirect to ",
                                                        parts.scheme, parts.hostname or "")),
                )

        check_url(url)
        web.WebClient.request_chunks(url, username, password, module_zip_path, show_progress_bar=show_progress_bar,
                                     timeout=timeout, deadline=deadline, check_url=check_url)
        if algorithm is not None:
            actual = _file_digest(module_zip_path, algorithm)
            if actual != expected:
                os.remove(module_zip_path)
                error(
                    _CHECKSUM_MISMATCH,
                    ValueError("download of `{}` has {} {}, the catalogue gives {}".format(
                        module_name, algorithm, actual, expected)),
                )
        return module_zip_path

    def extract(self, zip_path, model_path, force_overwrite=False):
        """Method to extract a downloaded archive to a specified directory.

        The archive is unpacked into a new hidden folder beside
        ``model_path`` and moved into place only when every member is
        written, so a failed extraction leaves ``model_path`` as it was.  Into
        an existing ``model_path`` (with ``force_overwrite``) the members are
        moved over their namesakes; every other file there stays.  Member
        names are kept inside the folder as the host's zip library keeps them
        (a drive and leading "/" dropped, "." and ".." parts removed).  More
        than ``MAX_ARCHIVE_MEMBERS`` members or more than
        ``MAX_ARCHIVE_BYTES`` unpacked bytes make it refuse the archive.

        Parameters
        ----------
        zip_path : str
            The archive; read only when it is unpacked.
        model_path : str, bytes or path-like
            Target directory; returned in absolute form (bytes as bytes).
        force_overwrite : bool, default False
            Unpack even when ``model_path`` exists.

        Returns
        -------
        str or bytes
            The absolute ``model_path``.

        Raises
        ------
        TypeError
            "<COR62841514E>": ``model_path`` is not a str, bytes or path-like.
        ValueError
            "<COR62841507E>" too big, or "<COR62841508E>" (with
            ``force_overwrite``) a member with a folder on its path in an
            existing ``model_path`` that is a symbolic link.
        zipfile.BadZipFile, OSError
            An unreadable archive or an unwritable folder; a member whose
            place in an existing ``model_path`` is taken by a folder (or its
            folder's place by a file) is refused before anything is moved.
        """
        error.type_check(_NOT_A_PATH, str, bytes, os.PathLike, model_path=model_path)
        model_path = os.path.abspath(model_path)  # returned in the form given: bytes stay bytes
        target = os.fsdecode(model_path)
        if not force_overwrite and os.path.exists(target):
            log.info("INFO: Skipped extraction. Archive already extracted in directory: %s", model_path)
            return model_path
        # the archive is opened first: one that is missing or no archive leaves the disk as it was
        with zipfile.ZipFile(zip_path, "r") as archive:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            # a plain mkdir keeps the process's default permissions for the module folder
            staging, lock = temporary_beside(target, directory=True)
            try:
                _extract_members(archive, staging)
                if os.path.lexists(target):
                    # the loads reading it end first
                    held = hold_folder(target, exclusive=True, gate=module.CONFIG_FILE)
                    try:
                        _merge_into(staging, target)
                        flush_tree(target)
                    finally:
                        if held is not None:
                            let_go_folder(held)
                else:
                    place_directory(staging, target, gate=module.CONFIG_FILE, staging_lock=lock)
            finally:
                shutil.rmtree(staging, ignore_errors=True)
                os.close(lock)
        return model_path

    def download(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                 show_progress_bar=False):
        """Download and unpack ``model_name`` into ``<parent_dir>/<model_name>``.

        Nothing is fetched (and no credentials are needed) when that path
        exists, unless ``force_overwrite``.  See ``fetch`` and ``extract``.
        The archive is fetched into a temporary folder beside the model
        (``.<model_name>.zip.<random>.part``), removed when the call ends
        however it ends; a file ``<parent_dir>/<model_name>.zip`` is left
        alone.

        Returns
        -------
        str
            The absolute model directory.

        Raises
        ------
        TypeError
            "<COR62841513E>": ``model_name`` is not a str or path-like.
        ValueError
            "<COR62841513E>" (from ``fetch``): a download is needed and a
            catalogue lists ``model_name``, which is not a plain file name
            (it holds a path separator, or is "", "." or "..").
        FileNotFoundError
            "<COR17079245E>": ``parent_dir`` does not exist.
        """
        error.type_check(_NOT_A_FILE_NAME, str, os.PathLike, model_name=model_name)
        username, password = _resolve_credentials(username, password)
        parent_dir = _parent_directory(parent_dir)
        model_path = os.path.join(parent_dir, model_name)
        if not os.path.exists(parent_dir):
            error("<COR17079245E>", FileNotFoundError("Directory '{}' does not exist.".format(parent_dir)))
        if not force_overwrite and os.path.exists(model_path):
            log.info("INFO: Skipped download. Model already downloaded in directory: %s", parent_dir)
            return model_path
        # The archive goes into a temporary folder of its own in ``parent_dir``:
        # a file of the archive's name there is the caller's.
        archive = os.path.join(parent_dir, os.path.basename(os.fspath(model_name)) + ".zip")
        folder, lock = temporary_beside(archive, directory=True)
        try:
            download_path = self.fetch(model_name, username, password, folder, show_progress_bar=show_progress_bar)
            return self.extract(download_path, model_path, force_overwrite)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
            os.close(lock)

    def download_and_load(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                          show_progress_bar=False, *args, **kwargs):
        """``download`` then ``load`` (with the further arguments); loading runs the module's code."""
        model_path = self.download(
            model_name, username, password, parent_dir, force_overwrite, show_progress_bar=show_progress_bar
        )
        return self.load(model_path, *args, **kwargs)

    def resolve_and_load(self, path_or_name_or_model_reference: Union[str, ModuleBase], **kwargs):
        """Return a module for a loaded module, a saved-module directory or a catalogue name.

        A module is returned as it is; an existing directory goes to
        ``load``; anything else to ``download_and_load``; ``kwargs`` go with
        it.  Loading runs the module's code: trusted sources only.

        Raises
        ------
        TypeError
            "<COR50266694E>": neither a ``str`` nor a ``ModuleBase``.
        """
        error.type_check("<COR50266694E>", str, ModuleBase,
                         path_or_name_or_model_reference=path_or_name_or_model_reference)
        if isinstance(path_or_name_or_model_reference, ModuleBase):
            log.debug("Returning model %s directly", path_or_name_or_model_reference)
            return path_or_name_or_model_reference
        if os.path.isdir(path_or_name_or_model_reference):
            log.debug("Attempting to load model from path %s", path_or_name_or_model_reference)
            return self.load(path_or_name_or_model_reference, **kwargs)
        log.debug("Attempting to find model with name %s", path_or_name_or_model_reference)
        return self.download_and_load(path_or_name_or_model_reference, **kwargs)

    def get_singleton_model_cache_info(self):
        """Return {hash: module type} for the singleton cache."""
        return {key: type(model) for key, model in self.singleton_module_cache.items()}

    def clear_singleton_cache(self):
        """Replace the singleton cache with a new empty one."""
        self.singleton_module_cache = {}
