"""Method decorators that hand a block's series argument over as a data-model series.

``dm_arg(arg_name, inverse_conversion=False, ignore_types=None)`` decorates a
block method.  When the method is called, the argument ``arg_name`` (given by
position or by keyword) becomes:

- unchanged, when it is an instance of one of ``ignore_types`` or already a
  `MultiTimeSeries`;
- a `MultiTimeSeries` of that one series, when it is a `TimeSeries`;
- a `MultiTimeSeries` built from a pandas DataFrame when the call names the
  frame's columns with one of the source keywords (``KEY_SOURCE_ARG``,
  ``TIMESTAMP_SOURCE_ARG``, ``VALUE_SOURCE_ARG``); a frame without them is
  handed on unchanged, as is every other value.

The source keywords stay in the call for the method to use.  With
``inverse_conversion`` true, a `MultiTimeSeries` result of a call whose
argument came as a DataFrame is returned as a DataFrame (``as_pandas``).
"""
import functools
import inspect

import numpy as np
import pandas as pd

from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)
from tavori_ts_libs.deps.quelby_ts.data_model.multi_timeseries import MultiTimeSeries, TimeSeries

__all__ = ["dm_arg", "to_data_model", "zolt_arg", "to_zolt"]


def to_data_model(value, ignore_types=(), call_kwargs=None):
    """Return ``value`` as the data model sees it (rules of the module docstring).

    Parameters
    ----------
    value : any
    ignore_types : tuple of types
        Types handed on unchanged.
    call_kwargs : dict or None
        The call's keywords; only the three source keywords are read.
    """
    if ignore_types and isinstance(value, tuple(ignore_types)):
        return value
    if isinstance(value, MultiTimeSeries):
        return value
    if isinstance(value, TimeSeries):
        return MultiTimeSeries(value)
    if isinstance(value, pd.DataFrame):
        call_kwargs = call_kwargs or {}
        sources = [call_kwargs.get(k) for k in (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG,
                                                  VALUE_SOURCE_ARG)]
        if any(s is not None for s in sources):
            return MultiTimeSeries(value, *sources)
    return value


def dm_arg(arg_name, inverse_conversion=False, ignore_types=None):
    """Decorator factory: convert the argument ``arg_name`` of the decorated method.

    Parameters
    ----------
    arg_name : str
        Name of the method's series parameter.
    inverse_conversion : bool, default False
        Give a DataFrame back for a DataFrame argument (module docstring).
    ignore_types : list of types or None
        Types passed through unchanged.

    Raises
    ------
    ValueError
        At decoration, when the method has no parameter ``arg_name``.
    """
    ignore = tuple(ignore_types or ())

    def decorator(method):
        names = list(inspect.signature(method).parameters)
        if arg_name not in names:
            raise ValueError(f"dm_arg: {method.__qualname__} has no parameter {arg_name!r}")
        position = names.index(arg_name)

        @functools.wraps(method)
        def wrapper(*args, **kwargs):
            if arg_name in kwargs:
                original = kwargs[arg_name]
                kwargs[arg_name] = to_data_model(original, ignore, kwargs)
            elif len(args) > position:
                original = args[position]
                args = (args[:position] + (to_data_model(original, ignore, kwargs),)
                        + args[position + 1:])
            else:
                return method(*args, **kwargs)
            result = method(*args, **kwargs)
            if (inverse_conversion and isinstance(original, pd.DataFrame)
                    and isinstance(result, MultiTimeSeries)):
                return result.as_pandas()
            return result

        return wrapper

    return decorator


def _zolt_series(ticks, values):
    from tavori_ts_libs.deps import zolt
    from tavori_ts_libs.deps.zolt.data_structures.observations.ObservationCollection import (
        make_collection)
    context = zolt._get_context()
    collection = make_collection(context, np.asarray(ticks, dtype=np.int64),
                                 np.asarray(values, dtype=np.float64).tolist())
    return zolt.data_structures.TimeSeries(context, collection._j_buffer)


