"""Base class from which all workflows inherit; not for direct use.

A workflow is a framework module built from other modules (blocks,
resources, other workflows) that it saves inside its own saved directory::

    from tavori_ts_libs.deps import quelby_core
    from tavori_ts_libs.deps.quelby_core.workflows.base import (
        WorkflowBase, WorkflowSaver)

    @quelby_core.workflow("0d6c...-uuid", "Lag regression", "0.0.1")
    class LagRegression(WorkflowBase):
        def __init__(self, flatten, regressor):
            self.flatten, self.regressor = flatten, regressor

        def save(self, model_path):
            with WorkflowSaver(self, model_path=model_path, module_id=self.MODULE_ID) as saver:
                saver.save_module(self.flatten, "flatten")
                saver.save_module(self.regressor, "regressor")

        @classmethod
        def _load(cls, loader, *args, **kwargs):
            return cls(loader.load_module("flatten"), loader.load_module("regressor"))

A workflow save, as every module save, is written into a temporary directory
beside ``model_path`` and put in place only when the ``with`` block ends
without an error, so a save that fails halfway leaves an earlier save of that
directory as it was (see ``ModuleSaver``).
"""
import os

import semver

from tavori_ts_libs.deps import quelby_core
from tavori_ts_libs.deps.quelby_core import data_model, module_keeper
from tavori_ts_libs.deps.quelby_core.module import ModuleBase, ModuleLoader, ModuleSaver
from tavori_ts_libs.deps.quelby_core.toolkit import vrek
from tavori_ts_libs.deps.quelby_core.toolkit.errors import fault_reporter

__all__ = ["workflow", "WorkflowSaver", "WorkflowLoader", "WorkflowBase"]

log = vrek.use_channel("WFBASE")
error = fault_reporter.get(log)

MISSING_MODULE_PATHS = "Missing `module_paths` in workflow config!"
_MISSING_KEY = "Missing required {} key in config.module_paths!"
_NOT_A_WORKFLOW = "module `{}` is not a workflow."
_NOT_A_MODULE = "`{}` does not extend `ModuleBase`"


def _has_attribute(obj, name):
    """``hasattr`` that counts any failing lookup as absent."""
    try:
        getattr(obj, name)
    except Exception:
        return False
    return True


def workflow(id, name, version):
    """Declare a workflow class: ``@workflow(id, name, version)`` above its class statement.

    Parameters
    ----------
    id : str
        Id to register the workflow under (UUID text).
    name : str
        Human-readable name.
    version : str
        Semantic version ("0.0.1", "1.2.3-rc.1+build.5").

    Returns
    -------
    callable
        The decorator: it sets ``WORKFLOW_ID`` and ``MODULE_ID`` (``id``),
        ``WORKFLOW_NAME`` and ``MODULE_NAME`` (``name``), ``WORKFLOW_VERSION``
        (``version``), ``WORKFLOW_CLASS`` (module path, ".", qualified name)
        and ``PRODUCER_ID`` on the class, enters it in ``MODULE_REGISTRY`` and
        ``WORKFLOW_REGISTRY`` under ``id`` and returns the class itself.

    Raises
    ------
    TypeError
        "<COR35888256E>": an argument is not a str; from the decorator,
        "<COR94314749E>": the class does not extend ``WorkflowBase``.
    ValueError
        ``version`` is not a semantic version (the version parser's error).
    RuntimeError
        From the decorator, "<COR03935755E>": a module (this class included)
        is already registered under ``id``.
    """
    error.type_check("<COR35888256E>", str, id=id, name=name, version=version)
    semver.VersionInfo.parse(version)

    def workflow_decorator(cls):
        if not issubclass(cls, WorkflowBase):
            error("<COR94314749E>", TypeError("`{}` does not extend `WorkflowBase`".format(cls.__name__)))
        cls.WORKFLOW_ID = id
        cls.MODULE_ID = id
        cls.WORKFLOW_NAME = name
        cls.MODULE_NAME = name
        cls.WORKFLOW_VERSION = version
        cls.WORKFLOW_CLASS = "{}.{}".format(cls.__module__, cls.__qualname__)
        cls.PRODUCER_ID = data_model.ProducerId(cls.WORKFLOW_NAME, cls.WORKFLOW_VERSION)
        registered = module_keeper.MODULE_REGISTRY.get(cls.MODULE_ID)
        if registered is not None:
            error("<COR03935755E>", RuntimeError("WORKFLOW_ID `{}` conflicts for classes `{}` and `{}`".format(
                cls.MODULE_ID, cls.__name__, registered.__name__)))
        module_keeper.MODULE_REGISTRY[cls.MODULE_ID] = cls
        module_keeper.WORKFLOW_REGISTRY[cls.WORKFLOW_ID] = cls
        return cls

    return workflow_decorator


