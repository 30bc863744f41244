"""Warning about constructor keywords that nothing reads.

The estimators collect further keywords in a catch-all so that scikit-learn's
cloning can hand back the objects they hold; a misspelt setting would land
there too and be dropped without a word.
"""
import sys
import warnings

__all__ = ["warn_unused_keywords"]

_PACKAGE = "tavori_ts_libs."


def _caller_stack_level():
    """The ``stacklevel`` of the first caller outside this package, as seen from
    the function that calls this one."""
    level, frame = 2, sys._getframe(2)
    while frame is not None and frame.f_globals.get("__name__", "").startswith(_PACKAGE):
        frame, level = frame.f_back, level + 1
    return level


def warn_unused_keywords(owner, kwarg, used):
    """Warn about the keywords of ``kwarg`` that ``owner``'s constructor does not read
    (those outside ``used``), naming them; the warning points at the caller's line.

    Parameters
    ----------
    owner : object
        The estimator being constructed; its class names the warning.
    kwarg : dict
        The catch-all keywords the constructor received.
    used : iterable of str
        The keywords the constructor reads.
    """
    unused = sorted(key for key in kwarg if key not in used)
    if unused:
        names = ", ".join(repr(key) for key in unused)
        warnings.warn(f"{type(owner).__name__} ignores the keyword argument(s) {names}: "
                      "no such setting (check the spelling)", UserWarning,
                      stacklevel=_caller_stack_level())
