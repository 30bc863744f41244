"""Minimal local implementation of the data library's process-wide context.

The context is what the library's wrappers hold as ``tsc``.  Its ``packages``
offers two trees of namespaces named like the engine's packages:
``packages.series_prep.<package>.<Class>`` resolves to an engine class (here a
class of the C++ extension ``tavori_ts_libs._native``) and ``packages.java``
to the few host stand-ins of Java library classes.  Its ``java_bridge``
converts host values to engine values: lists, maps and sets stay host
containers, primitive arrays become contiguous NumPy arrays; its
``converters`` turn data frames and arrays into series and back.

Engine classes are registered by dotted name in ``_ENGINE_CLASSES``; the trees
grow by adding names there.  Nothing is imported until a name is resolved, so
making the context starts nothing.
"""
import importlib
import threading

import numpy as np

from tavori_ts_libs.deps.zolt.data_structures.cross_language.Packages import Packages

# Dotted name below ``series_prep`` -> "module:attribute".
_ENGINE_CLASSES = {
    "forecasting.models.ForecastingModel": "tavori_ts_libs._native.forecasting:ForecastingModel",
    "forecasting.models.Interpolator": "tavori_ts_libs._native.forecasting:Interpolator",
    "forecasting.seasonality.SeasonPicker": "tavori_ts_libs._native.forecasting:SeasonPicker",
    "core.observation.Observation": "tavori_ts_libs._native.series:Observation",
    "core.utils.Pair": "tavori_ts_libs._native.series:Pair",
    "core.utils.TRS": "tavori_ts_libs._native.series:TRS",
    "core.series.DoubleSeries": "tavori_ts_libs._native.series:DoubleSeries",
    "core.series.Int64Series": "tavori_ts_libs._native.series:Int64Series",
    "core.series.StringSeries": "tavori_ts_libs._native.series:StringSeries",
    "core.series.RecordSeries": "tavori_ts_libs._native.series:RecordSeries",
    "core.stats.SummaryStatistics": "tavori_ts_libs._native.series:SummaryStatistics",
    "streaming.utils.PythonConnector": "tavori_ts_libs.deps.zolt.data_structures.live_series.stream_stages:PythonConnector",
    "streaming.interpolators.StreamInterpolator": "tavori_ts_libs._native.series:StreamInterpolator",
    "forecasting.anomaly.pointwise.BoundedAnomalyDetector": "tavori_ts_libs._native.series:BoundedAnomalyDetector",
    "forecasting.anomaly.windowed.WindowedAnomalyDetector": "tavori_ts_libs._native.series:WindowedAnomalyDetector",
    "transforms.forecastors.PythonConnector": "tavori_ts_libs._native.series:DetectorConnector",
    "ml.sequence_mining.functions.SequenceMatchers": "tavori_ts_libs._native.series:SequenceMatchers",
    "ml.sequence_mining.containers.MatcherThreshold": "tavori_ts_libs._native.series:MatcherThreshold",
    "ml.itemset_mining.functions.ItemSetMatchers": "tavori_ts_libs._native.series:ItemSetMatchers",
    "ml.sequence_mining.CommonPatternMiner": "tavori_ts_libs._native.series:CommonPatternMiner",
    "ml.sequence_mining.ContrastPatternMiner": "tavori_ts_libs._native.series:ContrastPatternMiner",
    "ml.tfidf.TFIDF": "tavori_ts_libs._native.series:TFIDF",
    "transforms.utils.python.Expressions": "tavori_ts_libs._native.expressions:Expressions",
    "transforms.utils.python.BooleanExpressions": "tavori_ts_libs._native.expressions:BooleanExpressions",
    "transforms.utils.python.NumberExpressions": "tavori_ts_libs._native.expressions:NumberExpressions",
    "transforms.utils.python.StringExpressions": "tavori_ts_libs._native.expressions:StringExpressions",
    "transforms.utils.python.RecordExpressions": "tavori_ts_libs._native.expressions:RecordExpressions",
}