def _ticks(frame, timestamp_label):
    if timestamp_label is None:
        return np.arange(len(frame))
    stamps = frame[timestamp_label]
    if pd.api.types.is_datetime64_any_dtype(stamps):
        return stamps.astype("int64").to_numpy()
    return stamps.to_numpy().astype(np.int64)


def to_zolt(value, call_kwargs=None):
    """``value`` as a data-library series.

    A data-library ``TimeSeries`` or ``MultiTimeSeries`` is handed on
    unchanged.  Anything else becomes a data-model series (`to_data_model`;
    a plain array or frame is taken column by column) whose value columns,
    series by series, become data-library series of float values, ticked by
    the timestamp column (integers, or datetimes as nanoseconds) or by row
    position: one column of one series gives a ``TimeSeries``, more give a
    ``MultiTimeSeries`` keyed by (series key..., value label).
    """
    from tavori_ts_libs.deps.zolt.data_structures import TimeSeries as ZoltTimeSeries
    from tavori_ts_libs.deps.zolt.data_structures.series_prep.MultiTimeSeries import (
        MultiTimeSeries as ZoltMultiTimeSeries)
    if isinstance(value, (ZoltTimeSeries, ZoltMultiTimeSeries)):
        return value
    model = to_data_model(value, (), call_kwargs)
    if not isinstance(model, MultiTimeSeries):
        array = np.asarray(model, dtype=np.float64)
        if array.ndim == 1:
            array = array.reshape(-1, 1)
        if array.ndim != 2:
            raise ValueError(f"timeseries: expected a series or a 1-D or 2-D table, got "
                             f"{array.ndim} dimensions")
        model = MultiTimeSeries(pd.DataFrame(array))
    members = {}
    for series in model.timeseries:
        frame = series._frame
        ticks = _ticks(frame, series.timestamp_label)
        for label in series.value_labels:
            members[series.key + (label,)] = _zolt_series(ticks, frame[label].to_numpy())
    if len(members) == 1:
        return next(iter(members.values()))
    # Keys are tuples (series key..., value label), so the engine map is built directly.
    from tavori_ts_libs.deps.zolt import _get_context
    return ZoltMultiTimeSeries(_get_context(), {key: ts._j_ts for key, ts in members.items()},
                               {key: ts.trs for key, ts in members.items()})


def zolt_arg(arg_name, inverse_conversion=False, persist_source_args=False):
    """Decorator factory: hand the argument ``arg_name`` over as a data-library series (`to_zolt`).

    Parameters
    ----------
    arg_name : str
        Name of the method's series parameter.
    inverse_conversion : bool, default False
        Give the result of a call whose argument was a data frame back as a
        frame (``to_df`` of a ``TimeSeries`` result).
    persist_source_args : bool, default False
        Keep the source keywords in the call for the method (true) or take
        them out after the conversion (false).

    Raises
    ------
    ValueError
        At decoration, when the method has no parameter ``arg_name``.
    """

    def decorator(method):
        names = list(inspect.signature(method).parameters)
        if arg_name not in names:
            raise ValueError(f"zolt_arg: {method.__qualname__} has no parameter {arg_name!r}")
        position = names.index(arg_name)

        @functools.wraps(method)
        def wrapper(*args, **kwargs):
            sources = {k: kwargs[k] for k in (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG,
                                              VALUE_SOURCE_ARG) if k in kwargs}
            if not persist_source_args:
                for key in sources:
                    del kwargs[key]
            if arg_name in kwargs:
                original = kwargs[arg_name]
                kwargs[arg_name] = to_zolt(original, sources)
            elif len(args) > position:
                original = args[position]
                args = args[:position] + (to_zolt(original, sources),) + args[position + 1:]
            else:
                return method(*args, **kwargs)
            result = method(*args, **kwargs)
            if inverse_conversion and isinstance(original, pd.DataFrame) and hasattr(result, "to_df"):
                return result.to_df()
            return result

        return wrapper

    return decorator
