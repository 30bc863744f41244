"""Whether an object's method is a library class's own.

A fast path (C++, batched, cached) reproduces what a library class's own method
computes; where a subclass redefines that method, or a caller sets one on the
object, the path steps aside and the method is called.
"""
import inspect


def is_own_method(obj, name, base):
    """True when ``obj.<name>`` is ``base``'s own member ``name``: neither
    redefined by the class of ``obj`` (or a class between it and ``base``) nor
    set on the object itself.

    Plain, static and class methods are compared as stored in the classes, so a
    class method counts as the base's own too.
    """
    if name in getattr(obj, "__dict__", {}):
        return False
    kind = obj if isinstance(obj, type) else type(obj)
    try:
        return inspect.getattr_static(kind, name) is inspect.getattr_static(base, name)
    except AttributeError:
        return False
