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

import pandas as pd

from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)
from tavori_ts_libs.deps.quelby_ts.data_model.multi_timeseries import MultiTimeSeries, TimeSeries

__all__ = ["dm_arg", "to_data_model"]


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
