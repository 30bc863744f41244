"""Common sub-sequences mined from a database of item-set sequences."""
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.CommonPattern import CommonPattern

__all__ = ["CommonPatternModel"]


class CommonPatternModel:
    """The patterns the engine mined, as ``CommonPattern`` records.

    A pattern is a sequence of single items; a database sequence holds it when
    its items occur in order, each in a later item set.  Support is the share
    of sequences holding the pattern, confidence the share of those holding
    its prefix that also hold it.

    Parameters
    ----------
    tsc : TSContext
        The library context.
    j_patterns : list
        The engine patterns.
    """

    def __init__(self, tsc, j_patterns):
        self._tsc = tsc
        self._j_patterns = j_patterns
        self._patterns = [CommonPattern(j) for j in j_patterns]

    @classmethod
    def train(cls, sequences, min_support, max_length=5):
        """Mines the patterns of up to ``max_length`` items with support at least ``min_support``.

        Parameters
        ----------
        sequences : iterable of sequences of item sets
            Each item set a str (one item) or an iterable of str.
        min_support : float
            In (0, 1].
        max_length : int, default 5

        Returns
        -------
        CommonPatternModel

        Raises
        ------
        ValueError
            For ``min_support`` or ``max_length`` out of range.
        """
        from tavori_ts_libs.deps.zolt import _get_context
        tsc = _get_context()
        miner = tsc.packages.series_prep.ml.sequence_mining.CommonPatternMiner
        return cls(tsc, miner.mine(sequences, min_support, max_length))

    @property
    def patterns(self):
        """list of CommonPattern: depth first, items of each extension in sorted order."""
        return list(self._patterns)

    def __len__(self):
        return len(self._patterns)
