"""What the framework package root offers: the ``block`` decorator, ``load`` and ``workflow``.

``tavori_ts_libs.deps.quelby_core`` re-exports ``MODULE_REGISTRY`` (the very
mapping of ``module_keeper``), ``block``, ``load`` and, on first use,
``workflow`` of ``workflows.base``; importing this module also binds the
package's ``lib_config`` and ``data_model``::

    from tavori_ts_libs.deps import quelby_core

    @quelby_core.block("4f0c...-uuid", "Scaler", "0.0.1")
    class Scale(quelby_core.ModuleBase):
        ...

    scale = quelby_core.load("saved/scale")
"""
from . import data_model, lib_config  # noqa: F401  (bound on the package root)
from .config.config import parse_version
from .module import ModuleBase
from .module_keeper import BLOCK_REGISTRY, MODULE_REGISTRY, ModuleKeeper
from .toolkit import vrek
from .toolkit.errors import fault_reporter

__all__ = ["MODULE_REGISTRY", "block", "load"]

log = vrek.use_channel("MDLMNG")
error = fault_reporter.get(log)

_BAD_DECLARATION = "<COR57302614E>"
_NOT_A_MODULE = "<COR57302615E>"
_ID_CONFLICT = "<COR57302616E>"

_PACKAGE = __name__.rpartition(".")[0]

# The package root's own keeper: no catalogues, one singleton cache for the process.
_keeper = ModuleKeeper(None, None, None, None)


def load(module_path, load_singleton=False, *args, **kwargs):
    """Load a saved module (directory, zip archive or archive bytes); see ``ModuleKeeper.load``.

    Loading runs the saved module's class code: load only trusted modules.
    Singletons share the package root's one keeper cache.
    """
    return _keeper.load(module_path, load_singleton, *args, **kwargs)


def _class_path(cls):
    return "{}.{}".format(cls.__module__, cls.__qualname__)


def block(id, name, version):
    """Declare a block class: ``@block(id, name, version)`` above its class statement.

    Sets ``MODULE_ID`` (``id``), ``MODULE_NAME`` (``name``), ``BLOCK_VERSION``
    (``version``) and ``BLOCK_CLASS`` (module path, ".", qualified name),
    enters the class in ``MODULE_REGISTRY`` and ``BLOCK_REGISTRY`` under
    ``id`` and returns the class itself.  Declaring again a class of the same
    path (a reloaded module) replaces its entry.

    Raises
    ------
    TypeError
        "<COR57302614E>": an argument is not a str; "<COR57302615E>": the
        class does not extend ``ModuleBase``.
    ValueError
        ``version`` is not a version such as "0.0.1".
    RuntimeError
        "<COR57302616E>": another class is registered under ``id``.
    """
    error.type_check(_BAD_DECLARATION, str, id=id, name=name, version=version)
    parse_version(version, "version")

    def block_decorator(cls):
        if not (isinstance(cls, type) and issubclass(cls, ModuleBase)):
            error(_NOT_A_MODULE, TypeError("`{}` does not extend `ModuleBase`".format(
                getattr(cls, "__name__", type(cls).__name__))))
        registered = MODULE_REGISTRY.get(id)
        if registered is not None and _class_path(registered) != _class_path(cls):
            error(_ID_CONFLICT, RuntimeError("MODULE_ID `{}` conflicts for classes `{}` and `{}`".format(
                id, cls.__name__, registered.__name__)))
        cls.MODULE_ID = id
        cls.MODULE_NAME = name
        cls.BLOCK_VERSION = version
        cls.BLOCK_CLASS = _class_path(cls)
        MODULE_REGISTRY[id] = cls
        BLOCK_REGISTRY[id] = cls
        return cls

    return block_decorator


def __getattr__(name):
    """``workflow`` of ``workflows.base``, imported when first asked for."""
    if name == "workflow":
        try:
            from .workflows.base import workflow
        except ModuleNotFoundError as exc:
            if exc.name != _PACKAGE + ".workflows.base":
                raise
            raise AttributeError("module {!r} has no attribute 'workflow': the workflow layer "
                                 "`workflows.base` is not installed".format(_PACKAGE)) from exc
        return workflow
    raise AttributeError("module {!r} has no attribute {!r}".format(_PACKAGE, name))
