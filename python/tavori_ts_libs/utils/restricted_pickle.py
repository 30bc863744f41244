"""Reading pickles that come from outside.

`RestrictedUnpickler` looks up only the classes and functions its caller
allows, so reading a file never runs code the file names, and it rebuilds
NumPy dtypes and arrays under checks of its own.  NumPy takes a dtype's flags
and an array's raw bytes from a pickle as they are: a dtype whose flags deny
the objects it holds, or object slots filled from raw bytes, would make NumPy
read bytes of the file as object pointers and crash the process.  So a dtype
or an array is made only together with its state, in private, and a dtype
must be one NumPy's own constructor makes from the same fields.

An object that is made only once its state arrives stays a private
placeholder until then; a file that would hand that placeholder to anything
else first (a second reference to it, a container, a call) is refused.  Other
readers (the pandas objects of `restricted_pandas`) defer their objects the
same way, through `Unbuilt` and `StandIn`.

A file of a few bytes may not ask for a great deal of memory: what a call
builds (a range taken item by item, a size given as a number, text or bytes
converted, an array's shape) may hold no more items than the file has given
bytes so far, or ``MIN_ITEM_BUDGET`` when that is more.  Dictionaries, lists
and sets are the only objects a file may add items to.
"""
import _compat_pickle
import copyreg
import numbers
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

#: Items any one call of a file may build, however few bytes the file has given.
MIN_ITEM_BUDGET = 1 << 16

# Calls whose integer argument is the size of what they build.
_SIZED_BY_NUMBER = (bytes, bytearray, np.void)
# What the calls of a file may return at most as many items of as the budget allows.
_COUNTED_RESULTS = (str, bytes, bytearray, list, tuple, dict, set, frozenset)


class Refusal(pickle.UnpicklingError):
    """Raised by a builder of a reader's objects: the file holds what its message says."""


_BROKEN_PICKLE_ERRORS = {}


def _broken_pickle_error(err, message):
    """An ``UnpicklingError`` with ``message`` that is also of ``err``'s kind.

    The standard unpickler reports a pickle cut short or garbled as an
    ``UnpicklingError``; the pure-Python one that `RestrictedUnpickler`
    builds on meets the same bytes as an IndexError, EOFError, struct error
    and the like.  The error made here is both, so that either handler
    catches it.
    """
    kind = type(err)
    if kind not in _BROKEN_PICKLE_ERRORS:
        try:
            _BROKEN_PICKLE_ERRORS[kind] = type("UnpicklingError", (pickle.UnpicklingError, kind),
                                               {"__module__": __name__, "__str__": BaseException.__str__})
        except TypeError:  # a kind whose layout cannot be combined
            _BROKEN_PICKLE_ERRORS[kind] = pickle.UnpicklingError
    try:
        return _BROKEN_PICKLE_ERRORS[kind](message)
    except Exception:  # a kind whose constructor wants more than a message
        return pickle.UnpicklingError(message)


class Unbuilt:
    """An object the file asked for, made by ``build(state)`` only once its state arrives.

    Parameters
    ----------
    build : callable
        Makes the object from the state the file gives it; raises `Refusal`
        for a state that would not make a sound object.
    what : str
        Names the object in refusals, e.g. "NumPy array".
    """

    def __init__(self, build, what):
        self.build, self.what = build, what
        self.memo_keys = []


class StandIn:
    """What a file gets for a class whose objects are rebuilt rather than made from raw state.

    Parameters
    ----------
    cls : type
        The class stood for; readers' builders take it from the stand-in.
    build : callable or None
        Making an object of the class (``NEWOBJ``, ``copyreg._reconstructor``)
        gives an `Unbuilt` that ``build(state)`` turns into the object once
        the file sets its state, or, with ``stateful=False``, ``build(None)``
        at once (a state the file then sets is dropped).  None refuses such
        a file.
    call : callable or None
        What a call of the class runs instead (a constructor that checks its
        arguments), or None to refuse the call.
    """

    def __init__(self, cls, build=None, stateful=True, call=None):
        self.cls, self.build, self.stateful, self.call = cls, build, stateful, call
        self.name = "%s %s" % (cls.__module__.split(".")[0], cls.__name__)

    def __repr__(self):
        return "<stand-in for %s>" % self.name


