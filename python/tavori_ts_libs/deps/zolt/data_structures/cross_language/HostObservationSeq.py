"""An observation collection in host memory that the JVM engine reads in place.

``HostObservationSeq`` implements the engine interface
``com.xqv.research.series_prep.core.utils.ObservationCollection``.  Its time
ticks and numeric values live in direct buffers that the host sees as NumPy
arrays and the engine as little-endian ``java.nio`` buffers over the same bytes;
the engine builds observations from them through a helper object.  Range
queries answer views over the same memory.

Importing this module starts the JVM (once per process, see ``jvm.start``),
since the class is bound to the Java interface as the module loads.  Importing
the package ``tavori_ts_libs.deps.zolt`` does not import this module.
"""
import decimal
import numbers
import operator

import jpype
import pandas as pd
from jpype import JImplements, JOverride
import sys
import numpy as np

import tavori_ts_libs.deps.zolt
from tavori_ts_libs.deps.zolt.exceptions import TSErrorWithMessage
from tavori_ts_libs.deps.zolt.data_structures.cross_language import jvm
from tavori_ts_libs.utils.arguments import whole_number_value

_INT64_MAX = 9223372036854775807
_INT64_MIN = -9223372036854775808


def _as_tick(value):
    """Integers (host, NumPy or Java, boxed or not) as exact host ints; any other value unchanged."""
    if isinstance(value, (bool, np.bool_, float, np.floating)):
        return value
    try:
        return operator.index(value)
    except TypeError:
        return value


def _whole_gap(value):
    """A gap of an ``iat`` pair as an exact int: integers of any kind, and whole
    floats (2.0) and decimals, whose window arithmetic would lose precision on
    large ticks.

    Raises
    ------
    TypeError
        For anything else: fractions, NaN, infinities, texts, None.
    """
    if isinstance(value, (float, np.floating)) and not isinstance(value, bool):
        if not float(value).is_integer():
            raise TypeError(f"a gap must be a whole number, got {value!r}")
        return int(value)
    try:
        return operator.index(value)
    except TypeError:
        whole = whole_number_value(value)
        if whole is None:
            raise
        return whole


def _int64_ticks(ticks, texts=False):
    """Raw time ticks as a host array of signed 64-bit integers, and the refusal of
    fractional ticks, or None.

    Each tick is converted as a copy into a 64-bit integer converts it, and fails
    as that does: NaN with ValueError, infinities and ticks beyond 64 bits with
    OverflowError (also a ValueError here).  Integers of any kind are taken, and
    floats and decimals that are whole numbers.  A fractional tick would be
    truncated: its refusal is handed back for the caller to raise once the
    values are laid out, so that their errors come first.  Without ``texts``
    the gaps are taken from the ticks, which texts, bytes, none and NumPy bools
    cannot give (TypeError); with it texts of whole numbers ("42") are read as
    them.

    Raises
    ------
    ValueError
        For ticks that are not one-dimensional, or NaN.
    TypeError
        For ticks that are no numbers (texts without ``texts``, none, a lone
        number, NumPy bools whose gaps are taken); also a ValueError.
    OverflowError
        For infinite ticks or ticks beyond the signed 64-bit range; also a
        ValueError.
    """
    array = np.asarray(ticks.to_numpy() if isinstance(ticks, pd.Series) else ticks)
    if array.ndim == 0:
        raise _WrongKindError(f"time ticks must be a sequence of integers, got {type(ticks).__name__}")
    if array.ndim != 1:
        raise ValueError(f"time ticks must be one-dimensional, got shape {array.shape}")
    kind = array.dtype.kind
    if kind == "b" and not texts and len(array) > 1:
        # The gaps of NumPy bools cannot be taken (the operator refuses them); host bools can.
        by_position = ticks.iloc if isinstance(ticks, pd.Series) else ticks
        for i in range(len(array) - 1):
            try:
                by_position[i + 1] - by_position[i]
            except TypeError:
                raise _WrongKindError("time ticks must be numbers whose gaps can be taken, got NumPy bools; "
                                      "pass integers") from None
    if kind == "f":
        nan = np.isnan(array)
        beyond = ~nan & ((array < -2.0**63) | (array >= 2.0**63))
        bad = nan | beyond
        if bad.any():
            first = int(np.argmax(bad))
            if nan[first]:
                raise ValueError("time ticks must be integers; got NaN")
            raise _TickOutOfRange(f"time ticks must fit in 64 bits (signed), got {array[first]!r}")
        fraction = None
        if (array != np.floor(array)).any():
            fraction = ValueError("time ticks must be integers; got non-integral floats")
        return array.astype(np.int64), fraction
    if kind in "iub":
        if kind == "u" and array.size and int(array.max()) > _INT64_MAX:
            first = int(np.argmax(array > np.uint64(_INT64_MAX)))
            raise _TickOutOfRange(f"time ticks must fit in 64 bits (signed), got {array[first]!r}")
        return array.astype(np.int64, copy=False), None
    if kind == "O" or (texts and kind in "US"):
        converted = [_exact_tick(tick, texts) for tick in array]
        fraction = None
        if any(is_fraction for _, is_fraction in converted):
            fraction = ValueError("time ticks must be integers; got non-integral numbers")
        return np.array([tick for tick, _ in converted], dtype=np.int64), fraction
    raise _WrongKindError(f"time ticks must be integers, got elements of type {array.dtype}")


