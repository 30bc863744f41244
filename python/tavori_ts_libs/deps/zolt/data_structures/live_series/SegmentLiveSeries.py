"""A live series whose elements are segments."""
from tavori_ts_libs.deps.zolt.data_structures.live_series.LiveSeries import LiveSeries
from tavori_ts_libs.deps.zolt.data_structures.series_prep.TimeSeries import TimeSeries

__all__ = ["SegmentLiveSeries"]


class SegmentLiveSeries(LiveSeries):
    """A live series of segments, made by the segmentation operations of ``LiveSeries``.

    Each element is one segment at the tick where it starts (its anchor for
    segments around anchors).  ``poll``, ``peek`` and iteration answer a
    ``TimeSeries`` of segments as any live series does; ``segments`` turns
    such an answer into the list of the segments, each a ``TimeSeries`` with
    this series' time reference system.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_segment_stream : object
        The engine live series of segments.
    trs : TRS, optional
        The time reference system of the series that was cut.
    """

    def __init__(self, tsc, j_segment_stream, trs=None):
        super().__init__(tsc, j_segment_stream, trs)

    def segments(self, time_series):
        """The segments of a polled ``TimeSeries`` of segments, each a ``TimeSeries``."""
        return [TimeSeries(self._tsc, j_segment, self._trs) for j_segment in time_series.materialize().values]
