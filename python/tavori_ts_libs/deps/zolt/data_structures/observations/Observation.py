"""One time tick with one value, mirrored as an engine observation."""

__all__ = ["Observation"]


class Observation:
    """Basic storage unit of a single time-series observation.

    Made through the package root's factory::

        >>> from tavori_ts_libs.deps import zolt
        >>> zolt.observation(1, 1)
        TimeStamp: 1     Value: 1

    Parameters
    ----------
    tsc : TSContext
        The library context; every engine class and converter is reached through it.
    time_tick : int, default=-1
        The time tick.
    value : object, default=None
        The value: a list, a tuple (an engine pair of its first two items), a
        dict (map), or any other value the engine takes.
    contains_java : bool, default=True
        Whether to build the engine mirror ``_j_observation``; without it the
        mirror is still built when the context's bridge is not the default one.

    Raises
    ------
    TypeError
        "Not supportted type for `value`" when the engine refuses the pair.
    """

    def __init__(self, tsc, time_tick=-1, value=None, contains_java=True):
        self._tsc = tsc
        self._time_tick = time_tick
        self._value = value
        self._contains_java = contains_java
        if self._contains_java or not self._tsc.java_bridge_is_default:
            self._insert_java()

    @property
    def time_tick(self):
        """int: the time tick."""
        return self._time_tick

    @property
    def value(self):
        """object: the value."""
        return self._value

    def _insert_java(self):
        """Build the engine mirror from the tick and the converted value."""
        kind = type(self._value)
        if kind is list:
            j_value = self._tsc.java_bridge.convert_to_java_list(self._value)
        elif kind is tuple:
            pair = self._tsc.packages.series_prep.core.utils.Pair
            j_value = pair(self._value[0], self._value[1])
        elif kind is dict:
            j_value = self._tsc.java_bridge.convert_to_java_map(self._value)
        else:
            j_value = self._tsc.java_bridge.cast_to_j_if_necessary(self._value)
        failed = False
        try:
            self._j_observation = self._tsc.packages.series_prep.core.observation.Observation(self._time_tick, j_value)
            self._contains_java = True
        except Exception:
            failed = True
        if failed:  # raised outside the handler, so the engine's error is not chained
            raise TypeError("Not supportted type for `value`")

    def __call__(self, timestamp, value):
        """A new observation with this one's context, always with an engine mirror."""
        return Observation(self._tsc, timestamp, value)

    def __str__(self):
        if self._contains_java:
            return str(self._j_observation.toString())
        return "Observation(" + str(self.time_tick) + ", " + str(self.value) + ")"

    def __repr__(self):
        return self.__str__()

    def __eq__(self, other):
        """The same tick object and the same value object (identity, not equality of values).

        Two observations made from separately built lists with equal items
        are not equal; the engine mirrors take no part.
        """
        if self.time_tick is not other.time_tick:
            return False
        return self.value is other.value

    def _to_human_readable_str(self, j_trs):
        """The engine's text of this observation with its tick as a time of ``j_trs``."""
        return self._j_observation.toString(j_trs)
