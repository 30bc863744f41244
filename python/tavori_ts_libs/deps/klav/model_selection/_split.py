"""Time-series splitters for forecasting and anomaly work.

Every splitter but `ADTrainTestSplit` follows scikit-learn's splitter
protocol: ``split(X, y, groups)`` is a generator of (train, test) pairs of
integer positions and ``get_n_splits`` reports how many pairs it gives, so
the splitters can be handed to ``cross_val_score``, ``GridSearchCV(cv=...)``
or any search that takes a cv object. Nothing is checked or computed until
the generator is first advanced. Rows are samples in time order; apart from
the anomaly splitters, which read the labels ``y``, only the number of rows
of ``X`` matters.

Every index array except those of `TrainKFold` with several folds is a
slice of one ``numpy.arange(n_samples)`` built per call of ``split``, so
no split copies data.
"""
import logging
import numbers
import random

import numpy as np
import pandas as pd
from sklearn.model_selection import KFold
from sklearn.model_selection._split import _BaseKFold
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

LOGGER = logging.getLogger(__name__)

_FOLDS_TOO_MANY = "Cannot have number of folds ={0} greater than the number of samples: {1}."
_PREFAILURE_TOO_LONG = ("prefailure window is set to a value higher than             "
                        "number of prefailure samples in the data")


def _check_int(name, value):
    """Raise TypeError unless ``value`` is an integer (NumPy integers included)."""
    if not isinstance(value, numbers.Integral):
        raise TypeError("{0} must be an integer, got {1!r} of type {2}.".format(
            name, value, type(value).__name__))


def _check_at_least(name, value, lowest):
    """Raise TypeError for a non-integer, ValueError for a value below ``lowest``."""
    _check_int(name, value)
    if value < lowest:
        raise ValueError("Cannot have ({0})={1} smaller than {2}.".format(name, value, lowest))


class _NoFoldsError(ZeroDivisionError, ValueError):
    """A fold count that leaves no fold to divide the samples by."""


def _prepared_length(X, y, groups):
    """The common input preparation: lengths agree, and the number of rows of X."""
    X, y, groups = indexable(X, y, groups)
    return _num_samples(X)


def _more_than_rows(count, X, y, groups):
    """True when ``count`` orders against the number of rows and exceeds it."""
    n_samples = _prepared_length(X, y, groups)
    try:
        return bool(count > n_samples)
    except TypeError:
        return False


def _sliding_starts(splitter, n_samples):
    """Checked test starts of a `TimeSeriesSlidingSplit` over ``n_samples`` rows."""
    needed = splitter.training_len + splitter.test_len + splitter.time_gap
    if needed > n_samples:
        raise ValueError(
            "Cannot have (training_len + test_len + time_gap)={0} greater than the number of "
            "samples: {1}.".format(needed, n_samples))
    # Types first, as ``range`` takes its arguments before it looks at the step.
    for name in ("training_len", "time_gap", "test_len"):
        _check_int(name, getattr(splitter, name))
    if splitter.test_len == 0:
        raise ValueError("Cannot have (test_len)=0: test windows of no samples to step by.")
    # a negative gap would move the test window back over training rows
    _check_at_least("time_gap", splitter.time_gap, 0)
    return range(splitter.training_len, n_samples - splitter.time_gap, splitter.test_len)


def _first_anomaly(y):
    """Position of the first row whose label equals 1, or None without one.

    An array of one label per row is searched at once; any other layout is
    scanned row by row, so that a row of several labels, or a frame that is
    indexed by column, fails as its comparison or lookup fails.
    """
    if isinstance(y, np.ndarray) and y.ndim >= 1 and all(size == 1 for size in y.shape[1:]):
        hits = np.flatnonzero(np.asarray(y).reshape(len(y)) == 1)
        return int(hits[0]) if hits.size else None
    for position in range(len(y)):
        if y[position] == 1:
            return position
    return None


