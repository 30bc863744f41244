"""Host handle on an engine item-set matcher."""
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.SequenceMatcher import SequenceMatcher

__all__ = ["ItemSetMatcher"]


class ItemSetMatcher(SequenceMatcher):
    """Matches the items of a pattern against a string series, in any order.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_matcher : object
        The engine matcher.
    """
