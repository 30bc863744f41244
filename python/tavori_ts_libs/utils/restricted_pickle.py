"""Reading pickles that come from outside.

`RestrictedUnpickler` looks up only the classes and functions its caller
allows, so reading a file never runs code the file names, and it rebuilds
NumPy dtypes and arrays under checks of its own.  NumPy takes a dtype's flags
and an array's raw bytes from a pickle as they are: a dtype whose flags deny
the objects it holds, or object slots filled from raw bytes, would make NumPy
read bytes of the file as object pointers and crash the process.  So a dtype
or an array is made only together with its state, in private, and a dtype
must be one NumPy's own constructor makes from the same fields.
"""
import _compat_pickle
import pickle
from collections.abc import Mapping

import numpy as np

try:
    from numpy._core import multiarray as _multiarray, numeric as _numeric
except ImportError:  # NumPy 1
    from numpy.core import multiarray as _multiarray, numeric as _numeric

# NumPy arrays, dtypes and scalars, under the module names of NumPy 1 and 2
# (pickle protocol 5 rebuilds an array from its buffer with _frombuffer).
NUMPY_GLOBALS = frozenset({
    ("numpy", "ndarray"),
    ("numpy", "dtype"),
    ("numpy.core.multiarray", "_reconstruct"),
    ("numpy.core.multiarray", "scalar"),
    ("numpy.core.numeric", "_frombuffer"),
    ("numpy._core.multiarray", "_reconstruct"),
    ("numpy._core.multiarray", "scalar"),
    ("numpy._core.numeric", "_frombuffer"),
})

# The functions NumPy pickles call to make an empty array that its state then fills.
_ARRAY_MAKERS = (_multiarray._reconstruct, np.ma.core._mareconstruct)


def _holds_objects(dtype):
    """True when items of ``dtype`` hold Python objects, judged by its fields, not its flags."""
    if dtype.kind == "O":
        return True
    if dtype.subdtype is not None:
        return _holds_objects(dtype.subdtype[0])
    return dtype.fields is not None and any(_holds_objects(entry[0]) for entry in dtype.fields.values())


def _reference_dtype(dtype):
    """The dtype NumPy's constructor makes from the fields, sub-array or type code of
    ``dtype``, or None when those parts are not well-formed."""
    names, fields = dtype.names, dtype.fields
    if names is not None or fields is not None:
        if not isinstance(names, tuple) or not isinstance(fields, Mapping):
            return None
        entries = [fields.get(name) for name in names]
        if not all(isinstance(entry, tuple) and len(entry) in (2, 3) and isinstance(entry[0], np.dtype)
                   and type(entry[1]) is int for entry in entries):
            return None
        spec = {"names": list(names), "formats": [entry[0] for entry in entries],
                "offsets": [entry[1] for entry in entries], "itemsize": dtype.itemsize}
        if any(len(entry) == 3 for entry in entries):
            spec["titles"] = [entry[2] if len(entry) == 3 else None for entry in entries]
        return np.dtype(spec, align=dtype.isalignedstruct)
    if dtype.subdtype is not None:
        return np.dtype(dtype.subdtype)
    return np.dtype(dtype.str)


def _is_made_by_numpy(dtype):
    """True when ``dtype`` equals, flag for flag, what NumPy's constructor makes of its parts."""
    try:
        reference = _reference_dtype(dtype)
    except Exception:  # parts NumPy's constructor refuses: not a dtype it would make
        return False
    return (reference is not None and reference == dtype
            and (reference.flags & 0xFF) == (dtype.flags & 0xFF)
            and (reference.itemsize, reference.alignment) == (dtype.itemsize, dtype.alignment))


class _Unbuilt:
    """A NumPy dtype or array the file asked for, made only once its state arrives."""

    def __init__(self, make, args):
        self.make, self.args = make, args
        self.memo_keys = []


class _Memo(dict):
    """The unpickler's memo, noting where it keeps each unbuilt object."""

    def __setitem__(self, key, value):
        if isinstance(value, _Unbuilt):
            value.memo_keys.append(key)
        super().__setitem__(key, value)


