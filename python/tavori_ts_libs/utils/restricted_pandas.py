"""pandas objects from pickles that come from outside.

pandas rebuilds a pickled frame from its internal parts as they come: block
placements, categorical codes and array contents go unchecked into objects
that later read memory by them (a categorical code outside its categories is
read as an object pointer and crashes the process).  A restricted pickle
that may hold pandas objects gets, through `pandas_global`, stand-ins for
those parts instead, and every frame, series, index, array and dtype is made
by pandas' public constructors from checked plain and NumPy values: codes go
through ``Categorical.from_codes``, a frame is assembled column by column
once each block's placement and shape agree with the frame's axes.
"""
import functools

import numpy as np
import pandas as pd
from pandas.api.extensions import ExtensionArray
from pandas.arrays import (BooleanArray, Categorical, DatetimeArray, FloatingArray, IntegerArray, PandasArray,
                           PeriodArray, StringArray, TimedeltaArray)
from pandas.tseries.offsets import BaseOffset

from tavori_ts_libs.utils.restricted_pickle import Refusal, StandIn, Unbuilt

# Time units of pickled time stamps and time spans, by NumPy's unit number.
_UNITS = {7: "s", 8: "ms", 9: "us", 10: "ns"}


def _construct(what, make, *args, **kwargs):
    """``make(*args, **kwargs)``, a refusal of the file when pandas refuses the values."""
    try:
        return make(*args, **kwargs)
    except Refusal:
        raise
    except Exception as err:  # pandas' constructors raise many kinds for values they refuse
        raise Refusal("holds a pandas %s that its constructor refuses: %s: %s"
                      % (what, type(err).__name__, err)) from None


def _state_dict(what, state):
    if not isinstance(state, dict):
        raise Refusal("holds a pandas %s state of unknown form" % what)
    return state


def _placement(placement, n_items):
    """The column positions a block's placement names, each checked against ``n_items`` columns."""
    if isinstance(placement, slice):
        return _construct("block placement", lambda: range(n_items)[placement])
    if isinstance(placement, np.ndarray) and placement.ndim == 1 and placement.dtype.kind in "iu":
        if len(placement) and (placement.min() < 0 or placement.max() >= n_items):
            raise Refusal("holds a pandas block placed outside its %d columns" % n_items)
        return placement
    raise Refusal("holds a pandas block placement of unknown form")


def _block_columns(block, ndim, n_items, n_rows):
    """(position, column) pairs of ``block``, a (values, placement, ndim) triple, checked against the axes."""
    if not (isinstance(block, tuple) and len(block) == 3 and block[2] == ndim):
        raise Refusal("holds a pandas block of unknown form")
    values, placement, _ = block
    positions = _placement(placement, n_items)
    if isinstance(values, pd.Index):  # older pickles hold an index in place of its array
        values = values.array
    if not isinstance(values, (np.ndarray, ExtensionArray)):
        raise Refusal("holds a pandas block of %s" % type(values).__name__)
    if values.ndim == 2:
        if values.shape != (len(positions), n_rows):
            raise Refusal("holds a pandas block of shape %s for %d columns of %d rows"
                          % (values.shape, len(positions), n_rows))
        return zip(positions, (values[i] for i in range(len(positions))))
    if values.ndim != 1 or len(positions) != 1 or len(values) != n_rows:
        raise Refusal("holds a pandas block of shape %s for %d columns of %d rows"
                      % (values.shape, len(positions), n_rows))
    return zip(positions, [values])


def _axes(axes, count):
    if not (isinstance(axes, (list, tuple)) and len(axes) == count and all(isinstance(a, pd.Index) for a in axes)):
        raise Refusal("holds pandas axes of unknown form")
    return axes


