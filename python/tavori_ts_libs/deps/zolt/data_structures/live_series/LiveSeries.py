"""A time series in motion, read like a queue while its observations arrive."""
import datetime

from tavori_ts_libs.deps.zolt.data_structures.live_series.ObservationStream import ObservationStream
from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries

__all__ = ["LiveSeries"]

# The start-time text the engine parses, and the pattern it parses it with.
_START_TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%f%z"
_START_TIME_PATTERN = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]"


class _NotATimeValue(TypeError, AttributeError):
    """A granularity or start time lacking the fields of a duration or date-time."""


def _time_field(start_time, name):
    """The field ``name`` of a start time, or an error saying a date-time is needed."""
    try:
        return getattr(start_time, name)
    except AttributeError:
        raise _NotATimeValue(f"start_time must be a datetime.datetime, not {type(start_time).__name__}") from None


def _is_callable(value):
    """Whether value has an attribute ``__call__``; a lookup that fails in any way counts as absent."""
    try:
        getattr(value, "__call__")
    except Exception:
        return False
    return True


def _make_no_value():
    """A new interpolation function that leaves a missing value as none."""
    def no_value(h, f, ts):
        return None
    return no_value


def _make_join_pair(series):
    """A new join function making the engine list [left value, right value] through ``series``' context."""
    def join_pair(l, r):
        return series._tsc.java_bridge.convert_to_java_list([l, r])
    return join_pair


def _condition(tsc, filter_func):
    """A test for the engine: a callable is wrapped by ``FilterFunction``, anything else (an engine
    boolean expression) is converted by the engine's ``Expressions.toFilterFunction``."""
    if _is_callable(filter_func):
        return tsc.java_bridge.java_implementations.FilterFunction(filter_func)
    return tsc.packages.series_prep.transforms.utils.python.Expressions.toFilterFunction(filter_func)


def _interpolator(tsc, interp_func):
    """A callable wrapped as the engine's ``Interpolator``; anything else (an engine interpolator, none) as it is."""
    if _is_callable(interp_func):
        return tsc.java_bridge.java_implementations.Interpolator(interp_func)
    return interp_func


def _one_sided_join(series, engine_method, right_series_prep, join_func, interp_func):
    """A join with one interpolation function, by the engine join method of that name."""
    if join_func is None:
        join_func = _make_join_pair(series)
    interpolator = _interpolator(series._tsc, interp_func)
    tsc = series._tsc
    method = getattr(series._j_live_series, engine_method)
    j_right = right_series_prep._j_live_series
    j_join = tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)
    return LiveSeries(tsc, method(j_right, j_join, interpolator))


class _LiveSeriesIterator:
    """Hands out what ``__next__`` of the live series answers, until it raises."""

    def __init__(self, series):
        self._series = series
        self._done = False

    def __iter__(self):
        return self

    def __next__(self):
        if self._done:
            raise StopIteration
        try:
            return self._series.__next__()
        except BaseException:
            self._done = True
            raise


