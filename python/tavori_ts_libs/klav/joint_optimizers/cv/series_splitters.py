"""End-of-series hold-out splitter for pipeline searches over time series."""
import logging

import numpy as np
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

from tavori_ts_libs.utils.arguments import is_whole_count
from tavori_ts_libs.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)


class TimeSeriesTrainTestSplit(_BaseKFold):
    """Single train/test split that holds out the end of a series.

    The test part is the last ``n_test_size`` rows, reaching back
    ``overlap_len`` rows into the training part so that test windows have
    history.

    Parameters
    ----------
    n_test_size : int, default=10
        Number of rows at the end of the series that form the test part.
    n_splits : int, default=1
        Reported by ``get_n_splits``; ``split`` always yields one pair.
    overlap_len : int, default=0
        Number of rows before the test part that are added to it.
    """

    def __init__(self, n_test_size=10, n_splits=1, overlap_len=0):
        # The k-fold base constructor would refuse n_splits=1; it is not run.
        self.n_splits = n_splits
        self.n_test_size = n_test_size
        self.overlap_len = overlap_len

    def split(self, X, y=None, groups=None):
        """Yield one pair of (training positions, test positions).

        Parameters
        ----------
        X : array-like of shape (n_samples, ...)
            Rows in time order.
        y, groups : array-like, optional
            Checked for the same number of rows as ``X``; otherwise unused.

        Yields
        ------
        train : ndarray of int
            Positions 0 to n - n_test_size - 1.
        test : ndarray of int
            Positions n - n_test_size - overlap_len (at least 0) to n - 1.

        Raises
        ------
        ValueError
            When ``n_test_size`` is larger than the number of rows, or
            ``n_test_size`` or ``overlap_len`` is negative (raised when the
            pair is requested).
        TypeError
            When ``n_test_size`` or ``overlap_len`` is not an integer (a bool
            counts as 0 or 1).
        """
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        # The size check comes first, for any size that orders against a row count.
        try:
            too_large = bool(self.n_test_size > n_samples)
        except TypeError:
            too_large = False
        if too_large:
            raise ValueError(
                Messages.get_message(
                    self.n_test_size, n_samples, message_id="TAVORITSLIBS0018E"
                )
            )
        try:
            short_training = bool(n_samples - self.n_test_size < self.n_test_size)
        except TypeError:
            short_training = False
        if short_training:
            LOGGER.warning(Messages.get_message(message_id="TAVORITSLIBS0001W"))
        for name in ("n_test_size", "overlap_len"):
            value = getattr(self, name)
            # a bool counts as the integer it is (True is one row)
            if not is_whole_count(value):
                raise TypeError(f"{name} must be an integer count of rows, got {value!r}")
            if value < 0:
                raise ValueError(f"{name} must be a count of rows of at least 0, got {value!r}")
        indices = np.arange(n_samples)
        test_start = n_samples - self.n_test_size
        # An overlap longer than the training part starts the test part at the
        # first row; a negative start must not count back from the end.
        overlap_start = max(test_start - self.overlap_len, 0)
        yield indices[:test_start], indices[overlap_start:]
