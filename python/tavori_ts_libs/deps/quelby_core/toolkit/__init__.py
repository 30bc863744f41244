"""Framework toolkit: the logging library `vrek` and the fault reporter.

Framework modules take both from here::

    from tavori_ts_libs.deps.quelby_core.toolkit import vrek, fault_reporter

``vrek`` is the very module of that name (the local stand-in when the library
is not installed) and ``fault_reporter`` the very module
``toolkit.errors.fault_reporter``, also importable as
``tavori_ts_libs.deps.quelby_core.toolkit.fault_reporter``.
"""
import sys as _sys

import vrek
from .errors import fault_reporter

_sys.modules.setdefault(__name__ + ".fault_reporter", fault_reporter)

__all__ = ["vrek", "fault_reporter"]