def _frame_from_blocks(blocks, axes, *_):
    """The frame a pickled block manager describes, made from its columns."""
    items, rows = _axes(axes, 2)
    if not isinstance(blocks, (list, tuple)):
        raise Refusal("holds pandas blocks of unknown form")
    pieces = [list(_block_columns(block, 2, len(items), len(rows))) for block in blocks]
    if sum(len(piece) for piece in pieces) != len(items):
        raise Refusal("holds pandas blocks of %d columns for %d column names"
                      % (sum(len(piece) for piece in pieces), len(items)))
    columns = [None] * len(items)
    for position, column in (pair for piece in pieces for pair in piece):
        if columns[position] is not None:
            raise Refusal("holds two pandas blocks placed at column %d" % position)
        columns[position] = column
    frame = _construct("DataFrame", pd.DataFrame, dict(enumerate(columns)), index=rows, copy=False)
    frame.columns = items
    return frame


def _series_from_block(block, index, *_):
    """The series a pickled single-block manager describes."""
    if isinstance(index, list) and len(index) == 1:  # the axes as a manager's state lists them
        index = index[0]
    (index,) = _axes([index], 1)
    ((_, values),) = _block_columns(block, 1, 1, len(index))
    return _construct("Series", pd.Series, values, index=index, copy=False)


def _manager_state(state):
    """(blocks, axes) of the state pandas gives a block manager pickled without its constructor."""
    parts = state[3].get("0.14.1") if isinstance(state, tuple) and len(state) >= 4 and isinstance(
        state[3], dict) else None
    if not (isinstance(parts, dict) and isinstance(parts.get("axes"), list) and isinstance(parts.get("blocks"), list)
            and all(isinstance(block, dict) for block in parts["blocks"])):
        raise Refusal("holds a pandas block manager state of unknown form")
    axes = parts["axes"]
    return [(block.get("values"), block.get("mgr_locs"), len(axes)) for block in parts["blocks"]], axes


def _frame_from_state(state):
    return _frame_from_blocks(*_manager_state(state))


def _series_from_state(state):
    blocks, axes = _manager_state(state)
    if len(blocks) != 1:
        raise Refusal("holds a pandas series of %d blocks" % len(blocks))
    return _series_from_block(blocks[0], *axes)


def _unpickle_block(values, placement, ndim):
    # kept as plain values; the manager that holds the block checks them against its axes
    return values, placement, ndim


def _frame(state):
    state = _state_dict("DataFrame", state)
    frame = state.get("_mgr", state.get("_data"))
    if type(frame) is not pd.DataFrame:
        raise Refusal("holds a pandas DataFrame without its blocks")
    frame = pd.DataFrame(frame, copy=False)
    _set_attrs_and_flags(frame, state)
    return frame


def _series(state):
    state = _state_dict("Series", state)
    series = state.get("_mgr", state.get("_data"))
    if type(series) is not pd.Series:
        raise Refusal("holds a pandas Series without its block")
    series = _construct("Series", pd.Series, series, name=state.get("name"), copy=False)
    _set_attrs_and_flags(series, state)
    return series


def _set_attrs_and_flags(obj, state):
    attrs = state.get("attrs", {})
    if not isinstance(attrs, dict):
        raise Refusal("holds pandas attrs of unknown form")
    obj.attrs = attrs
    flags = state.get("_flags", {})
    if isinstance(flags, dict) and "allows_duplicate_labels" in flags:
        _construct("flag", setattr, obj.flags, "allows_duplicate_labels", bool(flags["allows_duplicate_labels"]))


def _backed_state(what, state):
    """(values, dtype, attributes) of an array backed by a NumPy array; pandas writes
    the dtype or the values first."""
    if not (isinstance(state, tuple) and len(state) == 3 and isinstance(state[2], dict)):
        raise Refusal("holds a pandas %s state of unknown form" % what)
    values, dtype = state[:2]
    if isinstance(dtype, np.ndarray):
        values, dtype = dtype, values
    if not isinstance(values, np.ndarray):
        raise Refusal("holds a pandas %s state of unknown form" % what)
    return values, dtype, state[2]


