"""Jitter augmentor block: small Gaussian noise on every row of chosen columns."""
import numpy as np

from tavori_ts_libs.deps.klav.series_prep.augmentor._base import BaseAugmentor, _column_index
from tavori_ts_libs.deps.quelby_core import ModuleBase, block

__all__ = ["Jitter"]


@block("7a3c9e15-d0b6-4f28-a1e4-58c2b9f6d317", "Jitter augmentor", "0.0.1")
class Jitter(BaseAugmentor, ModuleBase):
    """Returns a copy of a series matrix whose chosen columns carry Gaussian
    noise on every row, of standard deviation ``sigma`` times each column's
    standard deviation.

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Column positions to change (joined).
    sigma : float, default 0.05
        Noise spread relative to each column's spread.
    random_state : int or None, default 1
        Seed of the private noise generator.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], sigma=0.05, random_state=1):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.sigma = sigma
        self.random_state = random_state
        super().__init__()

    def transform(self, X):
        """Return the jittered copy of X (a float array of X's shape)."""
        columns = _column_index(list(self.feature_columns), list(self.target_columns))
        if not columns:
            raise ValueError("feature_columns and target_columns: at least one column position "
                             "is needed")
        X = np.array(X, dtype=np.float64)
        block_ = X[:, columns]
        spread = np.nanstd(block_, axis=0, keepdims=True)
        noise = np.random.RandomState(self.random_state).normal(size=block_.shape)
        X[:, columns] = block_ + self.sigma * spread * noise
        return X
