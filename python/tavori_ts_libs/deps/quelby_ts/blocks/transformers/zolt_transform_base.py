"""Bases of the blocks over the data library's series transforms and segmenters.

A block class names its data-library factory in the read-only property
``_get_transform``; the block keeps its constructor arguments and, when run,
builds the transform from them (positional arguments first, then keywords) and
applies it to the series (converted by ``zolt_arg``).  The saved form is
``config.yml`` with the keywords under ``settings`` and any positional
arguments under ``args``.
"""

import inspect

import numpy as np

from tavori_ts_libs.deps.quelby_core.module import ModuleSaver
from tavori_ts_libs.deps.quelby_ts.base import EstimatorBase, TransformerBase
from tavori_ts_libs.deps.quelby_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
)
from tavori_ts_libs.deps.quelby_ts.data_model.decorators import zolt_arg

__all__ = ["ZoltTransformerBase", "StatefulZoltTransformerBase", "ZoltSegmenterBase"]

_SOURCE_ARGS = (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG)


def _plain(value):
    """A configuration value YAML's safe dumper can write."""
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


class ZoltTransformerBase(TransformerBase):
    """A block that applies a data-library transform built from its arguments.

    Positional arguments go to the factory ahead of the keyword settings.
    The source keywords (``key_source``, ``timestamp_source``,
    ``value_source``) are kept apart: they say how to read a data frame
    given to ``transform`` and do not reach the factory.
    """

    _args = ()  # what a block pickled before it kept positional arguments holds

    def __init__(self, *args, **kwargs):
        self._args = args
        self._settings = {k: v for k, v in kwargs.items() if k not in _SOURCE_ARGS}
        self._sources = {k: v for k, v in kwargs.items() if k in _SOURCE_ARGS}

    @property
    def _get_transform(self):
        raise NotImplementedError(f"{type(self).__name__} does not name a transform")

    def get_params(self, deep=True):
        """The block's settings (a copy)."""
        return {**self._settings, **self._sources}

    def _transform_object(self):
        """The factory's transform; settings the factory does not take are refused by name."""
        factory = self._get_transform
        try:
            signature = inspect.signature(factory)
        except (TypeError, ValueError):
            signature = None
        if signature is not None:
            try:
                signature.bind(*self._args, **self._settings)
            except TypeError as exc:
                name = getattr(factory, "__name__", "the transform")
                raise TypeError(f"{type(self).__name__}: the settings do not fit {name}{signature}: {exc}") from None
        return factory(*self._args, **self._settings)

    def transform(self, timeseries, **kwargs):
        """The series transformed; a data frame is read with the block's source keywords."""
        return self._apply(timeseries, **{**self._sources, **kwargs})

    @zolt_arg("timeseries")
    def _apply(self, timeseries, **kwargs):
        return timeseries.transform(self._transform_object())

    def __repr__(self):
        settings = [repr(a) for a in self._args] + [f"{k}={v!r}" for k, v in self.get_params().items()]
        return f"{type(self).__name__}({', '.join(settings)})"

    def save(self, model_path):
        """Save the block's arguments into the directory ``model_path``; returns the directory."""
        with ModuleSaver(model_path=model_path, module_id=self.MODULE_ID) as saver:
            saver.config["settings"] = {k: _plain(v) for k, v in self.get_params().items()}
            if self._args:
                saver.config["args"] = _plain(list(self._args))
        return saver.model_path

    @classmethod
    def _load(cls, loader, *args, **kwargs):
        saved_args = list(loader.config.get("args") or [])
        settings = dict(loader.config.get("settings") or {})
        if not saved_args:
            return cls(**settings)
        # A subclass constructor may take some settings by position; the base keeps
        # them all by keyword, so the saved block is rebuilt through the base.
        block = cls.__new__(cls)
        ZoltTransformerBase.__init__(block, *saved_args, **settings)
        return block


class StatefulZoltTransformerBase(ZoltTransformerBase, EstimatorBase):
    """A transform block whose settings are learnt from a series by ``train``.

    ``_shape_change()`` tells whether the transform changes the number of
    observations; when it does not, ``transform`` checks that it kept them.
    """

    @classmethod
    def _shape_change(cls):
        return True

    def fit(self, *args, **kwargs):
        """A stateful block is trained by the class operation ``train``, not fitted in place."""
        raise NotImplementedError(f"{type(self).__name__} is trained by {type(self).__name__}.train")

    @zolt_arg("timeseries")
    def _apply(self, timeseries, **kwargs):
        result = timeseries.transform(self._transform_object())
        if not self._shape_change() and len(result) != len(timeseries):
            raise RuntimeError(f"{type(self).__name__}: the transform changed the number of "
                               f"observations from {len(timeseries)} to {len(result)}")
        return result


class ZoltSegmenterBase(ZoltTransformerBase):
    """A block that cuts a series into segments: ``transform`` returns the
    data-library segmenter's segments (for a multi-series, key to segments)."""

    @zolt_arg("timeseries")
    def _apply(self, timeseries, **kwargs):
        segmenter = self._transform_object()
        if hasattr(timeseries, "keys"):
            return {key: segmenter.segment(timeseries[key]) for key in timeseries.keys()}
        return segmenter.segment(timeseries)