# Dotted name below ``java`` -> "module:attribute".
_JAVA_CLASSES = {
    "util.ArrayList": "builtins:list",
    "util.HashMap": "builtins:dict",
    "util.HashSet": "builtins:set",
    "time.Duration": "tavori_ts_libs.deps.zolt.data_structures.cross_language.java_time:Duration",
    "time.ZonedDateTime": "tavori_ts_libs.deps.zolt.data_structures.cross_language.java_time:ZonedDateTime",
    "time.format.DateTimeFormatter": "tavori_ts_libs.deps.zolt.data_structures.cross_language.java_time:DateTimeFormatter",
}

_ENGINE_ROOT = "com.xqv.research.series_prep"

_PRIMITIVE_TYPES = {float: np.float64, int: np.int64, bool: np.bool_, str: object}


def _int64_values(values):
    """Values as 64-bit integers; a value that would be rounded or wrapped is refused."""
    array = np.asarray(values)
    too_big = ValueError("the values do not fit in 64 bits (signed)")
    if array.dtype.kind == "f":
        bad = array[~(np.isfinite(array) & (array == np.trunc(array)))]
        if bad.size:
            raise ValueError(f"{bad.flat[0]!r} is not a whole number")
        if array.size and (array.min() < -2.0**63 or array.max() >= 2.0**63):
            raise too_big
    elif array.dtype.kind == "u" and array.size and int(array.max()) > np.iinfo(np.int64).max:
        raise too_big
    try:
        return array.astype(np.int64)
    except OverflowError:
        raise too_big from None


def _load(target):
    module_name, _, attribute = target.partition(":")
    return getattr(importlib.import_module(module_name), attribute)


class _PackageTree:
    """One package of a tree: attribute access gives a sub-package or a class."""

    def __init__(self, classes, path=""):
        self._classes = classes
        self._path = path

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        full = f"{self._path}.{name}" if self._path else name
        if full in self._classes:
            return _load(self._classes[full])
        prefix = full + "."
        if any(key.startswith(prefix) for key in self._classes):
            return _PackageTree(self._classes, full)
        raise AttributeError(f"no engine package or class '{full}'")

    def __dir__(self):
        prefix = self._path + "." if self._path else ""
        names = {key[len(prefix):].split(".")[0] for key in self._classes if key.startswith(prefix)}
        return sorted(names)

    def __repr__(self):
        return f"<engine package '{self._path or '.'}'>"


class EnginePackages(Packages):
    """The two package trees through which every engine class is reached."""

    def __init__(self):
        self._series_prep = _PackageTree(_ENGINE_CLASSES)
        self._java = _PackageTree(_JAVA_CLASSES)

    @property
    def java(self):
        """Stand-ins of the Java standard library classes the library uses."""
        return self._java

    @property
    def series_prep(self):
        """The engine library's packages, as ``series_prep.<package>.<Class>``."""
        return self._series_prep

    def resolve(self, class_name):
        """The engine class of a fully qualified (or ``series_prep``-relative) name, or None."""
        name = class_name
        if name.startswith(_ENGINE_ROOT + "."):
            name = name[len(_ENGINE_ROOT) + 1:]
        target = _ENGINE_CLASSES.get(name)
        return _load(target) if target else None


class _HostFunction:
    """A host callable handed to the engine, called back with the engine's arguments."""

    def __init__(self, function):
        if not callable(function):
            raise TypeError(f"{type(self).__name__} needs a callable, got {type(function).__name__}")
        self.function = function

    def __call__(self, *args):
        return self.function(*args)


class UnaryMapFunction(_HostFunction):
    """Value to new value (or to a list of values)."""


class BinaryMapFunction(_HostFunction):
    """Left and right value to a joined value."""


class FilterFunction(_HostFunction):
    """Value to truth value."""

    def __call__(self, *args):
        return bool(self.function(*args))