class _TickOutOfRange(OverflowError, ValueError):
    """A time tick that is infinite or beyond the signed 64-bit range."""


class _WrongKindError(ValueError, TypeError):
    """An argument of a kind that cannot be used: time ticks that are no numbers
    (their gaps cannot be taken, nor can they be stored as 64-bit integers), an
    ``iat`` that cannot be read by position (none, a number), or view
    ``indexes`` whose start or stop is no integer (none included), or that has
    a step."""


def _exact_tick(tick, texts=False):
    """One tick of an object array as (exact int, whether it was a fraction cut to an int).

    Integers of any kind, and whole floats and decimals, are exact; with
    ``texts``, texts of whole numbers are read as them.
    """
    if texts and isinstance(tick, (str, bytes)):
        try:
            value = int(tick)
        except ValueError:
            raise ValueError(f"time ticks must be integers, got {tick!r}") from None
        return _in_range(value, tick), False
    try:
        return _in_range(operator.index(tick), tick), False
    except TypeError:
        pass
    whole = whole_number_value(tick)
    if whole is not None:
        return _in_range(whole, tick), False
    if not isinstance(tick, (numbers.Number, np.number, decimal.Decimal)) or isinstance(tick, complex):
        raise _WrongKindError(f"time ticks must be integers, got {tick!r}")
    try:
        cut = int(tick)  # NaN fails with ValueError, infinities with OverflowError
    except OverflowError:
        raise _TickOutOfRange(f"time ticks must fit in 64 bits (signed), got {tick!r}") from None
    except ValueError:
        raise ValueError(f"time ticks must be integers, got {tick!r}") from None
    return _in_range(cut, tick), True


def _in_range(value, tick):
    if not _INT64_MIN <= value <= _INT64_MAX:
        raise _TickOutOfRange(f"time ticks must fit in 64 bits (signed), got {tick!r}")
    return value


class _MissingAttributeError(ValueError, AttributeError):
    """Raw values without a dtype (a list, a number): the value stores are laid
    out by it; or view ``indexes`` without a start and a stop."""


class _IatTooShort(ValueError, IndexError):
    """An ``iat`` with fewer than two entries."""


class _IatWithoutPositions(ValueError, KeyError):
    """An ``iat`` mapping without the keys 0 and 1."""


_IAT_ERRORS = {TypeError: _WrongKindError, IndexError: _IatTooShort, KeyError: _IatWithoutPositions}


def _iat_error(exc, iat):
    """The error of an ``iat`` that is not a pair of whole numbers, of the kind its lookup raised."""
    kind = next(kind for base, kind in _IAT_ERRORS.items() if isinstance(exc, base))
    return kind(f"iat must be a pair of whole numbers (smallest gap, largest gap), got {iat!r}")


def _read_iat(iat):
    """The pair (smallest gap, largest gap) of an ``iat``, read by position."""
    try:
        return iat[0], iat[1]
    except (TypeError, IndexError, KeyError) as exc:
        raise _iat_error(exc, iat) from exc