class TrainKFold(KFold):
    """K-fold splitter that evaluates on the training folds themselves.

    The samples are cut into ``n_splits`` consecutive folds as `KFold` does;
    each split hands out the training positions of one fold as both its
    training and its test part (the same array object). With one fold, all
    samples are handed out once.

    Parameters
    ----------
    n_splits : int
        Number of folds, at least 1.
    shuffle : bool, default=False
        Shuffle the positions before cutting the folds.
    random_state : int, RandomState or None, default=None
        Seed of the shuffling; used only when ``shuffle`` is true.
    """

    def __init__(self, n_splits, *, shuffle=False, random_state=None):
        self.n_splits = n_splits
        self.shuffle = shuffle
        self.random_state = random_state

    def split(self, X, y=None, groups=None):
        """Yield (train, train) for every fold.

        Parameters
        ----------
        X : array-like of shape (n_samples, ...)
            Rows to split.
        y, groups : array-like, optional
            Checked for the length of ``X`` when there are several folds.

        Yields
        ------
        train : ndarray of int
            Positions outside the fold (all positions with one fold).
        test : ndarray of int
            The same array as ``train``.

        Raises
        ------
        ValueError
            ``n_splits`` below 1 or above the number of samples.
        ZeroDivisionError
            ``n_splits`` of 0: no fold to divide the samples by (also a ValueError).
        """
        if self.n_splits == 1:
            n_samples = _num_samples(X)
            if n_samples < 1:
                raise ValueError(_FOLDS_TOO_MANY.format(self.n_splits, n_samples))
            indices = np.arange(n_samples)
            yield indices, indices
            return
        # The input preparation and the library's size check come first, as
        # the library's split makes them before it divides by the fold count.
        if not _more_than_rows(self.n_splits, X, y, groups):
            if self.n_splits == 0:
                raise _NoFoldsError("Cannot have (n_splits)=0 smaller than 1: no fold to divide "
                                    "the samples by.")
            _check_at_least("n_splits", self.n_splits, 1)
        # The library's split refuses more folds than samples first.
        for train_index, _ in super().split(X, y, groups):
            yield train_index, train_index


class TimeSeriesADSplit(_BaseKFold):
    """Anomaly splitter: normal-only training blocks, test blocks from the first anomaly on.

    The rows before the test start that `ADTrainTestSplit` finds are cut into
    ``n_splits`` equal training blocks and the rows from it to the end into
    ``n_splits`` equal test blocks; split j pairs training block j with test
    block j. Leftover rows (the last rows before the test start, the first
    rows of the test part) belong to no block.

    Parameters
    ----------
    n_splits : int, default=3
        Number of splits, at least 2.
    """

    def __init__(self, n_splits=3):
        super().__init__(n_splits, shuffle=False, random_state=None)

    def split(self, X, y, groups=None, prefailure_window=0):
        """Yield (training block, test block) pairs.

        Parameters
        ----------
        X : array-like of shape (n_samples, ...)
            Rows to split.
        y : array or Series of shape (n_samples,)
            Labels; a row whose label, as an integer, equals 1 is anomalous.
        groups : array-like, optional
            Checked for the length of ``X``; otherwise unused.
        prefailure_window : int, default=0
            Rows before the first anomaly that go to the test part.

        Yields
        ------
        train : ndarray of int
            One block of normal rows.
        test : ndarray of int
            One block of the test part.

        Raises
        ------
        ValueError
            ``n_splits`` larger than the number of samples, than the rows
            before the test start or than the rows from it on; no anomaly in
            ``y``; a prefailure window longer than the rows before the first
            anomaly; ``n_splits`` below 1.
        ZeroDivisionError
            ``n_splits`` of 0: no block size to divide the rows by (also a ValueError).
        TypeError
            A prefailure window or ``n_splits`` that is not an integer.
        """
        X, y, groups = indexable(X, y, groups)
        n_samples = _num_samples(X)
        n_folds = self.n_splits
        if n_folds > n_samples:
            raise ValueError(_FOLDS_TOO_MANY.format(n_folds, n_samples))
        indices = np.arange(n_samples)
        _, test_start = ADTrainTestSplit.ad_train_test_split(
            X, y, prefailure_window=prefailure_window)
        # The count is checked once the labels are read; a count of 0 leaves no
        # block size to divide the rows by.
        if n_folds == 0:
            raise _NoFoldsError("Cannot have (n_splits)=0 smaller than 1: no fold to divide the "
                                "samples by.")
        _check_at_least("n_splits", n_folds, 1)
        if n_folds > test_start:
            raise ValueError(
                "Cannot have number of folds ={0} greater than the number of samples before "
                "the test part: {1}.".format(n_folds, test_start))
        if n_folds > n_samples - test_start:
            raise ValueError(
                "Cannot have number of folds ={0} greater than the number of samples in the "
                "test part: {1}.".format(n_folds, n_samples - test_start))
        train_size = test_start // n_folds
        test_size, rest = divmod(n_samples - test_start, n_folds)
        train_starts = range(0, test_start, train_size)
        test_starts = range(test_start + rest, n_samples, test_size)
        for train_start, block_start in zip(train_starts, test_starts):
            yield (indices[train_start:train_start + train_size],
                   indices[block_start:block_start + test_size])