class RestrictedUnpickler(pickle._Unpickler):
    """Unpickler that looks up only allowed globals and rebuilds NumPy objects safely.

    Parameters
    ----------
    file : binary file
        The pickle to read.
    allowed : set of (str, str), or callable
        The (module, name) pairs the file may refer to, or a function of
        module and name that returns the object the file may refer to by
        them, or None to refuse it.  Names of Python 2 pickles are mapped
        to their Python 3 modules first.
    what : str
        Names the data in refusals, e.g. "database cache".
    allowed_text : str or None
        Says in the refusal of a global what the file may hold instead.

    Raises
    ------
    pickle.UnpicklingError
        From `load`, when the file refers to a global outside ``allowed``,
        calls a NumPy array or dtype class itself, holds a dtype that NumPy's
        constructor would not make from its fields (flags that deny the
        objects it holds, fields outside the item), fills object slots of an
        array or scalar from raw bytes, or leaves an array or dtype without
        its state.
    """

    # The pure-Python unpickler, whose opcode handlers can be replaced: the
    # ones that call, build or memoise objects run through the checks below.
    dispatch = dict(pickle._Unpickler.dispatch)

    def __init__(self, file, allowed=frozenset(), what="pickle", allowed_text=None):
        super().__init__(file)
        self.memo = _Memo()
        self._allowed = allowed
        self._what = what
        self._allowed_text = allowed_text
        self._unbuilt = {}

    def refuse(self, detail):
        """The refusal of this file, ``detail`` saying what it holds."""
        return pickle.UnpicklingError("ERROR: %s %s" % (self._what, detail))

    def find_class(self, module, name):
        if self.proto < 3 and self.fix_imports:
            # names of pickles written by Python 2, as the standard unpickler maps them
            module, name = _compat_pickle.NAME_MAPPING.get((module, name), (module, name))
            module = _compat_pickle.IMPORT_MAPPING.get(module, module)
        if callable(self._allowed):
            found = self._allowed(module, name)
        elif (module, name) in self._allowed:
            found = super().find_class(module, name)
        else:
            found = None
        if found is None:
            raise self.refuse("refers to %s.%s, which it may not hold%s" % (
                module, name, "" if self._allowed_text is None else ": " + self._allowed_text))
        return found

    def load(self):
        result = super().load()
        if self._unbuilt:
            raise self.refuse("holds a NumPy array or dtype without its state")
        return result

    def _call(self, func, args, kwargs=None):
        """``func(*args, **kwargs)`` for the file, NumPy's array rebuilders under checks."""
        if isinstance(func, type) and issubclass(func, (np.ndarray, np.dtype)):
            if func is np.dtype and not kwargs and len(args) == 3 and args[2]:
                # a new dtype (its third argument asks for a copy), made when its state arrives
                return self._defer(np.dtype, args)
            self._check_class(func)
        if any(func is maker for maker in _ARRAY_MAKERS) and not kwargs:
            return self._defer(func, args)
        if func is _multiarray.scalar and len(args) == 2:
            self._check_payload(args[0], args[1], "scalar")
        elif func is _numeric._frombuffer and len(args) >= 2:
            self._check_payload(args[1], args[0], "array")
        return func(*args, **(kwargs or {}))

    def _defer(self, make, args):
        unbuilt = _Unbuilt(make, args)
        self._unbuilt[id(unbuilt)] = unbuilt
        return unbuilt

    def _check_payload(self, dtype, payload, kind):
        if (isinstance(dtype, np.dtype) and dtype.kind != "O" and _holds_objects(dtype)
                and not isinstance(payload, (list, np.ndarray))):
            raise self.refuse("fills the object slots of a NumPy %s from raw bytes" % kind)

    def _build(self, unbuilt, state):
        """The object ``unbuilt`` stands for, made and given ``state`` here, unseen by the file."""
        obj = unbuilt.make(*unbuilt.args)
        if isinstance(obj, np.dtype):
            obj.__setstate__(state)
            if not _is_made_by_numpy(obj):
                raise self.refuse("holds a NumPy dtype whose flags or fields NumPy would not give it")
            return obj
        # array state: (version, shape, dtype, is_fortran, data), masked arrays add the mask and fill
        if not isinstance(state, tuple) or len(state) < 5:
            raise self.refuse("holds a NumPy array state of unknown form")
        self._check_payload(state[2], state[4], "array")
        obj.__setstate__(state)
        return obj

    def load_build(self):
        state = self.stack.pop()
        inst = self.stack[-1]
        if isinstance(inst, _Unbuilt):
            obj = self._build(inst, state)
            del self._unbuilt[id(inst)]
            self.stack[-1] = obj
            for key in inst.memo_keys:
                if self.memo.get(key) is inst:
                    dict.__setitem__(self.memo, key, obj)
            return
        if isinstance(inst, (np.ndarray, np.dtype, np.generic)):
            raise self.refuse("sets the state of an existing NumPy %s" % type(inst).__name__)
        self.stack.append(state)
        pickle._Unpickler.load_build(self)

    dispatch[pickle.BUILD[0]] = load_build

    def load_reduce(self):
        args = self.stack.pop()
        self.stack[-1] = self._call(self.stack[-1], args)

    dispatch[pickle.REDUCE[0]] = load_reduce

    def load_newobj(self):
        args = self.stack.pop()
        cls = self.stack.pop()
        self._check_class(cls)
        self.append(cls.__new__(cls, *args))

    dispatch[pickle.NEWOBJ[0]] = load_newobj

    def load_newobj_ex(self):
        kwargs = self.stack.pop()
        args = self.stack.pop()
        cls = self.stack.pop()
        self._check_class(cls)
        self.append(cls.__new__(cls, *args, **kwargs))

    dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

    def _instantiate(self, klass, args):
        # INST and OBJ: a call with the arguments, or an instance made without any
        if args or not isinstance(klass, type) or hasattr(klass, "__getinitargs__"):
            self.append(self._call(klass, tuple(args)))
        else:
            self._check_class(klass)
            self.append(klass.__new__(klass))

    def _check_class(self, cls):
        if isinstance(cls, type) and issubclass(cls, np.dtype):
            raise self.refuse("makes a NumPy dtype other than a new copy, which its state would change")
        if isinstance(cls, type) and issubclass(cls, np.ndarray):
            raise self.refuse("calls %s itself, which may fill an array from raw bytes" % cls.__name__)
