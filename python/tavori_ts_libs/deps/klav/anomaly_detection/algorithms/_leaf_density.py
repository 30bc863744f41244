"""Kernel density of many rows, summarised over the leaves of a median-split
tree.

The rows are split in two at the median of their widest column, and each half
again, until every leaf holds at most ``ceil(n / max_leaves)`` rows.  A leaf of
m rows with mean c and (population) covariance S stands for its m kernels
K_h(x - x_i) by m times the kernel of the same shape stretched to the
covariance ``kappa h^2 I + S`` and centred at c (``kappa h^2`` is the variance
along a column of one kernel: 1 for the Gaussian), which has the same mass,
mean and covariance; for the Gaussian it is m N(c, h^2 I + S).  A leaf of one
row is its kernel exactly.

The leaf kernels spread wider than the kernels they stand for, which matters
far from the training rows.  There the density is held between bounds that
hold exactly, since every kernel falls with the distance: at least the sum of
the kernels of the scored row's ``_NEAREST`` nearest training rows (found in a
KD-tree), at most that sum plus the other rows' count times the kernel at the
farthest of those neighbours.  Far from the rows the two bounds meet, so the
score is the exact one.  Scoring is chunked so that the work arrays stay near
``_CHUNK_VALUES`` values.
"""
import numpy as np
from scipy.integrate import quad
from scipy.special import gammaln, logsumexp
from sklearn.neighbors import KDTree

_CHUNK_VALUES = 1 << 21
_NEAREST = 64


def _log_nonnegative(values):
    """log of ``values`` held at 0 from below: -inf where a compact kernel ends."""
    with np.errstate(divide="ignore"):
        return np.log(np.maximum(values, 0))


# log k(u) of the kernels as functions of the squared distance u^2 in bandwidths
# (scikit-learn's `KernelDensity` kernels: a compact one is 0 from u = 1 on)
LOG_KERNELS = {
    "gaussian": lambda squared: -0.5 * squared,
    "tophat": lambda squared: np.where(squared < 1, 0.0, -np.inf),
    "epanechnikov": lambda squared: _log_nonnegative(1 - squared),
    "exponential": lambda squared: -np.sqrt(squared),
    "linear": lambda squared: _log_nonnegative(1 - np.sqrt(squared)),
    "cosine": lambda squared: _log_nonnegative(
        np.where(squared < 1, np.cos(0.5 * np.pi * np.sqrt(np.minimum(squared, 1))), 0)),
}
# k(u) of the compact kernels, whose sums are taken as they are (every k(u) lies
# in [0, 1]: with the weights scaled to the largest, the sums do not overflow)
COMPACT_KERNELS = {
    "tophat": lambda squared: (squared < 1) * 1.0,
    "epanechnikov": lambda squared: np.maximum(1 - squared, 0),
    "linear": lambda squared: np.maximum(1 - np.sqrt(squared), 0),
    "cosine": lambda squared: np.where(squared < 1, np.cos(0.5 * np.pi * np.sqrt(np.minimum(squared, 1))),
                                       0),
}


def kernel_constants(kernel, d):
    """(log of the integral of k(|u|) over d-space, kappa: the variance of one
    column under the normalised kernel)."""
    if kernel == "gaussian":
        return 0.5 * d * np.log(2 * np.pi), 1.0
    log_ball = 0.5 * d * np.log(np.pi) - gammaln(0.5 * d + 1)  # volume of the unit ball
    if kernel == "tophat":
        return log_ball, 1.0 / (d + 2)
    if kernel == "epanechnikov":
        return log_ball + np.log(2.0 / (d + 2)), 1.0 / (d + 4)
    if kernel == "linear":
        return log_ball - np.log(d + 1.0), (d + 1.0) / ((d + 2) * (d + 3))
    if kernel == "exponential":
        return log_ball + gammaln(d + 1.0), d + 1.0
    # cosine: the radial integrals in closed form grow long with d; numerically
    radial = [quad(lambda r, p=p: r ** p * np.cos(0.5 * np.pi * r), 0, 1, epsabs=0, epsrel=1e-13)[0]
              for p in (d - 1, d + 1)]
    return log_ball + np.log(d * radial[0]), radial[1] / radial[0] / d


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