class ADTrainTestSplit:
    """Finds where the test part of an anomaly data set begins.

    Rows before the first anomaly (label 1) are normal and may be used for
    training; the test part starts at the first anomaly, or ``prefailure_window``
    rows before it.
    """

    @classmethod
    def ad_train_test_split(cls, X, y, prefailure_window=0):
        """Start of the training part and start of the test part.

        Parameters
        ----------
        X : object
            Not used.
        y : array or Series of shape (n_samples,)
            Labels; converted to integers, a label equal to 1 marks an anomaly.
        prefailure_window : int, default=0
            Rows before the first anomaly that go to the test part; a negative
            window starts the test part after the first anomaly.

        Returns
        -------
        (0, first_test_index) : tuple of int
            Training rows are 0 to ``first_test_index - 1``, test rows the rest.

        Raises
        ------
        ValueError
            No anomaly in ``y``; ``prefailure_window`` longer than the rows
            before the first anomaly.
        TypeError
            ``prefailure_window`` is not an integer.
        """
        if not hasattr(y, "astype"):
            # AttributeError, as reading astype would raise, with what y must be
            raise AttributeError(
                "y must be a numpy array or pandas Series of labels (1 marks an anomaly), "
                "got {0}".format(type(y).__name__))
        y = y.astype(int)
        if isinstance(y, pd.Series):
            y = y.values
        first_anomalous_index = _first_anomaly(y)
        if first_anomalous_index is None:
            raise ValueError("no anomaly")
        try:
            too_long = bool(first_anomalous_index - prefailure_window < 0)
        except TypeError:
            too_long = False
        if too_long:
            raise ValueError(_PREFAILURE_TOO_LONG)
        _check_int("prefailure_window", prefailure_window)
        return 0, first_anomalous_index - int(prefailure_window)


class TimeSeriesSlidingSplit(_BaseKFold):
    """Sliding-window cross-validation with given window lengths.

    Every split trains on ``training_len`` consecutive observations and tests
    on up to ``test_len`` observations; the training window of the first fold
    starts at observation zero, ``time_gap`` observations are skipped between
    the training and the test window, and both windows move forward by
    ``test_len`` from one fold to the next. The last test window may be
    shorter than ``test_len``.

    Parameters
    ----------
    training_len : int, default=10
        Length of every training window; not smaller than ``test_len``.
    test_len : int, default=4
        Length of a test window and step between folds; not 0 (a negative
        length gives no split).
    time_gap : int, default=0
        Observations skipped between the windows; at least 0.
    n_splits : int, default=-1
        Reported by ``get_n_splits`` when no data are given; -1 means that the
        number of folds depends on the data.

    Raises
    ------
    ValueError
        ``training_len`` smaller than ``test_len``.
    TypeError
        Lengths that cannot be compared, such as None.
    """

    def __init__(self, training_len=10, test_len=4, time_gap=0, n_splits=-1):
        self.n_splits = n_splits
        self.training_len = training_len
        self.test_len = test_len
        self.time_gap = time_gap
        if training_len < test_len:
            raise ValueError("Cannot have (training_len)={0} smaller than (test_len)={1}.".format(
                training_len, test_len))

    def split(self, X, y=None, groups=None):
        """Yield (training window, test window) pairs in time order.

        Raises
        ------
        ValueError
            ``test_len`` below 1, ``time_gap`` below 0, or
            ``training_len + test_len + time_gap`` above the number of samples.
        """
        n_samples = _prepared_length(X, y, groups)
        test_starts = _sliding_starts(self, n_samples)
        indices = np.arange(n_samples)
        test_size = test_starts.step
        for test_start in test_starts:
            gap = self.time_gap
            yield (indices[test_start - self.training_len:test_start],
                   indices[test_start + gap:test_start + test_size + gap])

    def get_n_splits(self, X=None, y=None, groups=None):
        """Number of folds that ``split`` gives for ``X``; the stored ``n_splits`` without ``X``."""
        if X is None:
            return self.n_splits
        return len(_sliding_starts(self, _num_samples(X)))


