"""One pattern of a `CommonPatternModel`: its sequence, id and statistics."""
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.CommonPatternStatistics import CommonPatternStatistics
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ItemSetSequence import ItemSetSequence

__all__ = ["CommonPattern"]


class CommonPattern:
    """A mined sub-sequence of item sets stored as part of a ``CommonPatternModel``.

    Parameters
    ----------
    j_common_pattern : object
        The engine object of the pattern.
    """

    def __init__(self, j_common_pattern):
        self._j_common_pattern = j_common_pattern
        self._sequence = ItemSetSequence(j_common_pattern.sequence())
        self._statistics = CommonPatternStatistics(j_common_pattern.statistics())

    @property
    def sequence(self):
        """ItemSetSequence: the pattern's sequence of item sets."""
        return self._sequence

    @property
    def sequence_id(self):
        """int: the id generated for this sequence (asked of the engine on every read)."""
        return self._j_common_pattern.sequenceID()

    @property
    def statistics(self):
        """CommonPatternStatistics: the statistics that belong to this sequence."""
        return self._statistics

    def __str__(self):
        return str(self._j_common_pattern.toString())

    def __repr__(self):
        return self.__str__()