class Interpolator(_HostFunction):
    """Three arguments (history, future, time) to an interpolated value."""


class JavaDataSink:
    """A host sink whose ``dump`` is given the observations."""

    def __init__(self, data_sink):
        if not callable(getattr(data_sink, "dump", None)):
            raise TypeError("a data sink needs a dump method")
        self.data_sink = data_sink

    def dump(self, observations):
        return self.data_sink.dump(observations)


class _JavaImplementations:
    UnaryMapFunction = UnaryMapFunction
    BinaryMapFunction = BinaryMapFunction
    FilterFunction = FilterFunction
    Interpolator = Interpolator
    JavaDataSink = JavaDataSink


class JavaBridge:
    """Converts host values to the values the engine takes."""

    java_implementations = _JavaImplementations

    def __init__(self, tsc):
        self._tsc = tsc
        self._converters = None

    @property
    def converters(self):
        """The ``Converters`` between host tables or arrays and engine series, made on first use."""
        if self._converters is None:
            from tavori_ts_libs.deps.zolt.data_structures.cross_language.series_converters import SeriesConverters
            self._converters = SeriesConverters(self)
        return self._converters

    def convert_to_java_list(self, values):
        """A new list of the converted elements."""
        return [self.cast_to_j_if_necessary(v) for v in values]

    def convert_to_java_map(self, mapping):
        """A new dict of the converted keys and values."""
        return {self.cast_to_j_if_necessary(k): self.cast_to_j_if_necessary(v) for k, v in mapping.items()}

    def convert_to_java_set(self, values):
        """A new set of the converted elements."""
        return {self.cast_to_j_if_necessary(v) for v in values}

    def convert_to_primitive_java_array(self, values, element_type=float):
        """A contiguous one-dimensional NumPy array of ``element_type`` (float, int, bool or str).

        A single row or column of a table is taken as one array.

        Raises
        ------
        TypeError
            For another element type.
        ValueError
            When the values do not convert (for int: whole numbers that fit in
            64 bits), or form a table of several rows and columns.
        """
        if element_type not in _PRIMITIVE_TYPES:
            raise TypeError(f"no primitive array of {element_type!r}")
        if element_type is str:
            return np.array([str(v) for v in values], dtype=object)
        try:
            if element_type is int:
                array = _int64_values(values)
            else:
                array = np.asarray(values, dtype=_PRIMITIVE_TYPES[element_type])
        except (TypeError, ValueError, OverflowError) as exc:
            raise ValueError(f"values: {exc}") from exc
        if sum(n > 1 for n in array.shape) > 1:
            raise ValueError(f"a primitive array is one-dimensional (a single row or column at most), "
                             f"got shape {array.shape}")
        return np.ascontiguousarray(array.ravel())

    def cast_to_j_if_necessary(self, value):
        """NumPy scalars become host numbers; containers are converted; other values pass."""
        if isinstance(value, np.generic):
            return value.item()
        if isinstance(value, list):
            return self.convert_to_java_list(value)
        if isinstance(value, dict):
            return self.convert_to_java_map(value)
        return value

    def is_instance_of_java_class(self, obj, class_name):
        """Whether obj is an instance of the engine class of that fully qualified name."""
        cls = self._tsc.packages.resolve(class_name)
        return cls is not None and isinstance(obj, cls)


class TSContext:
    """The library context: engine packages and the host-to-engine bridge."""

    def __init__(self):
        self.packages = EnginePackages()
        self.java_bridge = JavaBridge(self)
        self.java_bridge_is_default = True

    def __reduce__(self):
        # One context per process: a pickled context loads as the process's own.
        return get_or_create, ()


_context = None
_lock = threading.Lock()


def get_or_create():
    """The process-wide context, made on first use."""
    global _context
    if _context is None:
        with _lock:
            if _context is None:
                _context = TSContext()
    return _context
