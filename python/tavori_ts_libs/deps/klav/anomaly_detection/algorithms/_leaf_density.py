"""Gaussian kernel density of many rows, summarised over the leaves of a
median-split tree.

The rows are split in two at the median of their widest column, and each half
again, until every leaf holds at most ``ceil(n / max_leaves)`` rows.  A leaf of
m rows with mean c and (population) covariance S stands for its m kernels
N(x_i, h^2 I) by the single Gaussian m N(c, h^2 I + S), which has the same
mass, mean and covariance; a leaf of one row is its kernel exactly.

The leaf Gaussians have heavier tails than the kernels they stand for, which
matters far from the training rows.  There the density is held between bounds
that hold exactly: at least the sum of the kernels of the scored row's
``_NEAREST`` nearest training rows (found in a KD-tree), at most that sum plus
the other rows' count times the kernel at the farthest of those neighbours.
Far from the rows the two bounds meet, so the score is the exact one.
Scoring is chunked so that the work arrays stay near ``_CHUNK_VALUES`` values.
"""
import numpy as np
from scipy.special import logsumexp
from sklearn.neighbors import KDTree

_CHUNK_VALUES = 1 << 21
_NEAREST = 64


def split_leaves(X, max_rows):
    """Row positions of ``X`` grouped by leaf: (order, bounds) such that the
    rows ``order[bounds[k]:bounds[k + 1]]`` form leaf k, none larger than
    ``max_rows``."""
    order = np.arange(X.shape[0])
    pending, bounds = [(0, X.shape[0])], [0]
    while pending:
        start, stop = pending.pop()
        if stop - start <= max_rows:
            bounds.append(stop)
            continue
        rows = order[start:stop]
        values = X[rows]
        column = int(np.argmax(values.max(axis=0) - values.min(axis=0)))
        middle = (stop - start) // 2
        part = np.argpartition(values[:, column], middle)
        order[start:stop] = rows[part]
        pending.append((start + middle, stop))  # the upper half is taken after the lower one
        pending.append((start, start + middle))
    return order, np.array(bounds)


class LeafGaussians:
    """The moment-matched leaf Gaussians of a Gaussian kernel density.

    Parameters
    ----------
    X : ndarray of shape (n, d)
        The (standardised) training rows.
    bandwidth : float
    max_leaves : int
        Upper bound on the number of leaves.
    """

    def __init__(self, X, bandwidth, max_leaves):
        n, d = X.shape
        order, bounds = split_leaves(X, -(-n // max_leaves))
        counts = np.diff(bounds)
        means = np.empty((counts.size, d))
        covariance = np.empty((counts.size, d, d))
        for k, (start, stop) in enumerate(zip(bounds[:-1], bounds[1:])):
            rows = X[order[start:stop]]
            means[k] = rows.mean(axis=0)
            centred = rows - means[k]
            covariance[k] = centred.T @ centred / (stop - start)
        covariance += bandwidth ** 2 * np.eye(d)
        lower = np.linalg.cholesky(covariance)
        # whiten_[k] maps x - mean_k to coordinates of unit covariance
        self.whiten_ = np.linalg.inv(lower)
        self.means_ = means
        self.bandwidth_ = float(bandwidth)
        self.n_rows_ = n
        # leaves of one row are their kernels: the sum is exact and needs no bounds
        self.tree_ = KDTree(X) if counts.max() > 1 else None
        self.log_weights_ = (np.log(counts / n) - np.log(np.diagonal(lower, axis1=1, axis2=2)).sum(axis=1)
                             - 0.5 * d * np.log(2 * np.pi))

    def log_density(self, X):
        """Log density at every row of ``X``: the leaf mixture's, held within the
        bounds of the nearest rows' kernels (module text)."""
        k, d = self.means_.shape
        # (d, k * d): column block j holds whiten_[j].T, so X @ stacked whitens X for every leaf
        stacked = self.whiten_.transpose(2, 0, 1).reshape(d, k * d)
        offsets = np.einsum("kij,kj->ki", self.whiten_, self.means_).reshape(-1)
        n, h = self.n_rows_, self.bandwidth_
        nearest = min(_NEAREST, n)
        log_kernel = -np.log(n) - d * np.log(h) - 0.5 * d * np.log(2 * np.pi)
        out = np.empty(X.shape[0])
        step = max(1, _CHUNK_VALUES // (k * d + nearest))
        for start in range(0, X.shape[0], step):
            rows = X[start:start + step]
            part = (rows @ stacked - offsets).reshape(-1, k, d)
            mixture = logsumexp(self.log_weights_ - 0.5 * np.einsum("ikj,ikj->ik", part, part), axis=1)
            if self.tree_ is None:
                out[start:start + step] = mixture
                continue
            distance, _ = self.tree_.query(rows, k=nearest)
            scaled = 0.5 * (distance / h) ** 2
            near = logsumexp(-scaled, axis=1) + log_kernel
            # every other row lies at least as far as the last of the nearest
            rest = np.log(max(n - nearest, 1e-300)) - scaled[:, -1] + log_kernel
            # the density lies between the nearest rows' kernels and that plus the rest's bound
            out[start:start + step] = np.clip(mixture, near, np.logaddexp(near, rest))
        return out
