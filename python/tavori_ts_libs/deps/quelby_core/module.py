"""Base class of the framework's modules: blocks, workflows and resources.

A module class sets the class attribute ``MODULE_ID``, the text under which
the framework registers it; the module path of the class (its
``__module__``) tells its kind ("blocks", "workflows" or "resources"), its
feature and its algorithm.  The base is also offered as
``tavori_ts_libs.deps.quelby_core.ModuleBase``.
"""

__all__ = ["ModuleBase"]


class ModuleBase:
    """Base of every block, workflow and resource of the framework.

    It holds no state of its own and needs no constructor call; a subclass
    names itself through its ``MODULE_ID`` class attribute.
    """
