"""Numeric summary statistics of a series, read from the engine."""
from tavori_ts_libs.deps.zolt.data_structures.Stats import Stats

__all__ = ["SummaryStats"]


class SummaryStats(Stats):
    """Numeric statistics object used when a series is described.

    Every property asks the engine statistics object afresh.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_summary_stats : object
        The engine statistics object.
    """

    def __init__(self, tsc, j_summary_stats):
        super().__init__(tsc, j_summary_stats)
        self._tsc = tsc
        self._j_summary_stats = j_summary_stats

    @property
    def mean(self):
        """float: mean of all values."""
        return self._j_summary_stats.mean()

    @property
    def std(self):
        """float: standard deviation of all values."""
        return self._j_summary_stats.std()

    @property
    def min(self):
        """float: smallest value."""
        return self._j_summary_stats.min()

    @property
    def max(self):
        """float: largest value."""
        return self._j_summary_stats.max()

    @property
    def _25(self):
        """float: 25th percentile."""
        return self._j_summary_stats._25()

    @property
    def _50(self):
        """float: 50th percentile."""
        return self._j_summary_stats._50()

    @property
    def _75(self):
        """float: 75th percentile."""
        return self._j_summary_stats._75()

    def __str__(self):
        return str(self._j_summary_stats.toString())

    def toString(self):
        """The engine's text of the statistics, unconverted."""
        return self._j_summary_stats.toString()