def _categorical(values, dtype, attributes):
    if not isinstance(dtype, pd.CategoricalDtype) or values.ndim != 1:
        raise Refusal("holds a pandas Categorical without categories or with codes of shape %s" % (values.shape,))
    return _construct("Categorical", Categorical.from_codes, values, dtype=dtype)


def _times(cls, values, dtype, attributes):
    # made flat, so the constructor checks every value, then given the block's shape
    freq = attributes.get("_freq") if values.ndim == 1 else None
    if values.ndim not in (1, 2):
        raise Refusal("holds a pandas %s of shape %s" % (cls.__name__, values.shape))
    flat = _construct(cls.__name__, cls, values.ravel(), dtype=dtype, freq=freq)
    return flat.reshape(values.shape) if values.ndim == 2 else flat


def _flat(cls, values, dtype, attributes):
    if values.ndim != 1:
        raise Refusal("holds a pandas %s of shape %s" % (cls.__name__, values.shape))
    if cls is PeriodArray:
        return _construct(cls.__name__, cls, values, dtype=dtype)
    return _construct(cls.__name__, cls, values)


_BACKED = {
    Categorical: _categorical,
    DatetimeArray: functools.partial(_times, DatetimeArray),
    TimedeltaArray: functools.partial(_times, TimedeltaArray),
    PeriodArray: functools.partial(_flat, PeriodArray),
    PandasArray: functools.partial(_flat, PandasArray),
    StringArray: functools.partial(_flat, StringArray),
}


def _ndarray_backed(stand_in, checksum, state=None):
    """An array backed by a NumPy array, made when its state arrives."""
    make = _BACKED.get(getattr(stand_in, "cls", None))
    if make is None:
        raise Refusal("rebuilds %r from its raw state" % (stand_in,))
    name = stand_in.cls.__name__

    def build(state):
        return make(*_backed_state(name, state))
    if state is not None:
        return build(state)
    return Unbuilt(build, "pandas " + name)


def _index_class(stand_in):
    cls = getattr(stand_in, "cls", None)
    if not (isinstance(cls, type) and issubclass(cls, pd.Index)):
        raise Refusal("makes an index of %r" % (stand_in,))
    return cls


def _new_index(stand_in, d):
    """The index of class ``stand_in`` with the constructor arguments ``d``."""
    cls = _index_class(stand_in)
    d = dict(_state_dict(cls.__name__, d))
    if issubclass(cls, pd.MultiIndex):
        if "labels" in d and "codes" not in d:
            d["codes"] = d.pop("labels")
        d["verify_integrity"] = True
    if not all(isinstance(key, str) for key in d):
        raise Refusal("holds a pandas %s state of unknown form" % cls.__name__)
    return _construct(cls.__name__, cls, **d)


def _new_period_index(stand_in, **d):
    return _new_index(stand_in, d)


def _timestamp(value, freq=None, tz=None, reso=10):
    # the frequency of a time stamp is not kept (pandas no longer gives stamps one)
    if reso not in _UNITS:
        raise Refusal("holds a pandas Timestamp of unknown unit %r" % (reso,))
    return _construct("Timestamp", pd.Timestamp, value, unit=_UNITS[reso], tz=tz)


def _timedelta(value, reso=10):
    if reso not in _UNITS:
        raise Refusal("holds a pandas Timedelta of unknown unit %r" % (reso,))
    return _construct("Timedelta", pd.Timedelta, value, unit=_UNITS[reso])


def _masked(cls):
    def build(state):
        state = _state_dict(cls.__name__, state)
        return _construct(cls.__name__, cls, state.get("_data"), state.get("_mask"))
    return build


def _dtype(cls, *keys):
    def build(state):
        state = _state_dict(cls.__name__, state)
        return _construct(cls.__name__, cls, **{key: state[key] for key in keys if key in state})
    return build


def _stateless(cls):
    return lambda state: cls()