class TimeSeriesKFoldSlidingSplit(_BaseKFold):
    ("\n    This class is for sliding window based time series cross     validation. It uses the "
     "idea presented in scikit learn based     TimeSeriesSpilt. The size of training window for "
     "scikit learn's     KFold for time series increase from one fold to another.     The "
     "modified method use sliding window to maintain the length of     training window equal "
     "for all folds.\n    ")

    def __init__(self, n_splits=3):
        self.n_splits = n_splits

    def split(self, X, y=None, groups=None):
        """Yield ``n_splits`` (training window, test block) pairs.

        The rows are cut into ``n_splits + 1`` blocks of ``n // (n_splits + 1)``
        rows, the first also taking the remainder; split i tests on block
        i + 1 and trains on the first-block-long window right before it.

        An ``n_splits`` of 0 or below -1 yields no split.

        Raises
        ------
        ValueError
            ``n_splits + 1`` above the number of samples.
        ZeroDivisionError
            ``n_splits`` of -1: no fold to divide the samples by (also a ValueError).
        TypeError
            ``n_splits`` that is not an integer.
        """
        n_samples = _prepared_length(X, y, groups)
        n_splits = self.n_splits
        n_folds = n_splits + 1
        if n_folds > n_samples:
            raise ValueError(_FOLDS_TOO_MANY.format(n_folds, n_samples))
        if n_folds == 0:
            raise _NoFoldsError(
                "Cannot have (n_splits)={0}: n_splits + 1 = 0 folds to divide the {1} samples "
                "by.".format(n_splits, n_samples))
        _check_int("n_splits", n_splits)  # the type range takes
        indices = np.arange(n_samples)
        test_size, rest = divmod(n_samples, n_folds)
        if test_size == 0:
            # fewer folds than -1 over no samples: blocks of no rows to step by
            raise ValueError("Cannot have (n_splits)={0} over {1} samples: blocks of no "
                             "samples.".format(n_splits, n_samples))
        start_index = -test_size
        for test_start in range(test_size + rest, n_samples, test_size):
            start_index += test_size
            yield indices[start_index:test_start], indices[test_start:test_start + test_size]


class TimeSeriesTrainTestSplit(_BaseKFold):
    ("\n    This class is for splitting time series into two part -     training and testing.   "
     "  n_test_size is the number of datapoints selected from     the end of time series as the "
     "test data point.\n    ")

    def __init__(self, n_test_size=10):
        self.n_splits = 1
        self.n_test_size = n_test_size

    def split(self, X, y=None, groups=None):
        """Yield one pair: all rows but the last ``n_test_size``, and those.

        Logs a warning when the training part would be shorter than the test
        part.  A size equal to the number of samples leaves the training part
        empty; a size of 0 or below the test part.

        Raises
        ------
        ValueError
            ``n_test_size`` above the number of samples.
        TypeError
            ``n_test_size`` that is not an integer.
        """
        n_samples = _prepared_length(X, y, groups)
        n_test = self.n_test_size
        if n_test > n_samples:
            raise ValueError(
                "Cannot have size of test data = {0} greater than the number of samples: "
                "{1}.".format(n_test, n_samples))
        if n_samples - n_test < n_test:
            LOGGER.warning("method should use more training data than testing data")
        _check_int("n_test_size", n_test)
        indices = np.arange(n_samples)
        test_start = n_samples - n_test
        yield indices[0:test_start], indices[test_start:n_samples]


class TimeSeriesPredictionSplit(_BaseKFold):
    ("\n    This class is for time series prediction cross validation     number of prediction "
     "to be make(n_prediction) and number     of steps ahead prediction(prediction_step) is "
     "given.\n    ")

    def __init__(self, n_splits=4, prediction_step=5):
        self.n_splits = n_splits
        self.n_prediction = n_splits
        self.prediction_step = prediction_step

    def split(self, X, y=None, groups=None):
        """Yield ``n_prediction`` (history, horizon) pairs, one row apart.

        The test windows hold ``prediction_step`` rows, the last ending at the
        last row; every split trains on all rows before its window. The window
        starts are the last ``n_prediction`` of ``n - prediction_step + 1``; on
        a series shorter than ``n_prediction + prediction_step - 1`` a start
        below 0 counts from the end, as a slice bound does, so
        ``TimeSeriesPredictionSplit(1, 5)`` on 3 rows gives train [0] and
        test [1, 2], and a start of 0 or a negative one can leave a training or
        test part empty (4 splits of 5 rows on 6 rows: two empty test parts,
        then an empty training part).  An ``n_prediction`` of 0 or below
        yields no split.

        Raises
        ------
        ValueError
            ``n_prediction`` above the number of samples.
        TypeError
            ``n_prediction`` or ``prediction_step`` that is not an integer.
        """
        n_samples = _prepared_length(X, y, groups)
        n_prediction = self.n_prediction
        if n_prediction > n_samples:
            raise ValueError(
                "Cannot have (n_prediction)={0} greater than the number of samples: {1}.".format(
                    n_prediction, n_samples))
        step = self.prediction_step
        _check_int("n_prediction", n_prediction)  # the types range takes
        _check_int("prediction_step", step)
        first = n_samples - n_prediction - step + 1
        test_starts = range(first, n_samples - step + 1)
        indices = np.arange(n_samples)
        for test_start in test_starts:
            yield indices[0:test_start], indices[test_start:test_start + step]


