"""Start-up of this package's command lines when they are run as files.

``python .../embedding_search_ranker.py`` puts this folder first on
``sys.path`` and runs the module outside its package: its relative imports
fail, and the package's own scripts would stand in front of the user's
top-level modules of the same names.  A module run so imports this one
under its top-level name (this folder is first on the path) and sets its
``__package__`` to what `enter_package` returns.
"""
import importlib
import os
import sys

PACKAGE = "tavori_ts_libs.deps.zolt.ml.causal_modeling.examples.public_cloud_IA_pipeline"


def enter_package(script):
    """Put the folder holding the package in place of the script's folder on
    ``sys.path``, import the package, and return its name.

    Parameters
    ----------
    script : str
        The ``__file__`` of the module run as a file.
    """
    here = os.path.dirname(os.path.realpath(script))
    root = here
    for _ in PACKAGE.split("."):
        root = os.path.dirname(root)
    if sys.path and os.path.realpath(sys.path[0] or os.curdir) == here:
        sys.path[0] = root
    else:
        sys.path.insert(0, root)
    importlib.import_module(PACKAGE)
    return PACKAGE
