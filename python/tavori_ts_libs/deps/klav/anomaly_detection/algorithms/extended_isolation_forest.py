"""`ExtendedIsolationForest`: isolation by random hyperplanes.

Every tree is grown on a subsample of ``max_samples`` rows drawn without
replacement.  A node splits its rows by a random hyperplane: the normal has
standard normal components of which all but ``extension_level + 1`` (chosen
at random) are zero, the intercept point is drawn uniformly inside the
bounding box of the node's rows, and a row goes left when
(x - intercept) . normal <= 0.  Growth stops at one row or at depth
ceil(log2 max_samples).  The path length of a row is the depth of the leaf
it reaches plus c(size of that leaf), where c(m) = 2 H(m - 1) - 2 (m - 1) / m
is the mean path length of an unsuccessful search in a binary search tree of
m keys (c(1) = 0, c(2) = 1); the score is 2 ** (-mean path length / c(psi))
for psi subsampled rows, near 1 for easily isolated rows and below 0.5 for
ordinary ones.  Extension level 0 gives axis-parallel cuts.
"""
import numpy as np
from scipy.special import digamma
from sklearn.base import BaseEstimator
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_array, check_is_fitted

__all__ = ["ExtendedIsolationForest", "average_path_length"]

_EULER_GAMMA = 0.5772156649015329


def average_path_length(m):
    """c(m) of the module text, elementwise for an array of sizes."""
    m = np.asarray(m, dtype=float)
    result = np.zeros_like(m)
    result[m == 2] = 1.0
    large = m > 2
    harmonic = digamma(m[large]) + _EULER_GAMMA  # H(m - 1), exactly
    result[large] = 2.0 * harmonic - 2.0 * (m[large] - 1.0) / m[large]
    return result


class _Tree:
    """One isolation tree in flat arrays: node i splits on ``normal[i]`` and
    ``intercept[i]`` into ``left[i]`` and ``right[i]`` (-1 at a leaf, whose
    row count is ``size[i]``)."""

    def __init__(self, X, extension_level, max_depth, rand):
        self.normal, self.intercept, self.left, self.right = [], [], [], []
        self.size, self.depth = [], []
        self._grow(X, 0, extension_level, max_depth, rand)
        self.normal = np.array(self.normal)
        self.intercept = np.array(self.intercept)
        self.left, self.right = np.array(self.left), np.array(self.right)
        self.size, self.depth = np.array(self.size), np.array(self.depth)

    def _grow(self, X, depth, extension_level, max_depth, rand):
        node = len(self.left)
        d = X.shape[1]
        normal = np.zeros(d)
        intercept = np.zeros(d)
        self.normal.append(normal)
        self.intercept.append(intercept)
        self.left.append(-1)
        self.right.append(-1)
        self.size.append(X.shape[0])
        self.depth.append(depth)
        if X.shape[0] <= 1 or depth >= max_depth:
            return node
        low, high = X.min(axis=0), X.max(axis=0)
        active = rand.choice(d, size=extension_level + 1, replace=False)
        normal[active] = rand.normal(size=active.size)
        intercept[:] = rand.uniform(low, high)
        goes_left = (X - intercept) @ normal <= 0
        self.left[node] = self._grow(X[goes_left], depth + 1, extension_level, max_depth, rand)
        self.right[node] = self._grow(X[~goes_left], depth + 1, extension_level, max_depth, rand)
        return node

    def path_length(self, X):
        """Depth of the leaf each row reaches plus c(leaf size)."""
        node = np.zeros(X.shape[0], dtype=int)
        while True:
            inner = self.left[node] >= 0
            if not inner.any():
                break
            at = node[inner]
            goes_left = np.einsum("ij,ij->i", X[inner] - self.intercept[at], self.normal[at]) <= 0
            node[inner] = np.where(goes_left, self.left[at], self.right[at])
        return self.depth[node] + average_path_length(self.size[node])


class ExtendedIsolationForest(BaseEstimator):
    """Isolation forest with random-hyperplane cuts.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees.
    max_samples : int, default=256
        Rows per tree (at most the training rows).
    extension_level : int or None, default=None
        Non-zero normal components per cut minus one, 0 ... d - 1; None takes
        d - 1, fully oriented hyperplanes.
    random_state : int, RandomState or None, default=None

    Attributes
    ----------
    trees_ : list
        The fitted trees.
    """

    def __init__(self, n_estimators=100, max_samples=256, extension_level=None, random_state=None):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.extension_level = extension_level
        self.random_state = random_state

    def fit(self, X, y=None):
        """Grow the trees on ``X`` (``y`` is ignored); returns the detector."""
        X = check_array(X, dtype=float)
        n, d = X.shape
        level = d - 1 if self.extension_level is None else self.extension_level
        if not isinstance(level, (int, np.integer)) or not 0 <= level < d:
            raise ValueError(f"extension_level must be an int from 0 to {d - 1} for {d} columns, "
                             f"or None; got {self.extension_level!r}")
        for name in ("n_estimators", "max_samples"):
            value = getattr(self, name)
            if not isinstance(value, (int, np.integer)) or value < 1:
                raise ValueError(f"{name} must be a positive int, not {value!r}")
        rand = check_random_state(self.random_state)
        self.max_samples_ = min(int(self.max_samples), n)
        max_depth = int(np.ceil(np.log2(max(self.max_samples_, 2))))
        self.trees_ = [
            _Tree(X[rand.choice(n, self.max_samples_, replace=False)], int(level), max_depth, rand)
            for _ in range(self.n_estimators)
        ]
        self.n_features_in_ = d
        return self

    def predict(self, X):
        """Anomaly score of every row of ``X`` in (0, 1]."""
        check_is_fitted(self, "trees_")
        X = check_array(X, dtype=float)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} columns; the forest was fitted on {self.n_features_in_}")
        mean_path = np.mean([tree.path_length(X) for tree in self.trees_], axis=0)
        norm = max(float(average_path_length([self.max_samples_])[0]), 1.0)
        return 2.0 ** (-mean_path / norm)
