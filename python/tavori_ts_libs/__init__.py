"""Time-series machine learning: lag windows, windowed forecasters, a statistical
forecasting engine, anomaly detection, imputers, splitters and model management.

Importing the package stays light: it loads no numerical library.  It appends the
folder of local stand-ins for outside top-level libraries to the end of
``sys.path``, so an installed library of the same name always wins.

The package writes its log lines through the loggers ``tavori_ts_libs`` and
``vrek`` (the model-management framework's channels, ``vrek.<CHANNEL>``).  As a
library it prints nothing itself: both have a ``NullHandler``, and lines reach
a console or a file only through the logging set-up of the application
(``logging.basicConfig()``, for example).
"""
import logging as _logging
import os as _os
import sys as _sys

__version__ = "0.1.0"

for _name in (__name__, "vrek"):
    # without a handler, Python's last-resort handler would print every warning and error line to stderr
    _logging.getLogger(_name).addHandler(_logging.NullHandler())

_SHIMS = _os.path.join(_os.path.dirname(__file__), "_shims")
if _SHIMS not in _sys.path:
    _sys.path.append(_SHIMS)
from . import lib_config  # noqa: E402,F401
