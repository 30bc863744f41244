"""Noise augmentor: random noise on a random share of the rows of chosen columns."""
import numpy as np

from tavori_ts_libs.deps.klav.series_prep.augmentor._base import (
    BaseAugmentor, _as_series_columns, _check_column_positions, _column_index, _matrix_error)
from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["Noise"]

# Half-width of the zero-mean uniform distribution with unit variance: sqrt(3).
_UNIFORM_HALF_WIDTH = 1.7320508075688772


def _per_row(value, rand, n_rows):
    """A setting given as a number, a (low, high) tuple or candidate values, as n_rows values."""
    if isinstance(value, (float, int)):
        return np.ones(n_rows) * value
    if isinstance(value, tuple):
        return rand.uniform(low=value[0], high=value[1], size=n_rows)
    return rand.choice(value, size=n_rows)


def _draw_noise(rand, distr, loc, scale, shape):
    """Noise of ``shape``: unit draws of ``distr`` scaled and shifted per row.

    Draws, in order: the per-row ``loc`` values, the per-row ``scale`` values,
    then the unit noise (Gaussian, Laplace, or zero-mean uniform of unit variance
    for any other ``distr``).
    """
    n_rows = shape[0]
    loc = _per_row(loc, rand, n_rows)
    scale = _per_row(scale, rand, n_rows)
    if distr == "gaussian":
        unit = rand.normal(0.0, 1.0, size=shape)
    elif distr == "laplace":
        unit = rand.laplace(0.0, 1.0, size=shape)
    else:
        unit = rand.uniform(low=-_UNIFORM_HALF_WIDTH, high=_UNIFORM_HALF_WIDTH, size=shape)
    return unit * scale.reshape((n_rows, 1)) + loc.reshape((n_rows, 1))


def _apply_noise(x, noise, kind, normalize):
    """Add ``noise`` to the block ``x`` (in units of each column's range when
    ``normalize``), or apply it as a relative change when ``kind`` is not "additive".
    ``noise`` broadcasts against ``x``."""
    if kind == "additive":
        if normalize:
            return x + noise * (x.max(axis=0, keepdims=True) - x.min(axis=0, keepdims=True))
        return x + noise
    return x * (1.0 + noise)


def _add_noise(x, distr, seed, loc, scale, kind, normalize):
    """Return a noisy copy of the two-dimensional block ``x``.

    Parameters
    ----------
    x : ndarray of shape (N, T)
        Block to change; left unchanged.
    distr : str
        "gaussian" (standard normal), "laplace" (Laplace of scale 1, standard
        deviation sqrt(2)); any other value gives uniform noise of unit variance.
    seed : int or None
        Seed of the noise generator ``np.random.RandomState(seed)``.
    loc, scale : float, int, tuple or sequence
        Per-row shift and factor of the unit noise: a number, a (low, high)
        range to draw from, or candidate values to choose from.
    kind : str
        "additive"; any other value multiplies by ``1 + noise``.
    normalize : bool
        Additive form only: noise is measured in units of each column's range.

    Returns
    -------
    ndarray of shape (N, T)
    """
    n_rows, n_cols = x.shape  # a block of rows and columns; other shapes fail to unpack
    rand = np.random.RandomState(seed)
    return _apply_noise(x, _draw_noise(rand, distr, loc, scale, (n_rows, n_cols)), kind, normalize)


def _augment_block(x, distr, loc, scale, kind, normalize, seed, repeats, prob):
    """Noisy copy of the block ``x`` (N x C), every column with the same row
    selection and the same per-row draws, as if each column were passed alone to
    ``_augment_noise``; has ``repeats * N`` rows when ``repeats > 1``."""
    n_rows = x.shape[0]
    selected = np.random.RandomState(seed).uniform(size=repeats * n_rows) <= prob
    if repeats > 1:
        x_aug = np.repeat(x, repeats, axis=0)
    else:
        x_aug = x.copy()
    if selected.any():
        block = x_aug[selected, :]
        rand = np.random.RandomState(seed)
        noise = _draw_noise(rand, distr, loc, scale, (block.shape[0], 1))
        x_aug[selected, :] = _apply_noise(block, noise, kind, normalize)
    return x_aug


