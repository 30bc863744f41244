"""Time-series machine learning: lag windows, windowed forecasters, a statistical
forecasting engine, anomaly detection, imputers, splitters and model management.

Importing the package stays light: it loads no numerical library.  It appends the
folder of local stand-ins for outside top-level libraries to the end of
``sys.path``, so an installed library of the same name always wins.
"""
import os as _os
import sys as _sys

__version__ = "0.1.0"

_SHIMS = _os.path.join(_os.path.dirname(__file__), "_shims")
if _SHIMS not in _sys.path:
    _sys.path.append(_SHIMS)
from . import lib_config  # noqa: E402,F401