@functools.lru_cache(maxsize=None)
def _table():
    """What a file gets for each pandas object it may name, keyed by the object's id."""
    from pandas._libs import arrays as libarrays, internals as libinternals
    from pandas._libs.tslibs import nattype, timedeltas, timestamps
    from pandas.core.indexes import base, datetimes, period
    from pandas.core.internals import managers

    table = {
        pd.DataFrame: StandIn(pd.DataFrame, _frame),
        pd.Series: StandIn(pd.Series, _series),
        managers.BlockManager: StandIn(managers.BlockManager, _frame_from_state, call=_frame_from_blocks),
        managers.SingleBlockManager: StandIn(managers.SingleBlockManager, _series_from_state,
                                             call=_series_from_block),
        libinternals._unpickle_block: _unpickle_block,
        libarrays.__pyx_unpickle_NDArrayBacked: _ndarray_backed,
        base._new_Index: _new_index,
        datetimes._new_DatetimeIndex: _new_index,
        period._new_PeriodIndex: _new_period_index,
        timestamps._unpickle_timestamp: _timestamp,
        timedeltas._timedelta_unpickle: _timedelta,
        nattype.__nat_unpickle: lambda *args: pd.NaT,
        pd.NA: pd.NA,
        pd.NaT: pd.NaT,
        pd.CategoricalDtype: StandIn(pd.CategoricalDtype, _dtype(pd.CategoricalDtype, "categories", "ordered")),
        pd.DatetimeTZDtype: StandIn(pd.DatetimeTZDtype, _dtype(pd.DatetimeTZDtype, "unit", "tz")),
        pd.StringDtype: StandIn(pd.StringDtype, _dtype(pd.StringDtype, "storage")),
        pd.PeriodDtype: StandIn(pd.PeriodDtype, call=pd.PeriodDtype),
    }
    for cls in (IntegerArray, FloatingArray, BooleanArray):
        table[cls] = StandIn(cls, _masked(cls))
    for cls in (pd.Int8Dtype, pd.Int16Dtype, pd.Int32Dtype, pd.Int64Dtype, pd.UInt8Dtype, pd.UInt16Dtype,
                pd.UInt32Dtype, pd.UInt64Dtype, pd.Float32Dtype, pd.Float64Dtype, pd.BooleanDtype):
        table[cls] = StandIn(cls, _stateless(cls), stateful=False)
    for cls in _BACKED:
        table[cls] = StandIn(cls)
    # index classes are named only as the class of an index to make
    numeric = getattr(pd.core.indexes, "numeric", None)
    for cls in (pd.Index, pd.RangeIndex, pd.CategoricalIndex, pd.DatetimeIndex, pd.TimedeltaIndex, pd.PeriodIndex,
                pd.MultiIndex, *(getattr(numeric, name) for name in ("Int64Index", "UInt64Index", "Float64Index",
                                                                        "NumericIndex") if hasattr(numeric, name))):
        table[cls] = StandIn(cls)
    # values whose constructors check what they are given
    for cls in (pd.Timestamp, pd.Timedelta, pd.Period, pd.Interval):
        table[cls] = StandIn(cls, call=cls)
    return {id(key): (key, value) for key, value in table.items()}


def pandas_global(found):
    """What a restricted pickle gets for the pandas object ``found`` it names, or None to refuse it.

    Parameters
    ----------
    found : object
        The object a pandas module holds under the name the file gives.

    Returns
    -------
    object or None
        A `StandIn` for a frame, series, manager, index, array, dtype,
        scalar or date-offset class, a checking builder for one of pandas'
        pickle helpers, the object itself for the constants ``NA`` and
        ``NaT``, or None.
    """
    entry = _table().get(id(found))
    if entry is not None and entry[0] is found:
        return entry[1]
    if isinstance(found, type) and issubclass(found, BaseOffset):
        return StandIn(found, call=found)
    return None
