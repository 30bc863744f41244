"""Host handle on an engine sequence matcher."""

__all__ = ["SequenceMatcher"]


class SequenceMatcher:
    """Matches a pattern of strings against a string series, as the engine matcher defines.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_matcher : object
        The engine matcher.
    """

    def __init__(self, tsc, j_matcher):
        self._tsc = tsc
        self._j_matcher = j_matcher

    def matches(self, pattern, series):
        """Whether the pattern matches the series.

        Parameters
        ----------
        pattern : sequence of str
        series : sequence of str, or an engine string series

        Returns
        -------
        bool
        """
        return self._j_matcher.matches(pattern, series)

    def __str__(self):
        return str(self._j_matcher.toString())

    def __repr__(self):
        return self.__str__()