class WorkflowSaver(ModuleSaver):
    """Workflow saver that inherits from the module saver.

    A workflow has a workflow id and can save other modules, such as blocks,
    directly.  Use it as a context manager, like ``ModuleSaver``; keyword
    arguments go to ``ModuleSaver`` (``model_path``, ``module_id``, ...).

    The directory is staged and put in place as ``ModuleSaver`` does it:
    until the ``with`` block ends, ``model_path`` and the absolute paths
    handed out by ``save_module`` and ``save_module_list`` point into the
    temporary directory; relative paths are the same either way.

    Parameters
    ----------
    module : ModuleBase
        The module being saved, normally an instance of a declared workflow
        class; its identity is written to ``config`` ("name", "version",
        "workflow_class", "workflow_id").

    Raises
    ------
    FileExistsError
        ``model_path`` is a file, or a directory that holds files but no
        saved module.
    """

    def __init__(self, module, **kwargs):
        super().__init__(**kwargs)
        try:
            if _has_attribute(module, "WORKFLOW_ID"):
                self.config.update({
                    "name": module.WORKFLOW_NAME,
                    "version": module.WORKFLOW_VERSION,
                    "workflow_class": module.WORKFLOW_CLASS,
                    "workflow_id": module.WORKFLOW_ID,
                })
            else:
                log.warning("<COR80155031W>", _NOT_A_WORKFLOW.format(type(module).__name__))
        except BaseException:
            self._discard()
            raise

    def save_module(self, module, relative_path):
        """Save the framework module ``module`` into the sub-directory ``relative_path``.

        Records it in ``config["module_paths"]`` under the key
        ``relative_path``.

        Returns
        -------
        (str, str)
            The directory relative to the workflow's directory and its
            absolute path.

        Raises
        ------
        TypeError
            "<COR30664151E>": ``module`` does not extend ``ModuleBase``.
        """
        if not issubclass(type(module), ModuleBase):
            error("<COR30664151E>", TypeError(_NOT_A_MODULE.format(type(module).__name__)))
        rel_path, abs_path = self.add_dir(relative_path)
        module.save(abs_path)
        self.config.setdefault("module_paths", {})[relative_path] = rel_path
        return rel_path, abs_path

    def save_module_list(self, modules, config_key):
        """Save each module of ``modules`` (relative path -> module) into its sub-directory.

        Records the list of their relative directories, in the dictionary's
        order, in ``config["module_paths"]`` under ``config_key``.

        Returns
        -------
        (list of str, list of str)
            The relative directories and their absolute paths.

        Raises
        ------
        TypeError
            "<COR44644420E>": ``modules`` is not a dict; "<COR54316176E>":
            ``config_key`` is not a str; "<COR67834055E>": a module does not
            extend ``ModuleBase``; "<COR48984754E>": a relative path is not a
            str.
        """
        error.type_check("<COR44644420E>", dict, modules=modules)
        error.type_check("<COR54316176E>", str, config_key=config_key)
        list_of_rel_path = []
        list_of_abs_path = []
        for relative_path, module in modules.items():
            if not issubclass(type(module), ModuleBase):
                error("<COR67834055E>", TypeError(_NOT_A_MODULE.format(type(module).__name__)))
            error.type_check("<COR48984754E>", str, relative_path=relative_path)
            rel_path, abs_path = self.add_dir(relative_path)
            module.save(abs_path)
            list_of_rel_path.append(rel_path)
            list_of_abs_path.append(abs_path)
        self.config.setdefault("module_paths", {})[config_key] = list_of_rel_path
        return list_of_rel_path, list_of_abs_path

    def save_params(self, **kwargs):
        """Merge the keyword arguments into ``config``, replacing keys already there."""
        self.config.update(kwargs)


