"""Host wrapper of the engine statistics of a contrast pattern."""

__all__ = ["ContrastPatternStatistics"]


class ContrastPatternStatistics:
    """Counts and supports of a mined pattern in the left and right groups.

    Parameters
    ----------
    j_statistics : object
        The engine statistics.
    """

    def __init__(self, j_statistics):
        self._j_statistics = j_statistics

    @property
    def left_count(self):
        """int: left sequences holding the pattern."""
        return self._j_statistics.leftCount()

    @property
    def right_count(self):
        """int: right sequences holding the pattern."""
        return self._j_statistics.rightCount()

    @property
    def left_support(self):
        """float: share of the left sequences holding the pattern."""
        return self._j_statistics.leftSupport()

    @property
    def right_support(self):
        """float: share of the right sequences holding the pattern."""
        return self._j_statistics.rightSupport()

    @property
    def contrast(self):
        """float: left support less right support."""
        return self._j_statistics.contrast()

    @property
    def confidence(self):
        """float: share of the sequences holding the pattern that are left ones."""
        return self._j_statistics.confidence()

    def __str__(self):
        return str(self._j_statistics.toString())

    def __repr__(self):
        return self.__str__()
