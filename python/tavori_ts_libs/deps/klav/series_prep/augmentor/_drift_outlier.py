"""Drift outlier augmentor: linear ramps of random sign over short segments."""
import numpy as np

from tavori_ts_libs.deps.klav.series_prep.augmentor._base import (
    _RANDOM_SEGMENT_ROWS,
    BaseAugmentor,
    _add_in_place,
    _change_columns,
    _check_factor,
    _is_random_mode,
    _require_random_room,
    _segment_pairs,
    _segment_rows,
)

__all__ = ["DriftOutlier"]


def _add_ramp(x, start, end, outlier_factor, rand):
    """Add s * outlier_factor * k (k = 0, 1, ...) to rows start ... end - 1 of
    every column of the block ``x``, in place; the sign s is drawn from ``rand``."""
    # The ramp is made before the rows are looked up, so a factor it cannot be
    # made with is reported before a segment reaching outside the series.
    try:
        slope = rand.choice([-1, 1]) * outlier_factor * np.arange(end - start)
    except TypeError:
        _check_factor(outlier_factor)  # names the factor when it is the cause
        raise
    rows = _segment_rows(start, end, x.shape[0], "drift_outlier_ts")
    _check_factor(outlier_factor)
    block = x[rows]
    _add_in_place(block, slope[:, np.newaxis], "outlier_factor", outlier_factor)
    x[rows] = block


def _drift_block(x, drift_outlier_ts, outlier_factor, random_state):
    """Apply the ramps to every column of the block ``x``, in place, all columns
    sharing the draws.

    Every draw comes from a private ``np.random.RandomState``, made when the
    first draw is due.  With a seed, the generator starts over from it for the
    random segment and before every given segment, so all given segments share
    one sign; with None, one unseeded generator draws in turn.
    """
    if _is_random_mode(drift_outlier_ts):
        rand = _generator(random_state)
        _require_random_room(x.shape[0], "drift_outlier_ts", ValueError)
        start = rand.choice(range(x.shape[0] - _RANDOM_SEGMENT_ROWS))
        _add_ramp(x, start, start + _RANDOM_SEGMENT_ROWS, outlier_factor, rand)
        return
    rand = None
    for start, end in _segment_pairs(drift_outlier_ts, "drift_outlier_ts"):
        if random_state is not None or rand is None:
            rand = _generator(random_state)
        _add_ramp(x, start, end, outlier_factor, rand)


def _generator(random_state):
    """A private generator in the state that seeding NumPy's global one with
    ``random_state`` gives; seeds that seeding refuses (a bit generator
    object) are refused with TypeError, as seeding does."""
    if isinstance(random_state, np.random.BitGenerator):
        raise TypeError(f"random_state must be an integer, an array of integers or None to seed "
                        f"with; got {random_state!r}")
    return np.random.RandomState(random_state)


def _drift_outlier(x, drift_outlier_ts, outlier_factor, random_state):
    """Inject outliers of trend into the series ``x``, in place.

    Over each segment a ramp 0, s*f, 2*s*f, ... of random sign s and step
    f = ``outlier_factor`` is added; after the segment the series keeps its own
    values.

    Parameters
    ----------
    x : ndarray of shape (N,)
        The series; changed in place.
    drift_outlier_ts : list of (start, end) pairs
        Row segments, end excluded; negative positions count from the end.  An
        empty list asks for one segment of 10 rows at a random start in
        0 ... N - 11.
    outlier_factor : number
        Step of the ramp per row, in the units of the data.
    random_state : int or None
        Seed of the private ``np.random.RandomState`` generator (drawn start
        first, then sign; for given segments the generator starts over before
        each segment).  None takes fresh entropy.  NumPy's process-wide
        generator is neither seeded nor used.

    Returns
    -------
    ndarray
        ``x`` itself.

    Raises
    ------
    ValueError
        A random segment is asked for on a series of 10 rows or fewer.
    IndexError
        A segment reaches outside the series.
    TypeError
        A segment position is not an integer, or a fractional ramp does not fit
        an integer series.
    """
    _drift_block(x[:, np.newaxis], drift_outlier_ts, outlier_factor, random_state)
    return x


class DriftOutlier(BaseAugmentor):
    """
    Class for DriftOutlier
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        drift_outlier_ts=[],
        outlier_factor=8,
        random_state=1,
    ):
        self.drift_outlier_ts = drift_outlier_ts
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        super().__init__()

    def transform(self, X):
        """Return a copy of X with outliers of trend in the chosen columns.

        The columns ``feature_columns`` and ``target_columns`` (joined) get a
        ramp of random sign over each segment of ``drift_outlier_ts`` (or over
        one random segment of 10 rows when it is an empty list); see
        ``_drift_outlier``.  With a seed every column gets the same draws; with
        ``random_state`` None each column draws its own.

        Parameters
        ----------
        X : ndarray of shape (N, C)

        Returns
        -------
        ndarray of X's shape and dtype
        """
        def change(block):
            _drift_block(block, self.drift_outlier_ts, self.outlier_factor, self.random_state)

        # Unseeded, every column draws on its own.
        return _change_columns(X, self.feature_columns, self.target_columns, change,
                               each_column=self.random_state is None)
