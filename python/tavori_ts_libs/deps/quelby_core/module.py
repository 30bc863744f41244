"""Framework modules (blocks, workflows, resources) and their saved directories.

A saved module is a directory whose top level holds ``config.yml``, a YAML
mapping with at least ``module_id`` (the id its class is registered under)
and ``unique_hash`` (identity of this saved instance, or null).  Every other
key and file belongs to the module class.

A module class subclasses ``ModuleBase``, saves itself with a
``ModuleSaver`` and loads itself from a ``ModuleLoader``::

    class Scale(ModuleBase):
        def save(self, model_path):
            with ModuleSaver(model_path=model_path, module_id=self.MODULE_ID) as saver:
                saver.config["factor"] = self.factor

        @classmethod
        def _load(cls, loader, *args, **kwargs):
            return cls(loader.config.factor)

The base is also offered as ``tavori_ts_libs.deps.quelby_core.ModuleBase``.
``config.yml`` is read with YAML's safe loader, so reading a configuration
builds no objects; loading a module, though, runs its class's code (see
``ModuleBase.load``).
"""
import datetime
import io
import os
import shutil
import uuid

import numpy as np
import yaml

from .toolkit import vrek
from .toolkit.atomic_file import (hold_folder, let_go_folder, place_directory, replacing_file, restore_aside,
                                  temporary_beside)
from .toolkit.errors import fault_reporter

__all__ = ["CONFIG_FILE", "MAX_CONFIG_DEPTH", "MAX_CONFIG_NODES", "ModuleBase", "ModuleConfig", "ModuleSaver",
           "ModuleLoader"]

log = vrek.use_channel("MDLMNG")
error = fault_reporter.get(log)

CONFIG_FILE = "config.yml"

_BAD_MODULE_ID = "<COR41730251E>"
_PATH_OUTSIDE = "<COR41730252E>"
_NOT_A_MAPPING = "<COR41730253E>"
_BAD_MODEL_PATH = "<COR41730254E>"
_NOT_STORABLE = "<COR41730255E>"
_TOO_LARGE = "<COR41730256E>"

# Deepest nesting of lists and mappings that a loaded `config.yml` may hold.
# YAML's reader recurses once per level and ends the process (not with an
# error) tens of thousands of levels down; a real configuration is a few levels
# deep, and this many still save again.
MAX_CONFIG_DEPTH = 256
# Most nodes (mappings, lists, scalars) a loaded `config.yml` may hold with
# every alias written out, as a save writes them: a few aliases of aliases
# in a small file would otherwise expand beyond memory and time.
MAX_CONFIG_NODES = 1_000_000

_Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
_Dumper = getattr(yaml, "CSafeDumper", yaml.SafeDumper)
_NEW_HASH = object()


_SCALARS = (str, bytes, int, float, bool, type(None), datetime.date)


def _storable(value, where):
    """``value`` as YAML's safe dumper takes it: NumPy numbers become host numbers
    (containers are walked); anything else it cannot write is refused, naming ``where``."""
    if isinstance(value, np.generic) and isinstance(value.item(), _SCALARS):
        return value.item()
    if isinstance(value, _SCALARS):
        return value
    if isinstance(value, dict):
        return {_storable(k, where): _storable(v, "{}.{}".format(where, k)) for k, v in value.items()}
    if isinstance(value, (list, tuple, set, frozenset)):
        items = [_storable(v, "{}[{}]".format(where, i)) for i, v in enumerate(value)]
        return set(items) if isinstance(value, (set, frozenset)) else items
    error(_NOT_STORABLE, TypeError(
        "module config entry `{}` holds a {}, which `{}` cannot hold; store numbers, strings, "
        "booleans, None, dates, lists and mappings (save arrays and objects as files)".format(
            where, type(value).__name__, CONFIG_FILE)))


def _too_large(path, what, limit_name):
    error(_TOO_LARGE, ValueError("`{}` {} (the limit `{}`); if the file is trusted, raise `{}.{}` to load it".format(
        path, what, limit_name, __name__, limit_name)))


