"""Base of the host views of engine statistics objects."""

__all__ = ["Stats"]


class Stats:
    """Holds the library context and one engine statistics object.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_stats : object
        The engine statistics object.
    """

    def __init__(self, tsc, j_stats):
        self._tsc = tsc
        self._j_stats = j_stats