def _lazy_lengths(value, depth=3):
    """Lengths of the lazy sequences (ranges, range indexes) in ``value`` and the containers it holds."""
    if isinstance(value, range) or type(value).__name__ == "RangeIndex":
        try:
            yield len(value)
        except OverflowError:
            yield float("inf")
    elif depth and isinstance(value, (list, tuple)):
        for item in value:
            yield from _lazy_lengths(item, depth - 1)
    elif depth and isinstance(value, dict):
        for item in value.values():
            yield from _lazy_lengths(item, depth - 1)


class _Opcodes(dict):
    """Opcode handlers; a byte that is no opcode refuses the file (the plain unpickler raises KeyError)."""

    def __missing__(self, code):
        raise Refusal("holds the byte %r where an opcode belongs: it is no pickle" % bytes([code]))


class _CountingReader:
    """The file of a pickle, counting the bytes read from it."""

    def __init__(self, file):
        self._file = file
        self.count = 0

    def tell(self):
        return self.count

    def read(self, size=-1):
        data = self._file.read(size)
        self.count += len(data)
        return data

    def readline(self):
        line = self._file.readline()
        self.count += len(line)
        return line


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


class _Memo(dict):
    """The unpickler's memo, noting where it keeps each unbuilt object."""

    def __setitem__(self, key, value):
        if isinstance(value, Unbuilt):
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
        to their Python 3 modules first.  The function may return a
        `StandIn` for a class whose objects are to be rebuilt.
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
        array or scalar from raw bytes, leaves an array or dtype without its
        state or uses it before its state is set, sets the state of an
        object already made, adds items to anything but a dict, list or set,
        or asks a call to build more items than its bytes allow (see
        ``MIN_ITEM_BUDGET``); and when its bytes are cut short or garbled
        (then also of the kind the pure-Python unpickler met them as, e.g.
        an EOFError).
    """

    # The pure-Python unpickler, whose opcode handlers can be replaced: the
    # ones that call, build, copy or fill objects run through the checks below.
    dispatch = _Opcodes(pickle._Unpickler.dispatch)

    def __init__(self, file, allowed=frozenset(), what="pickle", allowed_text=None):
        try:
            start = file.tell()
        except (AttributeError, OSError):  # no position to ask: count the bytes as they are read
            file = _CountingReader(file)
            start = 0
        self._bytes_read = lambda: file.tell() - start
        super().__init__(file)
        self.memo = _Memo()
        self._allowed = allowed
        self._what = what
        self._allowed_text = allowed_text
        self._unbuilt = {}
        self._made_whole = {}
        self._named = {}  # what find_class gave the file: shared objects, whose state it may not set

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
        self._named[id(found)] = found
        return found

    def load(self):
        try:
            result = super().load()
        except Refusal as refusal:
            raise self.refuse(str(refusal)) from None
        except (pickle.UnpicklingError, OSError, MemoryError, RecursionError):
            raise
        except Exception as err:  # bytes that are no whole pickle: cut short or garbled
            raise _broken_pickle_error(err, "ERROR: %s is no whole pickle: %s: %s"
                                       % (self._what, type(err).__name__, err)) from err
        if self._unbuilt:
            what = next(iter(self._unbuilt.values())).what
            raise self.refuse("holds a %s without its state" % what)
        return result

    def _budget(self):
        """Items one call may build: the bytes read so far, at least ``MIN_ITEM_BUDGET``."""
        return max(MIN_ITEM_BUDGET, self._bytes_read())

    def _refuse_size(self, size, what):
        raise self.refuse("asks %s for %s items after %d bytes; a call may build no more items than the "
                          "file has given bytes, or MIN_ITEM_BUDGET (%d) in tavori_ts_libs.utils."
                          "restricted_pickle when that is more: raise it to read such a file"
                          % (what, size, self._bytes_read(), MIN_ITEM_BUDGET))

    def _check_sizes(self, func, args, kwargs):
        """Refuse a call whose arguments would make it build more items than the budget."""
        budget = self._budget()
        name = getattr(func, "__qualname__", type(func).__name__)
        for value in (*args, *kwargs.values()):
            for length in _lazy_lengths(value):
                if length > budget:
                    self._refuse_size(length, "%s (through a range)" % name)
        if any(func is sized for sized in _SIZED_BY_NUMBER):
            for value in (*args, *kwargs.values()):
                if isinstance(value, numbers.Integral) and value > budget:
                    self._refuse_size(value, name)
        if any(func is maker for maker in _ARRAY_MAKERS) and len(args) >= 3:
            shape = args[1] if func is _multiarray._reconstruct else args[2]
            self._check_shape(shape, name)

    def _check_shape(self, shape, what):
        budget = self._budget()
        dims = shape if isinstance(shape, tuple) else (shape,)
        for dim in dims:
            if isinstance(dim, numbers.Integral) and dim > budget:
                self._refuse_size(dim, what)
        if all(isinstance(dim, numbers.Integral) for dim in dims) and np.prod(dims, dtype=object) > budget:
            self._refuse_size(np.prod(dims, dtype=object), what)

    def _call(self, func, args, kwargs=None):
        """``func(*args, **kwargs)`` for the file, NumPy's array rebuilders under checks."""
        kwargs = kwargs or {}
        if isinstance(func, StandIn):
            if func.call is None:
                raise self.refuse("calls %s itself, which its objects are not made by" % func.name)
            func = func.call
        if func is copyreg._reconstructor and args and isinstance(args[0], StandIn):
            return self._make(args[0])
        if func is copyreg._reconstructor and args:
            self._check_class(args[0])
        self._check_sizes(func, args, kwargs)
        if isinstance(func, type) and issubclass(func, (np.ndarray, np.dtype)):
            if func is np.dtype and not kwargs and len(args) == 3 and args[2]:
                # a new dtype (its third argument asks for a copy), made when its state arrives
                return self._defer(lambda state: self._build_numpy(np.dtype, args, state), "NumPy dtype")
            self._check_class(func)
        if any(func is maker for maker in _ARRAY_MAKERS) and not kwargs:
            return self._defer(lambda state: self._build_numpy(func, args, state), "NumPy array")
        if func is _multiarray.scalar and len(args) == 2:
            self._check_payload(args[0], args[1], "scalar")
        elif func is _numeric._frombuffer and len(args) >= 2:
            self._check_payload(args[1], args[0], "array")
            if len(args) >= 3:
                self._check_shape(args[2], "NumPy array")
        result = func(*args, **kwargs)
        if isinstance(result, Unbuilt):
            self._unbuilt[id(result)] = result
        elif isinstance(result, _COUNTED_RESULTS) and len(result) > self._budget():
            self._refuse_size(len(result), getattr(func, "__qualname__", "a call"))
        return result

    def _defer(self, build, what):
        unbuilt = Unbuilt(build, what)
        self._unbuilt[id(unbuilt)] = unbuilt
        return unbuilt

    def _make(self, stand_in):
        """An object of the class ``stand_in`` stands for: unbuilt until its state arrives."""
        if stand_in.build is None:
            raise self.refuse("makes a %s without its constructor" % stand_in.name)
        if not stand_in.stateful:
            obj = stand_in.build(None)
            self._made_whole[id(obj)] = obj  # a state the file sets on it next is dropped
            return obj
        return self._defer(stand_in.build, stand_in.name)

    def _check_payload(self, dtype, payload, kind):
        if (isinstance(dtype, np.dtype) and dtype.kind != "O" and _holds_objects(dtype)
                and not isinstance(payload, (list, np.ndarray))):
            raise self.refuse("fills the object slots of a NumPy %s from raw bytes" % kind)

    def _build_numpy(self, make, args, state):
        """The NumPy object ``make(*args)`` given ``state``, made here, unseen by the file."""
        obj = make(*args)
        if isinstance(obj, np.dtype):
            obj.__setstate__(state)
            if not _is_made_by_numpy(obj):
                raise self.refuse("holds a NumPy dtype whose flags or fields NumPy would not give it")
            return obj
        # array state: (version, shape, dtype, is_fortran, data), masked arrays add the mask and fill
        if not isinstance(state, tuple) or len(state) < 5:
            raise self.refuse("holds a NumPy array state of unknown form")
        self._check_shape(state[1], "NumPy array")
        self._check_payload(state[2], state[4], "array")
        obj.__setstate__(state)
        return obj

    def load_build(self):
        state = self.stack.pop()
        inst = self.stack[-1]
        if isinstance(inst, Unbuilt):
            obj = inst.build(state)
            del self._unbuilt[id(inst)]
            self.stack[-1] = obj
            for key in inst.memo_keys:
                if self.memo.get(key) is inst:
                    dict.__setitem__(self.memo, key, obj)
            return
        if self._made_whole.pop(id(inst), None) is inst:
            return
        if self._named.get(id(inst)) is inst:
            raise self.refuse("sets the state of %r, which it refers to by name" % (inst,))
        if isinstance(inst, (np.ndarray, np.dtype, np.generic)):
            raise self.refuse("sets the state of an existing NumPy %s" % type(inst).__name__)
        if _is_pandas(inst):
            raise self.refuse("sets the state of an existing pandas %s" % type(inst).__name__)
        self.stack.append(state)
        pickle._Unpickler.load_build(self)

    dispatch[pickle.BUILD[0]] = load_build

    def _copied(load):
        """The handler ``load``, which puts a second reference on the stack, refusing an unbuilt object."""
        def handler(self):
            load(self)
            if isinstance(self.stack[-1], Unbuilt):
                raise self.refuse("uses a %s before its state is set" % self.stack[-1].what)
        return handler

    for _opcode in (pickle.GET, pickle.BINGET, pickle.LONG_BINGET, pickle.DUP):
        dispatch[_opcode[0]] = _copied(pickle._Unpickler.dispatch[_opcode[0]])
    del _opcode

    def _receiving(kind, target_of, load):
        """The handler ``load`` of items, for a target (``target_of(self)``) of ``kind`` only."""
        def handler(self):
            target = target_of(self)
            if not isinstance(target, kind):
                raise self.refuse("adds items to a %s, which may receive items only as a %s"
                                  % (type(target).__name__, kind.__name__))
            load(self)
        return handler

    def _under(depth):
        """The entry ``depth`` places down the stack (None when it is shorter)."""
        return lambda self: self.stack[-depth] if len(self.stack) >= depth else None

    def _before_mark(self):
        """The entry just below the last mark: the target of items given after it."""
        return self.metastack[-1][-1] if self.metastack and self.metastack[-1] else None

    # SETITEM's target lies under the key and the value, APPEND's under the value
    dispatch[pickle.SETITEM[0]] = _receiving(dict, _under(3), pickle._Unpickler.load_setitem)
    dispatch[pickle.APPEND[0]] = _receiving(list, _under(2), pickle._Unpickler.load_append)
    dispatch[pickle.SETITEMS[0]] = _receiving(dict, _before_mark, pickle._Unpickler.load_setitems)
    dispatch[pickle.APPENDS[0]] = _receiving(list, _before_mark, pickle._Unpickler.load_appends)
    dispatch[pickle.ADDITEMS[0]] = _receiving(set, _before_mark, pickle._Unpickler.load_additems)
    del _receiving, _under, _before_mark, _copied

    def load_reduce(self):
        args = self.stack.pop()
        self.stack[-1] = self._call(self.stack[-1], args)

    dispatch[pickle.REDUCE[0]] = load_reduce

    def load_newobj(self):
        args = self.stack.pop()
        cls = self.stack.pop()
        self.append(self._new(cls, args, {}))

    dispatch[pickle.NEWOBJ[0]] = load_newobj

    def load_newobj_ex(self):
        kwargs = self.stack.pop()
        args = self.stack.pop()
        cls = self.stack.pop()
        self.append(self._new(cls, args, kwargs))

    dispatch[pickle.NEWOBJ_EX[0]] = load_newobj_ex

    def _new(self, cls, args, kwargs):
        if isinstance(cls, StandIn):
            return self._make(cls)
        self._check_class(cls)
        self._check_sizes(cls, args, kwargs)
        return cls.__new__(cls, *args, **kwargs)

    def _instantiate(self, klass, args):
        # INST and OBJ: a call with the arguments, or an instance made without any
        if isinstance(klass, StandIn) and not args:
            self.append(self._make(klass))
        elif args or not isinstance(klass, type) or hasattr(klass, "__getinitargs__"):
            self.append(self._call(klass, tuple(args)))
        else:
            self._check_class(klass)
            self.append(klass.__new__(klass))

    def _check_class(self, cls):
        if isinstance(cls, type) and issubclass(cls, np.dtype):
            raise self.refuse("makes a NumPy dtype other than a new copy, which its state would change")
        if isinstance(cls, type) and issubclass(cls, np.ndarray):
            raise self.refuse("calls %s itself, which may fill an array from raw bytes" % cls.__name__)
        if isinstance(cls, type) and _is_pandas_class(cls):
            raise self.refuse("makes a pandas %s without its constructor" % cls.__name__)


def _is_pandas_class(cls):
    return cls.__module__.split(".")[0] == "pandas"


def _is_pandas(obj):
    return _is_pandas_class(type(obj))