def _check_shape(text, path):
    """Refuse YAML ``text`` (of the file ``path``) nested deeper than ``MAX_CONFIG_DEPTH``
    or holding more than ``MAX_CONFIG_NODES`` nodes with its aliases written out.

    Reads the parser's events, which keeps no recursion, and stops at the
    first level or node past a limit, before the document is built.
    """
    opened = [[0, None]]  # per open collection: its nodes so far (itself included) and its anchor
    sizes = {}  # anchor -> nodes of the anchored node written out
    total = 0
    for event in yaml.parse(text, Loader=_Loader):
        if isinstance(event, yaml.CollectionStartEvent):
            opened.append([1, event.anchor])
            if len(opened) - 1 > MAX_CONFIG_DEPTH:
                _too_large(path, "nests lists or mappings more than {} levels deep".format(MAX_CONFIG_DEPTH),
                           "MAX_CONFIG_DEPTH")
            total += 1
        elif isinstance(event, yaml.CollectionEndEvent):
            nodes, anchor = opened.pop()
            opened[-1][0] += nodes
            if anchor is not None:
                sizes[anchor] = nodes
            continue
        elif isinstance(event, (yaml.ScalarEvent, yaml.AliasEvent)):
            # an unknown anchor counts one node; the loader then reports it
            nodes = sizes.get(event.anchor, 1) if isinstance(event, yaml.AliasEvent) else 1
            opened[-1][0] += nodes
            if isinstance(event, yaml.ScalarEvent) and event.anchor is not None:
                sizes[event.anchor] = 1
            total += nodes
        else:
            continue
        if total > MAX_CONFIG_NODES:
            _too_large(path, "holds more than {} nodes with its aliases written out".format(MAX_CONFIG_NODES),
                       "MAX_CONFIG_NODES")


def _inside(root, relative_path, name):
    """``root`` joined with ``relative_path``, refused when it leaves ``root``."""
    error.type_check(_PATH_OUTSIDE, str, **{name: relative_path})
    full = os.path.normpath(os.path.join(root, relative_path))
    if os.path.isabs(relative_path) or os.path.commonpath([root, full]) != root:
        error(
            _PATH_OUTSIDE,
            ValueError("`{}` must be a path inside the module directory, got {!r}".format(name, relative_path)),
        )
    return full


class ModuleConfig(dict):
    """The mapping of a saved module's ``config.yml``.

    Keys read by item (``config["module_id"]``) or by attribute
    (``config.module_paths``); ``unique_hash`` reads as None when absent.
    A missing ``module_id`` raises ``KeyError`` naming it.
    """

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return self[name]
        except KeyError:
            if name == "unique_hash":
                return None
            raise AttributeError("module config has no key `{}`".format(name)) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __missing__(self, key):
        raise KeyError("module config has no key `{}`".format(key))

    @classmethod
    def load(cls, module_path):
        """Read ``config.yml`` of the saved-module directory ``module_path``.

        When nothing is at ``module_path`` but a save killed midway left the
        earlier complete directory aside, that directory is put back first.
        The file's shape is checked before it is built: it may nest lists
        and mappings at most ``MAX_CONFIG_DEPTH`` levels deep and hold at
        most ``MAX_CONFIG_NODES`` nodes with its aliases written out.

        Raises
        ------
        FileNotFoundError
            The directory holds no ``config.yml``.
        ValueError
            "<COR41730253E>": the file is not a YAML mapping.
            "<COR41730256E>": the file passes one of the two limits; the
            message names the file, the limit and how to raise it.
        yaml.YAMLError
            The file is not YAML.
        """
        if not os.path.lexists(module_path):
            restore_aside(os.path.realpath(module_path))
        path = os.path.join(module_path, CONFIG_FILE)
        with open(path, encoding="utf-8") as stream:
            text = stream.read()
        _check_shape(text, path)
        data = yaml.load(text, Loader=_Loader)
        if not isinstance(data, dict):
            error(_NOT_A_MAPPING, ValueError("`{}` of `{}` is not a mapping".format(CONFIG_FILE, module_path)))
        return cls(data)

    def save(self, module_path):
        """Write the mapping as ``config.yml`` into ``module_path``.

        The file is written under a temporary name and renamed into place, so
        a reader sees the old file or the new one, never a part.  NumPy
        numbers are written as the host numbers they hold.

        Raises
        ------
        TypeError
            "<COR41730255E>": an entry holds a value YAML cannot write
            (an array, an object); the message names the entry.
        """
        data = {key: _storable(value, key) for key, value in self.items()}
        with replacing_file(os.path.join(module_path, CONFIG_FILE)) as raw:
            stream = io.TextIOWrapper(raw, encoding="utf-8")
            yaml.dump(data, stream, Dumper=_Dumper, sort_keys=False, allow_unicode=True)
            stream.detach()  # flushed; the raw file stays open for its owner