def _augment_noise(x, distr, loc, scale, kind, normalize, seed, repeats, prob):
    """Return a noisy copy of the series ``x``.

    Each value is first repeated ``repeats`` times in a row when ``repeats > 1``;
    a row then gets noise (see ``_add_noise``) when its uniform draw from
    ``np.random.RandomState(seed)`` is at most ``prob``.  The noise generator
    starts from the same seed.

    Parameters
    ----------
    x : ndarray of shape (N,)
        The series; left unchanged.
    distr, loc, scale, kind, normalize :
        As in ``_add_noise``.
    seed : int or None
        Seed of the selection and noise generators.
    repeats : int
        How many times each value is repeated before noise is applied.
    prob : float
        Share of the rows that get noise.

    Returns
    -------
    ndarray of shape (repeats * N,) when ``repeats > 1``, else (N,)
    """
    x = x.reshape(-1, 1)
    return _augment_block(x, distr, loc, scale, kind, normalize, seed, repeats, prob).reshape(-1)


class Noise(BaseAugmentor):
    """Class for Noise augmentor"""

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        loc=0.0,
        scale=0.1,
        distr="gaussian",
        kind="additive",
        normalize=True,
        repeats=1,
        prob=1.0,
        seed=1,
    ):
        """Augmentor returning a copy of a series matrix in which the columns ``feature_columns``
        and ``target_columns`` carry random noise on a random share ``prob`` of the
        rows.  Every draw comes from ``np.random.RandomState(seed)`` generators of
        its own; NumPy's process-wide generator is never used.

        Parameters
        ----------
        feature_columns, target_columns : list of int, default [0]
            Column positions to change (joined).
        loc, scale : float, (low, high) tuple or candidate values, default 0.0 and 0.1
            Per-row shift and factor of the unit noise.
        distr : str, default "gaussian"
            "gaussian" (standard normal draws), "laplace" (Laplace draws of scale 1,
            so of standard deviation sqrt(2)); any other value gives uniform
            noise of unit variance.
        kind : str, default "additive"
            "additive"; any other value applies the noise as a relative change.
        normalize : bool, default True
            Additive form only: noise in units of the range of each column's
            selected rows.
        repeats : int, default 1
            When above 1, every row of the matrix is repeated ``repeats`` times in a
            row (all columns) before the noise is applied, so the result has
            ``repeats`` times as many rows.
        prob : float, default 1.0
            Share of the rows that get noise.
        seed : int or None, default 1
            Seed of every generator; None takes fresh entropy, and the columns then
            get independent selections and noise.
        """
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.loc = loc
        self.scale = scale
        self.distr = distr
        self.kind = kind
        self.normalize = normalize
        self.repeats = repeats
        self.prob = prob
        self.seed = seed
        super().__init__()

    def transform(self, X):
        """Return a copy of X with noise in the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (N, C)
            Beyond two dimensions, each column of each further axis is a
            series of its own.

        Returns
        -------
        ndarray of X's dtype, of X's shape, with ``repeats * N`` rows when
        ``repeats > 1``

        Raises
        ------
        IndexError
            For a column position outside X.
        ValueError
            When neither column list names a column.  An X that is not a NumPy
            array of two or more dimensions gets the error that copying and
            indexing it by (rows, columns) gives, which is also a ValueError.
        """
        clm_index = _column_index(self.feature_columns, self.target_columns)
        settings = (self.distr, self.loc, self.scale, self.kind, self.normalize, self.seed, self.repeats, self.prob)
        if not isinstance(X, np.ndarray) or X.ndim < 2:
            raise _matrix_error(X, clm_index)
        # integer positions outside X and bool positions are named here; other entries
        # are left to NumPy's indexing
        _check_column_positions(
            [c for c in clm_index if is_whole_number(c) or isinstance(c, (bool, np.bool_))],
            X.shape[1])
        block = X[:, clm_index]
        if not clm_index:
            raise ValueError("feature_columns and target_columns: at least one column position is needed")
        if self.repeats > 1:
            out = np.repeat(X, self.repeats, axis=0)
        else:
            out = X.copy()
        series = _as_series_columns(block)
        if self.seed is None or isinstance(self.seed, np.random.BitGenerator):
            # Unseeded generators, or generators sharing one bit generator, differ
            # per series: each series draws alone.
            noisy = np.stack([_augment_noise(series[:, j], *settings) for j in range(series.shape[1])],
                             axis=1)
        else:
            # A seed gives every series the same draws: draw once for the block.
            noisy = _augment_block(series, *settings)
        out[:, clm_index] = noisy.reshape((noisy.shape[0],) + block.shape[1:])
        return out