class LiveSeries:
    """A time series in motion: observations keep arriving while it is read.

    It behaves like a first-in first-out queue: ``peek`` looks at what has
    arrived without taking it out, ``poll`` takes it out, and iteration polls
    for as long as data arrive.  A series over a finite source (an iterable
    of observations) ends: iteration stops, ``poll`` raises
    ``StopIteration`` and ``run`` returns.  The segmentations block by
    nature (a window resolves only once it has arrived in full), which keeps
    the memory footprint small on large amounts of data.

    Every operation that derives a series returns a new ``LiveSeries`` (a
    ``SegmentLiveSeries`` for the segmentations) and leaves this one as it
    was.

    Examples
    --------
    A producer thread puts one observation a second on a host queue; the
    consumer iterates over the live series made over that queue::

        import queue, threading, time
        from tavori_ts_libs.deps import zolt

        q = queue.Queue()

        def produce():
            tick = 0
            while True:
                q.put_nowait(zolt.observation(tick, float(tick)))
                tick += 1
                time.sleep(1)

        threading.Thread(target=produce, daemon=True).start()
        for ts in zolt.live_series.queue(q):
            print(ts)

    Attributes
    ----------
    trs : TRS or None
        The time reference system of the series (held as ``_trs``).
    """

    def __init__(self, tsc, j_live_series, trs=None):
        self._tsc = tsc
        self._j_live_series = j_live_series
        self._trs = trs

    def run(self):
        """Run the streaming pipeline; returns when it ends (never over an endless source)."""
        self._j_live_series.run()

    def add_sink(self, data_sink):
        """Add a data sink to this piece of the pipeline.

        Parameters
        ----------
        data_sink : DataSink
            A sink whose ``dump(observations)`` is given the observations
            that pass this stage.

        Returns
        -------
        LiveSeries
            The series past the sink, without time reference system.
        """
        j_sink = self._tsc.java_bridge.java_implementations.JavaDataSink(data_sink)
        return LiveSeries(self._tsc, self._j_live_series.addSink(j_sink))

    def to_observation_stream(self):
        """An ``ObservationStream`` handing out the observations of this series one by one."""
        return ObservationStream(self._tsc, self._j_live_series.toObservationStream())

    def peek(self):
        """The most recent resolved values without taking them out, or None when none exist.

        Returns
        -------
        TimeSeries or None
            Built without time reference system.
        """
        j_optional = self._j_live_series.peek()
        if j_optional.isPresent():
            return TimeSeries(self._tsc, j_optional.get())
        return None

    def __iter__(self):
        return _LiveSeriesIterator(self)

    def poll(self, polling_interval=-1):
        """The most recent resolved values, taken out of the series.

        While no values exist the call waits, polling at the given interval
        (milliseconds; -1 is the engine's default).

        Returns
        -------
        TimeSeries

        Raises
        ------
        StopIteration
            When the series has ended and everything was read.
        """
        return TimeSeries(self._tsc, self._j_live_series.poll(polling_interval), self._trs)

    def __next__(self):
        return TimeSeries(self._tsc, self._j_live_series.poll(), self._trs)

    def resample(self, periodicity, func):
        """A series at the multiples of ``periodicity`` ticks; see ``TimeSeries.resample``.

        Parameters
        ----------
        periodicity : int
            The spacing of the new ticks, a positive number of ticks.
        func : callable or engine interpolator
            A host function of (history, future, time_tick) supplying the
            value where no observation exists, or an engine interpolator
            (``zolt.live_series.interpolator(kind)``) for numeric values.
        """
        if _is_callable(func):
            func = self._tsc.java_bridge.java_implementations.Interpolator(func)
        return LiveSeries(self._tsc, self._j_live_series.resample(periodicity, func), self._trs)

    def fillna(self, interpolator, null_value=None):
        """A series whose missing values are filled by an interpolator; see ``TimeSeries.fillna``.

        Parameters
        ----------
        interpolator : callable or engine interpolator
            As ``func`` of ``resample``.
        null_value : object, optional
            The value that marks a missing value; with none, None and NaN do.
        """
        if _is_callable(interpolator):
            interpolator = self._tsc.java_bridge.java_implementations.Interpolator(interpolator)
        return LiveSeries(self._tsc, self._j_live_series.fillna(interpolator, null_value), self._trs)

    def inner_join(self, right_series_prep, join_func=None):
        """Join on the ticks both series hold; ``join_func(l, r)`` makes a joined value (default [l, r])."""
        if join_func is None:
            join_func = _make_join_pair(self)
        tsc = self._tsc
        method = self._j_live_series.innerJoin
        j_right = right_series_prep._j_live_series
        return LiveSeries(tsc, method(j_right, tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)))

    def left_join(self, right_series_prep, join_func=None, interp_func=_make_no_value()):
        """Join on every tick of this series; ``interp_func(h, f, ts)`` fills the right series."""
        return _one_sided_join(self, "leftJoin", right_series_prep, join_func, interp_func)

    def right_join(self, right_series_prep, join_func=None, interp_func=_make_no_value()):
        """Join on every tick of the right series; ``interp_func(h, f, ts)`` fills this series."""
        return _one_sided_join(self, "rightJoin", right_series_prep, join_func, interp_func)

    def left_outer_join(self, right_series_prep, join_func=None, interp_func=_make_no_value()):
        """Join on the ticks of this series the right one lacks; ``interp_func`` fills the right series."""
        return _one_sided_join(self, "leftOuterJoin", right_series_prep, join_func, interp_func)

    def right_outer_join(self, right_series_prep, join_func=None, interp_func=_make_no_value()):
        """Join on the ticks of the right series this one lacks; ``interp_func`` fills this series."""
        return _one_sided_join(self, "rightOuterJoin", right_series_prep, join_func, interp_func)

    def full_join(self, right_series_prep, join_func=None, left_interp_func=_make_no_value(),
                  right_interp_func=_make_no_value()):
        """Join on every tick of either series; the interpolation functions fill each side."""
        if join_func is None:
            join_func = _make_join_pair(self)
        left = _interpolator(self._tsc, left_interp_func)
        right = _interpolator(self._tsc, right_interp_func)
        tsc = self._tsc
        method = self._j_live_series.fullJoin
        j_right = right_series_prep._j_live_series
        j_join = tsc.java_bridge.java_implementations.BinaryMapFunction(join_func)
        return LiveSeries(tsc, method(j_right, j_join, left, right))

    def interval_join(self, right_stream_ts, filter_func, left_delta, right_delta):
        """Join the right series onto the points of this one whose value passes ``filter_func``.

        Each point gets the right values whose ticks lie from ``left_delta``
        ticks before to ``right_delta`` ticks after it; the joined value is
        [point value, [right values]].  ``filter_func`` is a callable (wrapped
        by the bridge's ``FilterFunction``) or anything else the engine's
        ``Expressions.toFilterFunction`` converts.
        """
        filter_func = _condition(self._tsc, filter_func)
        tsc = self._tsc
        method = self._j_live_series.intervalJoin
        j_right = right_stream_ts._j_live_series
        return LiveSeries(tsc, method(j_right, filter_func, left_delta, right_delta), self._trs)

    def with_trs(self, granularity=datetime.timedelta(milliseconds=1),
                 start_time=datetime.datetime(1970, 1, 1, 0, 0, 0, 0, tzinfo=datetime.timezone.utc)):
        """This series on a time reference system: new tick = (time - start_time) / granularity.

        The series must have a time reference system of its own, which tells
        the time of each of its ticks.

        Parameters
        ----------
        granularity : datetime.timedelta, default=1 ms
            The length of one tick, a positive whole number of milliseconds.
        start_time : datetime.datetime, default=1970-01-01 00:00 UTC
            The instant of tick 0; without an offset it is taken as UTC.

        Raises
        ------
        TypeError
            When granularity is not a duration or start_time not a datetime
            (the error is also an AttributeError: a field is missing).
        ValueError
            When granularity is not a positive whole number of milliseconds
            (from the engine for less than 1 ms once cut to whole
            milliseconds), or (from the engine) when this series has no time
            reference system.
        """
        try:
            micros = granularity.microseconds + (granularity.seconds + granularity.days * 24 * 3600) * 1000000
        except AttributeError:
            raise _NotATimeValue(f"granularity must be a datetime.timedelta, not {type(granularity).__name__}") \
                from None
        millis = micros // 1000 if micros >= 0 else -(-micros // 1000)  # the remainder dropped toward zero
        j_time_tick = self._tsc.packages.java.time.Duration.ofMillis(millis)
        tzinfo = _time_field(start_time, "tzinfo")
        if tzinfo is None or tzinfo.utcoffset(start_time) is None:
            start_time = _time_field(start_time, "replace")(tzinfo=datetime.timezone.utc)
        text = _time_field(start_time, "strftime")(_START_TIME_FORMAT)
        formatter = self._tsc.packages.java.time.format.DateTimeFormatter.ofPattern(_START_TIME_PATTERN)
        j_zdt = self._tsc.packages.java.time.ZonedDateTime.parse(text, formatter)
        # The engine's time reference would tick at the cut count while the host one
        # holds the given duration; a count below 1 ms the engine refuses itself.
        if millis >= 1 and micros % 1000:
            raise ValueError(f"granularity must be a positive whole number of milliseconds, got {granularity!r}")
        j_trs = self._tsc.packages.series_prep.core.utils.TRS.of(j_time_tick, j_zdt)
        from tavori_ts_libs.deps.zolt.data_structures.observations.TRS import TRS
        trs = TRS(self._tsc, granularity, start_time, j_trs)
        return LiveSeries(self._tsc, self._j_live_series.withTRS(j_trs), trs)

    def map(self, func):
        """Every value mapped by ``func``; ticks stay.  See ``TimeSeries.map`` for the forms of ``func``.

        ``func`` is always wrapped by the bridge's ``UnaryMapFunction``, which
        refuses what is not callable (engine expressions are callable).
        """
        tsc = self._tsc
        method = self._j_live_series.map
        return LiveSeries(tsc, method(tsc.java_bridge.java_implementations.UnaryMapFunction(func)), self._trs)

    def filter(self, func):
        """The observations whose value passes ``func``.  See ``TimeSeries.filter``.

        ``func`` is always wrapped by the bridge's ``FilterFunction``, which
        refuses what is not callable (engine boolean expressions are callable).
        """
        tsc = self._tsc
        method = self._j_live_series.filter
        return LiveSeries(tsc, method(tsc.java_bridge.java_implementations.FilterFunction(func)), self._trs)

    def flatmap(self, func):
        """Every value turned into a list of values by ``func``, each at the value's tick.

        ``func`` is wrapped as ``map`` wraps it; the engine reads its answer as a list.
        """
        tsc = self._tsc
        method = self._j_live_series.flatMap
        return LiveSeries(tsc, method(tsc.java_bridge.java_implementations.UnaryMapFunction(func)), self._trs)

    def segment(self, window, step=1):
        """Segments of ``window`` observations, sliding by ``step`` observations."""
        from tavori_ts_libs.deps.zolt.data_structures.live_series.SegmentLiveSeries import SegmentLiveSeries
        tsc = self._tsc
        return SegmentLiveSeries(tsc, self._j_live_series.segment(window, step), self._trs)

    def segment_by_time(self, window, step=None):
        """Segments of ``window`` ticks, sliding by ``step`` ticks (default: the window)."""
        if step is None:
            step = window
        from tavori_ts_libs.deps.zolt.data_structures.live_series.SegmentLiveSeries import SegmentLiveSeries
        tsc = self._tsc
        method = tsc.packages.series_prep.streaming.utils.PythonConnector.segmentByTime
        return SegmentLiveSeries(tsc, method(self._j_live_series, window, step), self._trs)

    def segment_by_anchor(self, anchor_op, left_delta, right_delta):
        """For every value passing ``anchor_op``, the segment from ``left_delta`` ticks before to
        ``right_delta`` ticks after it."""
        from tavori_ts_libs.deps.zolt.data_structures.live_series.SegmentLiveSeries import SegmentLiveSeries
        tsc = self._tsc
        method = tsc.packages.series_prep.streaming.utils.PythonConnector.segmentByAnchor
        return SegmentLiveSeries(tsc, method(self._j_live_series, anchor_op, left_delta, right_delta), self._trs)

    def segment_by_auto_clock_time(self, clock_times, factor, min_sample_size=2):
        """Segments between the given clock times of each day, ``factor`` clock spans each, keeping those of
        at least ``min_sample_size`` observations."""
        j_set = self._tsc.java_bridge.convert_to_java_set(clock_times)
        from tavori_ts_libs.deps.zolt.data_structures.live_series.SegmentLiveSeries import SegmentLiveSeries
        tsc = self._tsc
        method = tsc.packages.series_prep.streaming.utils.PythonConnector.segmentByAutoClockTime
        return SegmentLiveSeries(tsc, method(self._j_live_series, min_sample_size, j_set, factor), self._trs)
