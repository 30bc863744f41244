"""Sub-sequences common in one group of item-set sequences and rarer in another."""
from tavori_ts_libs.deps.zolt.data_structures.ml.sequence_mining.ContrastPattern import ContrastPattern

__all__ = ["ContrastPatternModel"]


class ContrastPatternModel:
    """The contrast patterns the engine mined, as ``ContrastPattern`` records.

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
        self._patterns = [ContrastPattern(j) for j in j_patterns]

    @classmethod
    def train(cls, left, right, min_support, min_contrast=0.0, max_length=5):
        """Mines the patterns common in ``left`` whose support there exceeds that in ``right``.

        Parameters
        ----------
        left, right : iterable of sequences of item sets
            Each item set a str (one item) or an iterable of str.
        min_support : float
            Least support in ``left``, in (0, 1].
        min_contrast : float, default 0.0
            Least difference of the supports, in [0, 1].
        max_length : int, default 5

        Returns
        -------
        ContrastPatternModel

        Raises
        ------
        ValueError
            For a setting out of range.
        """
        from tavori_ts_libs.deps.zolt import _get_context
        tsc = _get_context()
        miner = tsc.packages.series_prep.ml.sequence_mining.ContrastPatternMiner
        return cls(tsc, miner.mine(left, right, min_support, min_contrast, max_length))

    @property
    def patterns(self):
        """list of ContrastPattern: in the order of the common patterns of ``left``."""
        return list(self._patterns)

    def __len__(self):
        return len(self._patterns)
