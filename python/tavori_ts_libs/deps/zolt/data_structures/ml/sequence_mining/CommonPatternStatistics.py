"""Host wrapper of the engine statistics of a common pattern."""

__all__ = ["CommonPatternStatistics"]


class CommonPatternStatistics:
    """Count, support and confidence of a mined common pattern.

    Parameters
    ----------
    j_statistics : object
        The engine statistics.
    """

    def __init__(self, j_statistics):
        self._j_statistics = j_statistics

    @property
    def count(self):
        """int: sequences holding the pattern."""
        return self._j_statistics.count()

    @property
    def support(self):
        """float: share of the sequences holding the pattern."""
        return self._j_statistics.support()

    @property
    def confidence(self):
        """float: share of the sequences holding the pattern's prefix that hold the pattern."""
        return self._j_statistics.confidence()

    def __str__(self):
        return str(self._j_statistics.toString())

    def __repr__(self):
        return self.__str__()
