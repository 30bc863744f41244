"""Library settings of tavori_ts_libs that the model-management framework reads.

``library_version`` is the package version; a commit record stores it as the
version of the library a model's code lives in.  ``load_path`` is None or a
base directory that the module keeper puts in front of a relative module path
that does not exist.  The framework sees this very module as
``tavori_ts_libs.deps.quelby_core.lib_config``.
"""
from . import __version__ as library_version

load_path = None

__all__ = ["library_version", "load_path"]
