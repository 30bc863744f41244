"""One pattern of a `ContrastPatternModel`: its sequence, id and statistics."""
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ContrastPatternStatistics import ContrastPatternStatistics
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ItemSetSequence import ItemSetSequence

__all__ = ["ContrastPattern"]


class ContrastPattern:
    """A mined sub-sequence of item sets stored as part of a ``ContrastPatternModel``.

    Parameters
    ----------
    j_contrast_pattern : object
        The engine object of the pattern.
    """

    def __init__(self, j_contrast_pattern):
        self._j_contrast_pattern = j_contrast_pattern
        self._sequence = ItemSetSequence(j_contrast_pattern.sequence())
        self._statistics = ContrastPatternStatistics(j_contrast_pattern.statistics())

    @property
    def sequence(self):
        """ItemSetSequence: the pattern's sequence of item sets."""
        return self._sequence

    @property
    def sequence_id(self):
        """int: the id generated for this sequence (asked of the engine on every read)."""
        return self._j_contrast_pattern.sequenceID()

    @property
    def statistics(self):
        """ContrastPatternStatistics: the statistics that belong to this sequence."""
        return self._statistics

    def __str__(self):
        return str(self._j_contrast_pattern.toString())

    def __repr__(self):
        return self.__str__()