class TimeSeriesTumblingWindowSplit(_BaseKFold):
    ("\n    This class is for time series Rolling cross validation     number of rolling to be "
     "make(n_splits) and size of rolling     (split_size) is given.\n    ")

    def __init__(self, n_splits=4, split_size=5):
        self.n_splits = n_splits
        self.split_size = split_size

    def split(self, X, y=None, groups=None):
        """Yield ``n_splits`` (all earlier rows, test block) pairs.

        The last ``n_splits * split_size`` rows are cut into back-to-back test
        blocks; every split trains on all rows before its block.  An
        ``n_splits`` of 0 or below yields no split; a negative ``split_size``
        gives ``n_splits`` splits of all rows and an empty test part.

        Raises
        ------
        ValueError
            ``n_splits * split_size`` not below the number of samples, or a
            ``split_size`` of 0.
        TypeError
            ``n_splits`` or ``split_size`` that is not an integer.
        """
        n_samples = _prepared_length(X, y, groups)
        tested = self.n_splits * self.split_size
        if tested >= n_samples:
            raise ValueError(
                "Cannot have (n_splits*split_size)={0} greater than the number of samples: "
                "{1}.".format(tested, n_samples))
        _check_int("n_splits", self.n_splits)  # types first, as range takes them
        _check_int("split_size", self.split_size)
        if self.split_size == 0:
            raise ValueError("Cannot have (split_size)=0: test blocks of no samples to step by.")
        indices = np.arange(n_samples)
        for test_start in range(n_samples - tested, n_samples, self.split_size):
            yield indices[0:test_start], indices[test_start:test_start + self.split_size]


class RandomTimeSeriesForecastSplit(_BaseKFold):
    ("\n    This class is for time series one time forecast evaluation for random cross "
     "validation     n_splits : number of prediction to be make     pred_win : number of steps "
     "ahead prediction.\n    seed : due to randomness, we like to set seed\n    ")

    def __init__(self, n_splits=10, pred_win=1, random_state=42):
        # The base checks n_splits and shuffle; it would refuse a seed without
        # shuffling, so the seed is stored after it.
        super().__init__(n_splits, shuffle=False, random_state=None)
        self.random_state = random_state
        self.pred_win = pred_win

    def split(self, X, y=None, groups=None):
        """Yield ``n_splits`` (history, horizon) pairs at random forecast origins.

        The origins are distinct rows drawn from the second half of the series
        (at most ``n - pred_win - 1``) in the order drawn, by a generator of the
        standard ``random`` module seeded with ``random_state`` for this call
        alone; the process-wide generator is left untouched.

        An ``n_splits`` of 0 yields no split; a ``pred_win`` of 0 or below gives
        empty test parts (origins up to ``n - pred_win - 1``, so below 0 also
        past the last row, whose training part is every row).

        Raises
        ------
        ValueError
            ``pred_win`` above the number of samples, fewer candidate origins
            than ``n_splits``, or ``n_splits`` below 0.
        TypeError
            ``pred_win`` that is not an integer, or a ``random_state`` the
            ``random`` module cannot seed from (its own error).
        """
        n_samples = _prepared_length(X, y, groups)
        n_origins = self.n_splits
        if self.pred_win > n_samples:
            raise ValueError(
                "Cannot have (pred_win)={0} greater than the number of samples: {1}.".format(
                    self.pred_win, n_samples))
        lowest = max(0, n_samples // 2)
        if n_samples - self.pred_win - lowest < n_origins:
            raise ValueError("Time Series is too short for the given parameters")
        indices = np.arange(n_samples)
        draws = random.Random(self.random_state)  # seeded before the counts are looked at
        _check_int("pred_win", self.pred_win)  # the candidates' range is made first
        _check_at_least("n_splits", n_origins, 0)
        test_starts = draws.sample(range(lowest, n_samples - self.pred_win), n_origins)
        for test_start in test_starts:
            yield indices[0:test_start], indices[test_start:test_start + self.pred_win]