class LeafKernels:
    """The moment-matched leaf kernels of a kernel density.

    Parameters
    ----------
    X : ndarray of shape (n, d)
        The (standardised) training rows.
    bandwidth : float
    max_leaves : int
        Upper bound on the number of leaves.
    kernel : str, default="gaussian"
        A key of `LOG_KERNELS`.
    """

    def __init__(self, X, bandwidth, max_leaves, kernel="gaussian"):
        n, d = X.shape
        log_norm, kappa = kernel_constants(kernel, d)
        order, bounds = split_leaves(X, -(-n // max_leaves))
        counts = np.diff(bounds)
        means = np.empty((counts.size, d))
        covariance = np.empty((counts.size, d, d))
        for k, (start, stop) in enumerate(zip(bounds[:-1], bounds[1:])):
            rows = X[order[start:stop]]
            means[k] = rows.mean(axis=0)
            centred = rows - means[k]
            covariance[k] = centred.T @ centred / (stop - start)
        covariance += kappa * bandwidth ** 2 * np.eye(d)
        lower = np.linalg.cholesky(covariance)
        # whiten_[k] maps x - mean_k to coordinates of unit covariance
        self.whiten_ = np.linalg.inv(lower)
        self.means_ = means
        self.bandwidth_ = float(bandwidth)
        self.kernel_ = kernel
        self.kappa_ = kappa
        self.log_norm_ = log_norm
        self.n_rows_ = n
        # leaves of one row are their kernels: the sum is exact and needs no bounds
        self.tree_ = KDTree(X) if counts.max() > 1 else None
        self.log_weights_ = (np.log(counts / n) - np.log(np.diagonal(lower, axis1=1, axis2=2)).sum(axis=1)
                             + 0.5 * d * np.log(kappa) - log_norm)

    def __setstate__(self, state):
        # summaries pickled before other kernels were summarised were Gaussian
        state.setdefault("kernel_", "gaussian")
        state.setdefault("kappa_", 1.0)
        state.setdefault("log_norm_", 0.5 * state["means_"].shape[1] * np.log(2 * np.pi))
        self.__dict__.update(state)

    def _mixture(self, rows, stacked, offsets, log_kernel):
        """Log density of the leaf kernels at ``rows``."""
        k, d = self.means_.shape
        part = (rows @ stacked - offsets).reshape(-1, k, d)
        squared = np.einsum("ikj,ikj->ik", part, part)
        if self.kappa_ != 1:
            squared *= self.kappa_
        compact = COMPACT_KERNELS.get(self.kernel_)
        with np.errstate(divide="ignore"):  # a compact kernel may reach no leaf
            if compact is not None:
                top = self.log_weights_.max()  # the weights scaled to at most 1 cannot overflow
                return np.log(compact(squared) @ np.exp(self.log_weights_ - top)) + top
            return logsumexp(self.log_weights_ + log_kernel(squared), axis=1)

    def log_density(self, X):
        """Log density at every row of ``X``: the leaf mixture's, held within the
        bounds of the nearest rows' kernels (module text)."""
        k, d = self.means_.shape
        log_kernel = LOG_KERNELS[self.kernel_]
        # (d, k * d): column block j holds whiten_[j].T, so X @ stacked whitens X for every leaf
        stacked = self.whiten_.transpose(2, 0, 1).reshape(d, k * d)
        offsets = np.einsum("kij,kj->ki", self.whiten_, self.means_).reshape(-1)
        n, h = self.n_rows_, self.bandwidth_
        nearest = min(_NEAREST, n)
        log_row = -np.log(n) - d * np.log(h) - self.log_norm_
        out = np.empty(X.shape[0])
        step = max(1, _CHUNK_VALUES // (k * d + nearest))
        for start in range(0, X.shape[0], step):
            rows = X[start:start + step]
            if self.tree_ is None:
                out[start:start + step] = self._mixture(rows, stacked, offsets, log_kernel)
                continue
            distance, _ = self.tree_.query(rows, k=nearest)
            logs = log_kernel((distance / h) ** 2)
            with np.errstate(divide="ignore"):
                near = logsumexp(logs, axis=1) + log_row
            # every other row lies at least as far as the last of the nearest
            rest = np.log(max(n - nearest, 1e-300)) + logs[:, -1] + log_row
            # the density lies between the nearest rows' kernels and that plus the rest's bound;
            # where they meet (a compact kernel reaching none of the rest) that is the density
            upper = np.logaddexp(near, rest)
            open_ = upper > near
            near[open_] = np.clip(self._mixture(rows[open_], stacked, offsets, log_kernel),
                                  near[open_], upper[open_])
            out[start:start + step] = near
        return out


# the name of the summary when it took the Gaussian kernel only (in pickles)
LeafGaussians = LeafKernels