def _check_counts(values, n):
    """Raw values (an array or series, or a mapping of them) hold one observation per tick.

    Raises
    ------
    ValueError
        For values of a count of observations other than ``n``.
    """
    stores = values.items() if isinstance(values, dict) else [(None, values)]
    for key, store in stores:
        name = "values" if key is None else f"values[{key!r}]"
        if len(store) != n:
            raise ValueError(f"{name}: {len(store)} observations for {n} time ticks; give one per tick")


def _check_dtype(store, key):
    """Raw values laid out by their dtype must have one.

    Raises
    ------
    AttributeError
        For values without a dtype (a plain list, for example); the error is a
        ValueError too.
    """
    if not hasattr(store, "dtype"):
        name = "values" if key is None else f"values[{key!r}]"
        raise _MissingAttributeError(f"{name} must have a dtype, as a NumPy array or a pandas Series "
                                     f"has (for keyed values, a dict of them), got {type(store).__name__}")


def _take(values, start, stop):
    """Elements start to stop - 1 of host values, by position (a view where the kind allows)."""
    if isinstance(values, pd.Series):
        return values.iloc[start:stop]
    return values[start:stop]


def _java_element(value):
    """A host element as the bridge hands it to a JVM list: a number, a bool, text or null."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, (bool, float, str)):
        return value
    if isinstance(value, int):
        return value if _INT64_MIN <= value <= _INT64_MAX else str(value)
    return str(value)


def _java_list(values):
    """A new ``java.util.ArrayList`` of the host values, in order."""
    items = values.tolist() if hasattr(values, "tolist") else list(values)
    return jvm.packages().java.util.ArrayList([_java_element(v) for v in items])


def _gap_extremes(ticks):
    """Smallest and largest gap between consecutive ticks (exact host ints), or None below two ticks."""
    if len(ticks) < 2:
        return None
    ticks = np.asarray(ticks)
    if int(ticks.max()) - int(ticks.min()) <= _INT64_MAX:
        gaps = np.diff(ticks.astype(np.int64, copy=False))
    else:  # a gap may not fit in 64 bits: compute it on host ints
        gaps = np.diff(ticks.astype(object))
    return int(gaps.min()), int(gaps.max())


def _first_index(ticks, left, right, past):
    """Binary search of sorted ticks: the first position in left..right whose tick is ``past``, or -1."""
    result = -1
    while left <= right:
        m = (left + right) // 2
        if past(int(ticks[m])):
            result, right = m, m - 1
        else:
            left = m + 1
    return result


def _last_index(ticks, left, right, before):
    """Binary search of sorted ticks: the last position in left..right whose tick is ``before``, or -1."""
    result = -1
    while left <= right:
        m = (left + right) // 2
        if before(int(ticks[m])):
            result, left = m, m + 1
        else:
            right = m - 1
    return result


def _run_end(ticks, index, target, step):
    """From a position holding ``target``, the far end (step 1: last, -1: first) of its run of equal ticks.

    Any other position, -1 included, is returned unchanged.
    """
    if index < 0 or int(ticks[index]) != target:
        return index
    while 0 <= index + step < len(ticks) and int(ticks[index + step]) == target:
        index += step
    return index


class HostObservationSeq:
    """This collection assumes the data is sorted"""

    def __init__(self, data, iat=None, indexes=None, trs=None):
        """A collection from raw data, from engine buffers, or a view of another collection.

        Parameters
        ----------
        data : pair, triple or HostObservationSeq
            (time ticks, values) for raw data; (tick buffer, value buffer, engine
            helper) for engine buffers; a source collection for a view.
        iat : pair of int, optional
            Smallest and largest gap between consecutive ticks (whole floats are
            kept as ints).  Computed from the ticks when not given; required with
            engine buffers.  A pair that does not bound the gaps is kept as
            given, and the searches then look through every index.
        indexes : range or slice, optional
            For a view: the source's indexes start to stop - 1.
        trs : object, optional
            Time reference system, whose engine object is its ``_j_trs``.

        Raises
        ------
        ValueError
            When ``iat`` is not a pair of whole numbers, when the ticks are not in
            ascending order or not
            integers (NaN, fractions), when the values are not one per tick, when
            engine buffers come without ``iat``, or when ``indexes`` has a step or
            bounds that are not integers (also a TypeError).  An ``iat`` that
            cannot be read by position (none included) is also a TypeError, one
            of fewer than two entries also an IndexError.  The errors of reading
            ``iat``, copying the ticks and laying out the values come first.
        OverflowError
            When a tick is infinite or beyond the signed 64-bit range (also a
            ValueError).
        TypeError
            When the ticks are no numbers whose gaps can be taken (texts without
            ``iat``, none, NumPy bools without ``iat``); also a ValueError.
        AttributeError
            When the values have no dtype (a plain list), or ``indexes`` has no
            start and stop; also a ValueError.
        java.lang.IllegalArgumentException
            When the ``indexes`` bounds lie outside 0 to the source's size.
        IndexError
            When the values are an empty pandas Series of objects.
        """
        # JPype's implementation wrapper calls __init__ from __new__, and Python
        # calls it again on the instance __new__ returns: build once.
        if "_trs" in self.__dict__:
            return
        if isinstance(data, tuple) or indexes is None:
            if hasattr(data[0], "position"):
                self._init_from_engine_buffers(data, iat)
            else:
                self._init_from_raw(data, iat)
        else:
            self._init_view(data, indexes)
        if len(self._time_ticks) > 0:
            self._max_time_tick = int(self._time_ticks[-1])
            self._min_time_tick = int(self._time_ticks[0])
        else:
            self._max_time_tick = _INT64_MIN
            self._min_time_tick = _INT64_MAX
        self._trs = trs

    def _init_from_raw(self, data, iat):
        raw_ticks, values = data[0], data[1]
        # The gaps are read first, then the ticks copied, then the values laid out; the
        # checks that guard the engine (whole ticks, a count of values per tick, gaps
        # that bound the ticks) come after what these steps refuse themselves.
        if iat is not None:
            iat = _read_iat(iat)
        # Without a given iat the gaps are taken from the ticks, which texts cannot give.
        ticks, fraction = _int64_ticks(raw_ticks, texts=iat is not None)
        n = len(ticks)
        java = jvm.packages().java
        # The block is the JVM's own direct memory, seen by the host as an array: the
        # engine's buffers and every host array over it keep it alive.  A host block
        # wrapped for the JVM would not be kept alive by the buffers the engine holds.
        tick_bytes = java.nio.ByteBuffer.allocateDirect(8 * n)
        tick_bytes.order(java.nio.ByteOrder.LITTLE_ENDIAN)
        self._db_time_ticks = tick_bytes.asLongBuffer()
        # The host's view of the engine buffer: the one copy of the ticks goes here.
        self._time_ticks = np.asarray(self._db_time_ticks)
        self._time_ticks[:] = ticks
        self._db_offset = 0
        self._keys = None
        self._determine_db_values(values)
        if fraction is not None:
            raise fraction
        _check_counts(values, n)
        self._set_iat(iat)

    def _init_from_engine_buffers(self, data, iat):
        self._db_time_ticks = data[0]
        self._db_time_ticks.position(0)
        self._db_values = data[1]
        self._db_values.position(0)
        self._j_util = data[2]
        self._keys = None
        self._db_offset = 0
        # A host array over a buffer covers its capacity: cut it to the limit.
        self._time_ticks = np.asarray(self._db_time_ticks)[:self._db_time_ticks.limit()]
        self._values = np.asarray(self._db_values)[:self._db_values.limit()]
        self._vector_len = 0
        if iat is None:
            raise _WrongKindError("iat is required with engine buffers: pass (smallest gap, largest gap)")
        self._set_iat(iat)

    def _init_view(self, source, indexes):
        n = len(source._time_ticks)
        if not (hasattr(indexes, "start") and hasattr(indexes, "stop")):
            raise _MissingAttributeError(f"indexes must be a range(start, stop), got {indexes!r}")
        start, stop, step = indexes.start, indexes.stop, indexes.step
        if (not all(isinstance(b, (int, np.integer)) for b in (start, stop))
                or step not in (None, 1)):
            raise _WrongKindError(f"indexes must be a range(start, stop) with integer start and stop and no step, "
                                   f"got {indexes!r}")
        if not (0 <= start <= n and 0 <= stop <= n):
            # Where the engine's buffers refuse the position or the limit.
            raise jvm.packages().java.lang.IllegalArgumentException(
                f"indexes must be a range(start, stop) with start and stop in 0 to {n} (the source's size), "
                f"got {indexes!r}")
        # A start after the stop (a from bound after the to bound) is an empty window at the
        # stop, where the engine's buffers put it (a limit below the position pulls the
        # position down to it); list stores take the same window.
        e = int(stop)
        s = min(int(start), e)
        self._time_ticks = source._time_ticks[s:e]
        ticks = source._db_time_ticks.slice()
        ticks.position(s)
        ticks.limit(ticks.position() + (e - s))
        self._db_time_ticks = ticks
        self._keys = source._keys
        if isinstance(source._values, dict):
            java = jvm.packages().java
            self._values, self._db_values, self._vector_len, self._db_offset = {}, {}, {}, {}
            helpers = java.util.HashMap()
            # The host mapping holds the keys in the order of the source's key list.
            for key in source._values:
                helpers.put(key, self._view_store(source, key, True, s, e))
            pkgs = jvm.packages().series_prep.core.utils.python
            self._j_util = pkgs.MapHostObservationSeqUtils(self._db_time_ticks, helpers)
        else:
            self._view_store(source, None, False, s, e)
        self._min_iat = source._min_iat
        self._max_iat = source._max_iat
        if getattr(source, "_iat_unbounded", False):
            self._iat_unbounded = True

    def _view_store(self, source, key, keyed, s, e):
        """Window one value store of the source (a key's, or the only one) to s to e; its helper."""

        def of(field):
            return field[key] if keyed else field

        vl = of(source._vector_len)
        p = s * vl if vl > 1 else s
        m = vl * (e - s) if vl > 1 else e - s
        values = _take(of(source._values), p, p + m)
        source_store = of(source._db_values)
        source_helper = source._j_util.getValueUtil(key) if keyed else source._j_util
        if isinstance(source_store, jvm.packages().java.util.ArrayList):
            # The list is the root's whole list: the window is counted from its start.
            offset = of(source._db_offset) + p
            store = source_store
            helper = self._get_j_util_generic_from_prev(source_helper, self._db_time_ticks, store, vl,
                                                         offset, offset + m)
        else:
            offset = 0
            store = source_store.slice()
            store.position(p)
            store.limit(p + m)
            helper = self._get_j_util_from_prev(source_helper, self._db_time_ticks, store, vl)
        if keyed:
            self._vector_len[key], self._values[key] = vl, values
            self._db_values[key], self._db_offset[key] = store, offset
        else:
            self._vector_len, self._values, self._db_values = vl, values, store
            self._db_offset, self._j_util = offset, helper
        return helper

    def _set_iat(self, iat):
        """Gap statistics from the ticks, or the given pair once it is checked against them."""
        if iat is None:
            self._calculate_iat(self._time_ticks)
            return
        try:
            low, high = _whole_gap(iat[0]), _whole_gap(iat[1])
        except (TypeError, IndexError, KeyError) as exc:
            raise _iat_error(exc, iat) from exc
        extremes = _gap_extremes(self._time_ticks)
        if extremes is not None:
            smallest, largest = extremes
            if smallest < 0:
                raise ValueError("time ticks must be in ascending order")
            # a pair that does not bound the gaps is kept as given; the searches,
            # which narrow their window by it, then look through every index
            if low > smallest or high < largest:
                self._iat_unbounded = True
        self._min_iat, self._max_iat = low, high

    def _calculate_iat(self, time_ticks):
        self._min_iat = _INT64_MAX
        self._max_iat = -9223372036854775806
        extremes = _gap_extremes(time_ticks)
        if extremes is None:
            return
        if extremes[0] < 0:
            raise ValueError("time ticks must be in ascending order")
        self._min_iat, self._max_iat = extremes

    def _get_j_util_from_prev(self, prev_j_util, db_time_ticks, db_values, vector_len):
        helper_class = type(prev_j_util)
        if vector_len >= 1:
            return helper_class(db_time_ticks, db_values, vector_len)
        return helper_class(db_time_ticks, db_values)

    def _get_j_util_generic_from_prev(self, prev_j_util, db_time_ticks, db_values, vector_len, position, limit):
        helper_class = type(prev_j_util)
        if vector_len >= 1:
            return helper_class(db_time_ticks, db_values, vector_len, position, limit)
        return helper_class(db_time_ticks, db_values, position, limit)

    def _get_db_j_utils(self, pkgs, values):
        # An empty series of objects has no first element: the look-up raises IndexError.
        if (str(values.dtype) == "object" and isinstance(values, pd.Series)
                and isinstance(values.iloc[0], np.ndarray)):
            values = np.array(list(values), dtype=values.iloc[0].dtype)
        java = jvm.packages().java
        little_endian = java.nio.ByteOrder.LITTLE_ENDIAN

        def table(byte, short, integer, long, single, double):
            return {
                "int8": (lambda b: b, byte, 1),
                "int16": (lambda b: b.asShortBuffer(), short, 2),
                "int32": (lambda b: b.asIntBuffer(), integer, 4),
                "int64": (lambda b: b.asLongBuffer(), long, 8),
                "float32": (lambda b: b.asFloatBuffer(), single, 4),
                "float64": (lambda b: b.asDoubleBuffer(), double, 8),
            }

        def typed_store(entry, count):
            # Zero-filled direct memory of the JVM, shared as the tick block is (see _init_from_raw).
            converter, _, width = entry
            value_bytes = java.nio.ByteBuffer.allocateDirect(width * count)
            value_bytes.order(little_endian)
            return converter(value_bytes)

        if values.ndim > 1:
            vector_len = int(np.prod(values.shape[1:]))
            map_type = table(pkgs.ByteVectorHostObservationSeqUtils, pkgs.ShortVectorHostObservationSeqUtils,
                             pkgs.IntVectorHostObservationSeqUtils, pkgs.LongVectorHostObservationSeqUtils,
                             pkgs.FloatVectorHostObservationSeqUtils, pkgs.DoubleVectorHostObservationSeqUtils)
            dtype_name = values.dtype.name
            ret_values = values.reshape(-1)
            if dtype_name in map_type:
                db_values = typed_store(map_type[dtype_name], values.size)
                j_util = map_type[dtype_name][1](self._db_time_ticks, db_values, vector_len)
            else:
                db_values = _java_list(ret_values)
                j_util = pkgs.GenericVectorHostObservationSeqUtils(self._db_time_ticks, db_values, vector_len)
        else:
            vector_len = 0
            map_type = table(pkgs.ByteHostObservationSeqUtils, pkgs.ShortHostObservationSeqUtils,
                             pkgs.IntHostObservationSeqUtils, pkgs.LongHostObservationSeqUtils,
                             pkgs.FloatHostObservationSeqUtils, pkgs.DoubleHostObservationSeqUtils)
            dtype_name = values.dtype.name
            ret_values = values
            if dtype_name in map_type:
                db_values = typed_store(map_type[dtype_name], len(values))
                j_util = map_type[dtype_name][1](self._db_time_ticks, db_values)
            else:
                db_values = _java_list(values)
                j_util = pkgs.GenericHostObservationSeqUtils(self._db_time_ticks, db_values)
        return db_values, j_util, ret_values, vector_len

    def _determine_db_values(self, values):
        packages = jvm.packages()
        pkgs = packages.series_prep.core.utils.python
        array_list = packages.java.util.ArrayList

        def lay_out(raw, key=None):
            _check_dtype(raw, key)
            store, helper, host_values, count = self._get_db_j_utils(pkgs, raw)
            if isinstance(store, array_list):
                return store, helper, host_values, count
            host = np.asarray(store)
            host[:] = host_values
            return store, helper, host, count

        if isinstance(values, dict):
            self._db_values, self._values, self._vector_len = {}, {}, {}
            self._db_offset = {}
            self._keys = packages.java.util.ArrayList()
            j_utils = packages.java.util.HashMap()
            for key, raw in values.items():
                store, helper, host, count = lay_out(raw, key)
                self._values[key] = host
                self._db_values[key], self._vector_len[key], self._db_offset[key] = store, count, 0
                j_utils.put(key, helper)
                self._keys.add(key)
            self._j_util = pkgs.MapHostObservationSeqUtils(self._db_time_ticks, j_utils)
        else:
            self._db_values, self._j_util, self._values, self._vector_len = lay_out(values)

    def _j_observation(self, index):
        return self._j_util.getObservation(index)

    @JOverride
    def getVectorLength(self, *args):
        return self._vector_len[args[0]] if args else self._vector_len

    @JOverride
    def contains(self, time_tick):
        observation = self.ceiling(time_tick)
        if observation is None:
            return False
        return int(observation.getTimeTick()) == _as_tick(time_tick)

    @JOverride
    def containsAll(self, time_ticks):
        # A mapping gives its items, (key, value) pairs; Java collections and arrays their elements.
        items = time_ticks.items() if hasattr(time_ticks, "items") else time_ticks
        for time_tick in items:
            if not self.contains(time_tick):
                return False
        return True

    @JOverride
    def iterator(self):
        return self._j_util.iterator()

    @JOverride
    def forEach(self, action):
        return self._j_util.forEach(action)

    @JOverride
    def parallelStream(self):
        return self._j_util.parallelStream()

    @JOverride
    def spliterator(self):
        return self._j_util.spliterator()

    @JOverride
    def stream(self):
        return self._j_util.stream()

    @JOverride
    def toArray(self, *args):
        return self._j_util.toArray(args[0]) if args else self._j_util.toArray()

    def _point(self, search, time_tick, message):
        if len(self._time_ticks) == 0:
            raise TSErrorWithMessage(message)
        index = search(time_tick)
        if index == -1:
            return None
        return self._j_observation(self._db_time_ticks.position() + index)

    @JOverride
    def ceiling(self, time_tick):
        return self._point(self._get_ceiling_index, time_tick, "cannot get ceiling of empty collection")

    @JOverride
    def floor(self, time_tick):
        return self._point(self._get_floor_index, time_tick, "cannot get first observation of empty collection")

    def _empty(self):
        return HostObservationSeq((np.array([], dtype=np.float64), np.array([], dtype=np.float64)))

    def _start_index(self, from_time_tick, from_inclusive):
        from_time_tick = _as_tick(from_time_tick)
        if from_inclusive:
            return 0 if self._min_time_tick >= from_time_tick else self._get_lower_index(from_time_tick) + 1
        return self._get_higher_index(from_time_tick)

    def _stop_index(self, to_time_tick, to_inclusive):
        to_time_tick = _as_tick(to_time_tick)
        if to_inclusive:
            if self._max_time_tick <= to_time_tick:
                return len(self._time_ticks)
            return self._get_higher_index(to_time_tick)
        return self._get_lower_index(to_time_tick) + 1

    def _range(self, start, stop):
        if start == -1 or stop == -1:
            return self._empty()
        return HostObservationSeq(self, indexes=range(int(start), int(stop)))

    @JOverride
    def headSet(self, to_time_tick, to_inclusive):
        if len(self._time_ticks) == 0:
            return self._empty()
        return self._range(0, self._stop_index(to_time_tick, to_inclusive))

    @JOverride
    def tailSet(self, from_time_tick, from_inclusive):
        if len(self._time_ticks) == 0:
            return self._empty()
        start = self._start_index(from_time_tick, from_inclusive)
        return self._range(start, len(self._time_ticks))

    @JOverride
    def descendingIterator(self):
        return self._j_util.descendingIterator()

    @JOverride
    def subSet(self, from_time_tick, from_inclusive, to_time_tick, to_inclusive):
        if len(self._time_ticks) == 0:
            return self._empty()
        start = self._start_index(from_time_tick, from_inclusive)
        if start == -1:
            return self._empty()
        return self._range(start, self._stop_index(to_time_tick, to_inclusive))

    @JOverride
    def first(self):
        if len(self._time_ticks) == 0:
            raise TSErrorWithMessage("cannot get first of empty collection")
        return self._j_observation(self._db_time_ticks.position())

    @JOverride
    def last(self):
        if len(self._time_ticks) == 0:
            raise TSErrorWithMessage("cannot get last of empty collection")
        return self._j_observation(self._db_time_ticks.position() + len(self._time_ticks) - 1)

    @JOverride
    def higher(self, time_tick):
        return self._point(self._get_higher_index, time_tick, "cannot get higher of empty collection")

    @JOverride
    def lower(self, time_tick):
        return self._point(self._get_lower_index, time_tick, "cannot get lower of empty collection")

    def toTimeSeriesWithoutTRS(self):
        time_series = jvm.packages().series_prep.core.timeseries.TimeSeries
        return time_series.fromObservations(self, False)

    def toTimeSeriesWithTRS(self, trs):
        time_series = jvm.packages().series_prep.core.timeseries.TimeSeries
        return time_series.fromObservations(self, False, trs)

    @JOverride
    def toTimeSeries(self, *args):
        if not args and self._trs is None:
            return self.toTimeSeriesWithoutTRS()
        return self.toTimeSeriesWithTRS(args[0] if args else self._trs._j_trs)

    @JOverride
    def toCollection(self):
        return self._j_util.toCollection()

    @JOverride
    def toList(self):
        return self._j_util.toList()

    @JOverride
    def size(self):
        return len(self._time_ticks)

    @JOverride
    def isEmpty(self):
        return len(self._time_ticks) == 0

    @JOverride
    def getTRS(self):
        return None if self._trs is None else self._trs._j_trs

    @JOverride
    def isPythonBacked(self):
        return True

    @JOverride
    def isDirectBuffer(self, *args):
        store = self._db_values[args[0]] if args else self._db_values
        return not isinstance(store, jvm.packages().java.util.ArrayList)

    @JOverride
    def bufferIsDict(self):
        return isinstance(self._db_values, dict)

    @JOverride
    def getValueBuffer(self, *args):
        return self._db_values[args[0]] if args else self._db_values

    @JOverride
    def getValueList(self, *args):
        return self._db_values[args[0]] if args else self._db_values

    @JOverride
    def getTimeTickBuffer(self):
        return self._db_time_ticks

    @JOverride
    def getKeys(self):
        return self._keys

    @JOverride
    def getPythonUtil(self):
        return self._j_util

    @JOverride
    def toString(self):
        return self._j_util.toString(None if self._trs is None else self._trs._j_trs)

    def __str__(self):
        return str(self.toString())

    def _get_min_index(self, offset):
        if self._max_iat is not None and self._max_iat > 0:
            return offset // self._max_iat
        return 0

    def _get_max_index(self, offset):
        if self._min_iat is not None and self._min_iat > 0:
            quotient, remainder = divmod(offset, self._min_iat)
            return quotient + (1 if remainder != 0 else 0)
        return len(self._time_ticks) - 1

    def _window(self, target):
        if getattr(self, "_iat_unbounded", False):
            # the gap statistics given do not bound the gaps: no narrower window holds
            return 0, len(self._time_ticks) - 1
        offset = target - self._min_time_tick
        return int(self._get_min_index(offset)), int(self._get_max_index(offset))

    def _get_higher_index(self, target):
        target = _as_tick(target)
        ticks, n = self._time_ticks, len(self._time_ticks)
        if n == 0:
            return -1
        if target < self._min_time_tick:
            return 0
        if target >= self._max_time_tick:
            return -1
        lo, hi = self._window(target)
        return _first_index(ticks, max(lo, 0), min(hi + 1, n - 1), lambda tick: tick > target)

    def _get_lower_index(self, target):
        target = _as_tick(target)
        ticks, n = self._time_ticks, len(self._time_ticks)
        if n == 0:
            return -1
        if target <= self._min_time_tick:
            return -1
        if target > self._max_time_tick:
            return n - 1
        lo, hi = self._window(target)
        return _last_index(ticks, max(lo - 1, 0), min(hi, n - 1), lambda tick: tick < target)

    def _get_ceiling_index(self, target):
        target = _as_tick(target)
        ticks, n = self._time_ticks, len(self._time_ticks)
        if n == 0:
            return -1
        if target < self._min_time_tick:
            return 0
        if target > self._max_time_tick:
            return -1
        lo, hi = self._window(target)
        found = _first_index(ticks, max(lo, 0), min(hi, n - 1), lambda tick: tick >= target)
        return _run_end(ticks, found, target, 1)

    def _get_floor_index(self, target):
        target = _as_tick(target)
        ticks, n = self._time_ticks, len(self._time_ticks)
        if n == 0:
            return -1
        if target < self._min_time_tick:
            return -1
        if target > self._max_time_tick:
            return n - 1
        lo, hi = self._window(target)
        found = _last_index(ticks, max(lo, 0), min(hi, n - 1), lambda tick: tick <= target)
        return _run_end(ticks, found, target, -1)

jvm.start()
HostObservationSeq = JImplements("com.xqv.research.series_prep.core.utils.ObservationCollection")(HostObservationSeq)