def _staging_target(model_path):
    """The real final directory for ``model_path``, after checking it may be replaced.

    A save replaces the whole directory, so only a missing path, an empty
    directory or a saved module's directory (one holding ``config.yml``) may
    be the target; anything else would lose files that are not the saver's.
    """
    final = os.path.realpath(os.path.abspath(os.fspath(model_path)))
    if os.path.lexists(final):
        if not os.path.isdir(final):
            raise FileExistsError("`model_path` {!r} exists and is not a directory".format(os.fspath(model_path)))
        if os.listdir(final) and not os.path.isfile(os.path.join(final, CONFIG_FILE)):
            raise FileExistsError(
                "`model_path` {!r} holds files but no saved module (no `{}`); a save replaces "
                "the whole directory, so it is left untouched".format(os.fspath(model_path), CONFIG_FILE))
    return final


class ModuleSaver:
    """Writes one saved-module directory; use it as a context manager.

    The directory is written under a temporary name beside ``model_path``
    (``.<name>.<random>.part``) and, when the ``with`` block ends without an
    error, ``config.yml`` is written last, everything is flushed to the disk
    and the directory takes the place of ``model_path``, replacing an earlier
    save there as a whole (in one step on Linux; see ``place_directory``);
    when it fails, the temporary directory is removed and an earlier save is
    kept.  A save killed (or a machine stopped) at any point leaves the
    earlier save or the new one loadable: where a kill left the earlier one
    aside, the next load or save of ``model_path`` puts it back, and the next
    save removes the temporary directories left.  Until the block ends
    ``model_path`` and the absolute paths that ``add_dir`` hands out point
    into the temporary directory; relative paths are the same either way.  A saver that is not
    closed by a ``with`` block saves nothing.

    Parameters (keywords only)
    --------------------------
    model_path : str or path-like
        The directory to save into (its parents are made when missing): a
        new path, an empty directory or an earlier save.
    module_id : str
        Id the module's class is registered under.
    unique_hash : str or None, optional
        Identity of this saved instance (key of the keepers' singleton
        caches); a new UUID text by default.
    **params
        Further configuration entries.

    Attributes
    ----------
    model_path : str
        Absolute directory being written: the temporary one until the
        ``with`` block ends, ``model_path`` (symbolic links resolved) after.
    config : ModuleConfig
        Becomes ``config.yml``; add entries freely.

    Raises
    ------
    FileExistsError
        ``model_path`` is a file, or a directory that holds files but no
        saved module.
    """

    def __init__(self, *, model_path, module_id, unique_hash=_NEW_HASH, **params):
        error.type_check(_BAD_MODEL_PATH, str, os.PathLike, model_path=model_path)
        error.type_check(_BAD_MODULE_ID, str, module_id=module_id)
        if unique_hash is _NEW_HASH:
            unique_hash = str(uuid.uuid4())
        error.type_check(_BAD_MODULE_ID, str, allow_none=True, unique_hash=unique_hash)
        self._final_path = _staging_target(model_path)
        os.makedirs(os.path.dirname(self._final_path), exist_ok=True)
        self._staging, self._lock = temporary_beside(self._final_path, directory=True)
        self.model_path = self._staging
        self.config = ModuleConfig(module_id=module_id, unique_hash=unique_hash, **params)

    def _discard(self):
        """Remove the temporary directory (when still there) and release it."""
        if self._lock is None:
            return
        if os.path.lexists(self._staging):
            shutil.rmtree(self._staging, ignore_errors=True)
        os.close(self._lock)
        self._lock = None

    def add_dir(self, relative_path):
        """Make the directory ``relative_path`` inside the module directory.

        Returns
        -------
        (str, str)
            The directory relative to the module directory (normalised) and
            its absolute path.

        Raises
        ------
        ValueError
            "<COR41730252E>": the path is absolute or leaves the directory.
        """
        full = _inside(self.model_path, relative_path, "relative_path")
        os.makedirs(full, exist_ok=True)
        return os.path.relpath(full, self.model_path), full

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            if exc_type is None and self._lock is not None:
                self.config.save(self._staging)
                place_directory(self._staging, self._final_path, gate=CONFIG_FILE, staging_lock=self._lock)
                self.model_path = self._final_path
        finally:
            self._discard()
        return False


