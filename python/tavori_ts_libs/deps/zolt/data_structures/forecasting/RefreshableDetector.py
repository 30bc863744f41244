"""Host handle on an engine anomaly detector whose model can be reset."""

__all__ = ["RefreshableDetector"]

_BOUNDED_CLASS = "com.xqv.research.series_prep.forecasting.anomaly.pointwise.BoundedAnomalyDetector"

_STATE = ("a RefreshableDetector state is a mapping with the entries 'type' ('point_wise', else windowed) and "
          "'j_anomaly_detector' (the engine's text of the detector)")


class _MissingStateEntry(KeyError):
    """A state without one of its two entries."""

    def __str__(self):
        return self.args[0]


class _StateNotAMapping(TypeError, IndexError):
    """A state read by position (an ``IndexError`` of its own lookup): no mapping."""


def _state_entries(d):
    """The kind and the engine text of a pickled state, or an error saying what a state holds."""
    try:
        kind, text = d["type"], d["j_anomaly_detector"]
    except KeyError as exc:
        raise _MissingStateEntry(f"{_STATE}; the entry {exc.args[0]!r} is missing") from None
    except TypeError:
        raise TypeError(f"{_STATE}, not {type(d).__name__}") from None
    except IndexError:
        raise _StateNotAMapping(f"{_STATE}, not {type(d).__name__}") from None
    if not isinstance(text, (str, bytes, bytearray)):
        raise TypeError(f"the state's 'j_anomaly_detector' must be the engine's text of the detector (a str), "
                        f"not {type(text).__name__}")
    return kind, text


class RefreshableDetector:
    """Anomaly detector used together with a forecasting model of the data library.

    It tells whether a value observed at a given time is an anomaly: outside
    the bounds the engine detector works out for that time at its confidence
    level, or NaN.  The engine detector is point-wise (the engine's
    ``BoundedAnomalyDetector``) or windowed (any other); pickling stores it as
    the engine's JSON text of that kind, and loading obtains the context of the
    loading process.

    The engine detectors teach their model every value that is not an
    anomaly; after a lasting change of level, ``reset_detector`` lets the model
    learn the series afresh.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_anomaly_detector : object
        The engine anomaly detector.
    """

    def __init__(self, tsc, j_anomaly_detector):
        self._tsc = tsc
        self._j_anomaly_detector = j_anomaly_detector

    def is_anomaly(self, timestamp, value):
        """Whether ``value`` at time ``timestamp`` is an anomaly.

        Parameters
        ----------
        timestamp : int
            The time point the value belongs to.
        value : float
            The value under test.

        Returns
        -------
        bool
            True when the value lies outside the detector's bounds for that
            time, or is NaN.
        """
        return self._j_anomaly_detector.isAnomaly(timestamp, value)

    def reset_detector(self):
        """Resets the model the detector works with; the engine detector stays the same."""
        self._j_anomaly_detector.resetDetector()

    def __str__(self):
        return str(self._j_anomaly_detector.toString())

    def __repr__(self):
        return self.__str__()

    def __getstate__(self):
        point_wise = self._tsc.java_bridge.is_instance_of_java_class(self._j_anomaly_detector, _BOUNDED_CLASS)
        connector = self._tsc.packages.series_prep.transforms.forecastors.PythonConnector
        if point_wise:
            j_fm_str = connector.serializeRefreshableDetector(self._j_anomaly_detector)
            return {"type": "point_wise", "j_anomaly_detector": str(j_fm_str)}
        j_fm_str = connector.serializeWindowedAnomalyDetector(self._j_anomaly_detector)
        return {"type": "windowed", "j_anomaly_detector": str(j_fm_str)}

    def __setstate__(self, d):
        """Rebuilds the engine detector from a state of ``__getstate__``.

        A "type" of "point_wise" is read by the engine's point-wise
        deserialiser, any other by its windowed one.

        Raises
        ------
        KeyError
            When the state lacks an entry.
        TypeError
            When the state is not a mapping, or its detector text is not a string.
        ValueError
            When the engine cannot read the detector text.
        """
        from tavori_ts_libs.deps.zolt.data_structures.context import get_or_create
        self._tsc = get_or_create()
        kind, text = _state_entries(d)
        connector = self._tsc.packages.series_prep.transforms.forecastors.PythonConnector
        if kind == "point_wise":
            self._j_anomaly_detector = connector.deserializeRefreshableDetector(text)
        else:
            self._j_anomaly_detector = connector.deserializeWindowedAnomalyDetector(text)
