"""Spread outlier augmentor: magnified point-to-point steps inside short segments."""
import random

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

__all__ = ["SpreadOutlier"]


def _random_start(n_rows, random_state):
    """Start row of a random 10-row segment, from a private generator seeded
    with ``random_state`` (fresh entropy for None)."""
    draws = random.Random(random_state)  # the seed is taken before the draw is made
    _require_random_room(n_rows, "timestamps", IndexError)
    return draws.choice(range(n_rows - _RANDOM_SEGMENT_ROWS))


def _spread_segment(x, start, end, outlier_factor):
    """Magnify by ``outlier_factor`` the steps into rows start ... end - 1 of
    every column of the block ``x``, in place.

    Each changed row becomes its unchanged predecessor plus ``outlier_factor``
    times its unchanged step; at start 0 the first row has step 0.
    """
    rows = _segment_rows(start, end, x.shape[0], "timestamps")
    _check_factor(outlier_factor)
    if start > 0:
        steps = np.diff(x[start - 1:end], axis=0)
    else:
        steps = np.insert(np.diff(x[start:end], axis=0), 0, 0, axis=0)
    block = x[rows]
    _add_in_place(block, (outlier_factor - 1) * steps, "outlier_factor", outlier_factor)
    x[rows] = block


def _spread_block(x, timestamps, outlier_factor, random_state):
    """Apply the segments (or one random segment) to every column of the block ``x``, in place."""
    if _is_random_mode(timestamps):
        start = _random_start(x.shape[0], random_state)
        _spread_segment(x, start, start + _RANDOM_SEGMENT_ROWS, outlier_factor)
        return
    for start, end in _segment_pairs(timestamps, "timestamps"):
        _spread_segment(x, start, end, outlier_factor)


def _spread_outlier(x, timestamps, outlier_factor, random_state):
    """Inject an outlier of variance into the series ``x``, in place.

    Parameters
    ----------
    x : ndarray of shape (N,)
        The series; changed in place.
    timestamps : list of (start, end) pairs
        Row segments, end excluded, applied in order (each sees the changes of
        the earlier ones).  An empty list asks for one segment of 10 rows at a
        random start in 0 ... N - 11.
    outlier_factor : number
        Factor of the steps inside a segment.
    random_state : int or None
        Seed of the private ``random.Random`` generator that places the random
        segment; None takes fresh entropy.  The process-wide generator of the
        ``random`` module is neither seeded nor used.

    Returns
    -------
    ndarray
        ``x`` itself, in its own dtype.

    Raises
    ------
    IndexError
        A segment reaches outside the series, or a random segment is asked
        for on a series of 10 rows or fewer.
    TypeError
        A segment position is not an integer.
    """
    _spread_block(x[:, np.newaxis], timestamps, outlier_factor, random_state)
    return x


class SpreadOutlier(BaseAugmentor):
    """Class for SpreadOutlier"""

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        timestamps=[],
        outlier_factor=8,
        random_state=1,
    ):
        """Augmentor returning a copy of a series matrix in which the point-to-point steps of the
        columns ``feature_columns`` and ``target_columns`` are magnified by
        ``outlier_factor`` inside the segments ``timestamps`` (or inside one random
        segment of 10 rows when ``timestamps`` is an empty list).  Values keep the
        dtype and precision of X.

        Parameters
        ----------
        feature_columns, target_columns : list of int, default [0]
            Column positions to change (joined).
        timestamps : list of (start, end) pairs, default []
            Row segments, end excluded; the empty list asks for one random segment.
        outlier_factor : number, default 8
            Factor of the steps inside a segment.
        random_state : int or None, default 1
            Seed of the private generator placing the random segment.  With a seed
            every column gets the same segment; with None each column gets its own.
        """
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        self.timestamps = timestamps
        super().__init__()

    def transform(self, X):
        """Return a copy of X with the outlier of variance in the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (N, C)

        Returns
        -------
        ndarray of X's shape and dtype
        """
        def change(block):
            _spread_block(block, self.timestamps, self.outlier_factor, self.random_state)

        # Unseeded, every column places its own random segment.
        return _change_columns(X, self.feature_columns, self.target_columns, change,
                               each_column=self.random_state is None
                               and _is_random_mode(self.timestamps))