def _module_paths_entry(config, module_paths_key, no_paths_code, no_key_code):
    """A workflow configuration's ``module_paths[module_paths_key]``; a
    KeyError under ``no_paths_code`` without ``module_paths``, under
    ``no_key_code`` without that key."""
    if "module_paths" not in config:
        error(no_paths_code, KeyError(MISSING_MODULE_PATHS))
    module_paths = config.module_paths
    if module_paths_key not in module_paths:
        error(no_key_code, KeyError(_MISSING_KEY.format(module_paths_key)))
    return module_paths[module_paths_key]


class WorkflowLoader(ModuleLoader):
    """Loads a workflow's internal blocks and resources, used to instantiate a new instance of the workflow.

    Parameters
    ----------
    module : type
        The workflow class being loaded.
    model_path : str
        The saved workflow's directory.

    Raises
    ------
    FileNotFoundError
        The directory holds no ``config.yml``.
    """

    def __init__(self, module, model_path):
        super().__init__(model_path)
        if not _has_attribute(module, "WORKFLOW_ID"):
            log.warning("<COR88287900W>", _NOT_A_WORKFLOW.format(getattr(module, "__name__", module)))

    def _entry_path(self, relative_path):
        """``model_path`` joined with a saved entry, as given (a relative workflow
        directory gives a relative path); an entry that leaves the directory is refused."""
        joined = os.path.join(self.model_path, relative_path)
        self.path(relative_path)
        return joined

    def load_module(self, module_paths_key, load_singleton=False):
        """Load the nested module saved under ``module_paths_key`` (one directory).

        Raises
        ------
        KeyError
            "<COR08580509E>": the configuration has no ``module_paths``;
            "<COR22069088E>": ``module_paths_key`` is not one of its keys.
        ValueError
            "<COR41730252E>": the entry leaves the workflow's directory.
        """
        entry = _module_paths_entry(self.config, module_paths_key, "<COR08580509E>",
                                    "<COR22069088E>")
        path = self._entry_path(entry)
        return quelby_core.load(path, load_singleton=load_singleton)

    def load_module_list(self, module_paths_key):
        """Load the nested modules saved as a list under ``module_paths_key``, in order.

        Raises
        ------
        KeyError
            "<COR52619266E>": the configuration has no ``module_paths``;
            "<COR75976687E>": ``module_paths_key`` is not one of its keys.
        TypeError
            "<COR21790391E>": the entry is not a list.
        ValueError
            "<COR41730252E>": an entry leaves the workflow's directory.
        """
        module_list = _module_paths_entry(self.config, module_paths_key, "<COR52619266E>",
                                          "<COR75976687E>")
        error.type_check("<COR21790391E>", list, module_list=module_list)
        return [quelby_core.load(self._entry_path(relative_path)) for relative_path in module_list]


class WorkflowBase(ModuleBase):
    """Abstract base class for creating workflows.

    A workflow class extends it, is declared with ``workflow`` and
    implements ``save`` (with a ``WorkflowSaver``) and ``_load`` (from a
    ``WorkflowLoader``).
    """

    @classmethod
    def load(cls, model_path, *args, **kwargs):
        """Load a saved workflow of this class from the directory ``model_path``.

        Further arguments go unchanged to ``_load`` after the loader, which
        is closed when ``_load`` returns (see ``ModuleLoader``).  Loading runs
        the saved modules' class code: load only trusted saves.
        """
        with WorkflowLoader(cls, model_path) as loader:
            return cls._load(loader, *args, **kwargs)