class ModuleLoader:
    """Reads one saved-module directory for its class's ``_load``.

    From its making until it is closed, the loader holds the directory
    against saves: a save of the same path (in any process) waits to put
    its version in place, so ``config`` and every file read through
    ``path`` belong to one save.  Close it when reading is done, or use it
    as a context manager (``with ModuleLoader(path) as loader:``);
    ``ModuleBase.load`` does.  One that is dropped unclosed lets go when it
    is collected.  A save waits at most
    ``toolkit.atomic_file.MAX_LOCK_WAIT`` seconds, then fails, so keep no
    loader open while saving the same path.  A directory that may be read
    but not listed is held by its ``config.yml``.
    A child forked while the loader is open does not hold the directory.

    Parameters
    ----------
    model_path : str
        The saved-module directory.

    Attributes
    ----------
    model_path : str
        As given.
    config : ModuleConfig
        The saved ``config.yml``.

    Raises
    ------
    FileNotFoundError
        The directory holds no ``config.yml``.
    TimeoutError
        A save held the directory longer than ``MAX_LOCK_WAIT`` seconds.
    """

    _held = None

    def __init__(self, model_path):
        self.model_path = model_path
        if isinstance(model_path, (str, os.PathLike)):
            try:
                self._held = hold_folder(model_path, gate=CONFIG_FILE)
            except PermissionError:
                pass  # a folder that cannot be listed and holds no gate cannot be held: read without a hold
        try:
            self.config = ModuleConfig.load(model_path)
        except BaseException:
            self.close()
            raise

    def close(self):
        """Let saves of the directory go on; the loader's config stays readable."""
        self._let_go(wait=True)

    def _let_go(self, wait):
        held, self._held = self._held, None
        if held is not None:
            let_go_folder(held, wait=wait)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close()
        return False

    def __del__(self):
        # A collection may run anywhere (inside a load or save of this thread, in
        # a fork's hooks): the hold ends without waiting for the lock table.
        self._let_go(wait=False)

    def path(self, relative_path):
        """Absolute path of ``relative_path`` inside the module directory.

        Raises
        ------
        ValueError
            "<COR41730252E>": the path is absolute or leaves the directory.
        """
        return _inside(os.path.abspath(self.model_path), relative_path, "relative_path")


class ModuleBase:
    """Base of every block, workflow and resource of the framework.

    It holds no state and needs no constructor call.  A subclass is named by
    its ``MODULE_ID`` (set by the ``block`` or ``workflow`` decorator) and
    implements ``save`` and ``_load``.
    """

    def save(self, path):
        """Save the module into the directory ``path`` (see ``ModuleSaver``)."""
        raise NotImplementedError("{} does not implement `save`".format(type(self).__name__))

    @classmethod
    def load(cls, module_path, *args, **kwargs):
        """Load a saved module of this class from the directory ``module_path``.

        Builds a ``ModuleLoader`` and hands it, with the further arguments,
        to ``_load``; the loader is closed when ``_load`` returns, so a save
        of ``module_path`` waits until then.  Loading runs the class's loading
        code, which may unpickle or import what the saved files name: load
        only modules that come from a trusted source.
        """
        with ModuleLoader(module_path) as loader:
            return cls._load(loader, *args, **kwargs)

    @classmethod
    def _load(cls, loader, *args, **kwargs):
        """Build an instance from ``loader`` (a ``ModuleLoader``); subclasses implement it."""
        raise NotImplementedError("{} does not implement `_load`".format(cls.__name__))

    def stream(self, flow):
        """Run the module over a record flow: ``flow.map(self.run)`` unless overridden.

        This is what piping a record flow into a module (``flow | module``) calls.
        """
        return flow.map(self.run)
