"""Base class of the series augmentors, and the helpers they share.

An augmentor returns a changed copy of a series matrix (rows are time steps,
columns are series).  Subclasses store their settings in ``__init__`` under
their own names, call ``super().__init__()`` and define ``transform(X)``.
"""
import numbers
import operator

import numpy as np
from pandas.errors import InvalidIndexError
from sklearn.base import BaseEstimator

from tavori_ts_libs.utils.arguments import is_whole_number

__all__ = ["BaseAugmentor"]

# Rows of the segment an empty segment list asks to be placed at random.
_RANDOM_SEGMENT_ROWS = 10


class BaseAugmentor(BaseEstimator):
    """Base of the augmentors.

    The constructor takes no settings and leaves every attribute a subclass
    stored before calling it as it is.  scikit-learn's ``BaseEstimator`` gives
    ``get_params``, ``set_params`` and the printable form from the subclass's
    constructor signature.  There is nothing to learn: ``fit`` returns the
    augmentor, and ``fit_transform`` is ``transform``.
    """

    def __init__(self):
        pass

    def fit(self, X, y=None):
        """Return the augmentor unchanged; augmentors have no fitted state."""
        return self

    def fit_transform(self, X, y=None):
        """Return ``transform(X)``; ``y`` is ignored."""
        return self.transform(X)

    def transform(self, X):
        """Return the augmented copy of X; every subclass provides its own."""
        raise NotImplementedError(f"{type(self).__name__} does not implement transform")


_MATRIX = ("X must be a 2-D NumPy array (rows are time steps, columns are series), or one of "
           "more dimensions whose further axes hold more series")


class _NoCopyError(AttributeError, ValueError):
    """X has no ``copy`` (text, None, a plain number)."""


class _NotTwoDError(IndexError, ValueError):
    """X is a NumPy array of fewer than two dimensions."""


class _FrameIndexError(InvalidIndexError, ValueError):
    """X is a data frame, which takes no (rows, columns) position index."""


class _NotIndexableError(TypeError, ValueError):
    """X cannot be indexed by (rows, columns), a list for instance."""


def _matrix_error(X, clm_index):
    """The error for an ``X`` that is not a NumPy array of two or more
    dimensions: of the type that copying X and taking ``X[:, clm_index]``
    raises (also a ValueError), or a ValueError where that works."""
    got = f"shape {X.shape}" if isinstance(X, np.ndarray) else type(X).__name__
    if not hasattr(X, "copy"):
        return _NoCopyError(f"{_MATRIX}; got {got}, which has no copy")
    try:
        X[:, clm_index]
    except IndexError as err:
        return _NotTwoDError(f"{_MATRIX}; got {got} ({err})")
    except InvalidIndexError:
        return _FrameIndexError(f"{_MATRIX}; got {got}: pass its values (X.to_numpy())")
    except TypeError as err:
        return _NotIndexableError(f"{_MATRIX}; got {got} ({err})")
    return ValueError(f"{_MATRIX}; got {got}")


def _as_series_columns(block):
    """``block`` (rows x columns x ...) as a C-ordered matrix of rows x series:
    beyond two dimensions every column of every further axis is a series of
    its own, in the order NumPy walks them along the rows."""
    return np.ascontiguousarray(block).reshape(block.shape[0], -1)


def _column_index(feature_columns, target_columns):
    """Positions named in either list, each once."""
    return list(set(feature_columns + target_columns))


def _check_column_positions(clm_index, n_columns):
    """Raise IndexError, naming the setting and the column count, for a position of
    ``clm_index`` that is not an integer column of a matrix of ``n_columns`` columns."""
    for c in clm_index:
        if not is_whole_number(c) or not -n_columns <= c < n_columns:
            raise IndexError(
                f"feature_columns and target_columns: column position {c!r} is not an integer "
                f"from {-n_columns} to {n_columns - 1} (X has {n_columns} columns)"
            )


def _is_random_mode(segments):
    """An empty list of segments asks for one randomly placed segment."""
    return isinstance(segments, list) and len(segments) == 0


def _change_columns(X, feature_columns, target_columns, change, each_column):
    """Return a copy of X in which the columns named in ``feature_columns`` or
    ``target_columns`` were passed to ``change``, which alters a 2-D block of
    columns in place: once for the whole block, or, when ``each_column`` is
    true, once for every column on its own (a block of one column).

    An X of more than two dimensions is a matrix of series per further
    position: each column of each further axis is changed as a series of its
    own.

    Raises ValueError when neither list names a column, and IndexError for a
    column position outside X.  An X that is not a NumPy array of two or more
    dimensions gets the error type that copying it and indexing it by (rows,
    columns) gives (see `_matrix_error`), which is also a ValueError."""
    clm_index = _column_index(feature_columns, target_columns)
    if not isinstance(X, np.ndarray) or X.ndim < 2:
        raise _matrix_error(X, clm_index)
    if not clm_index:
        raise ValueError("feature_columns and target_columns: at least one column position is needed")
    _check_column_positions(clm_index, X.shape[1])
    X = X.copy()
    block = X[:, clm_index]
    series = _as_series_columns(block)
    if each_column:
        for j in range(series.shape[1]):
            change(series[:, j:j + 1])
    else:
        change(series)
    X[:, clm_index] = series.reshape(block.shape)
    return X


def _segment_pairs(segments, name):
    """The (start, end) pairs of a segment list, each entry unpacked when its
    turn comes (an entry's errors follow the work on the entries before it).

    Raises TypeError when ``segments`` is not iterable or an entry cannot be
    unpacked, and ValueError for an entry that does not hold two values.
    """
    allowed = (f"{name} must be a list of (start, end) pairs of integer row positions, or an "
               "empty list for one randomly placed 10-row segment")
    try:
        entries = iter(segments)
    except TypeError:
        raise TypeError(f"{allowed}; got {segments!r}") from None
    for entry in entries:
        try:
            start, end = entry
        except TypeError:
            raise TypeError(f"{allowed}; got the entry {entry!r}") from None
        except ValueError:
            raise ValueError(f"{allowed}; got the entry {entry!r}, which does not unpack "
                             "into two values") from None
        yield start, end


def _check_factor(outlier_factor):
    """Refuse an ``outlier_factor`` that is not a real number (a bool of either kind
    and a 0-d numeric array count as their number)."""
    if isinstance(outlier_factor, np.ndarray) and outlier_factor.ndim == 0 \
            and outlier_factor.dtype.kind in "biuf":
        return
    if not isinstance(outlier_factor, (numbers.Real, np.bool_)):
        raise TypeError(f"outlier_factor must be a real number; got {outlier_factor!r}")


def _add_in_place(rows, change, name, factor):
    """``rows += change``, naming ``name`` when X's integer dtype cannot hold the change."""
    try:
        rows += change
    except TypeError as err:  # NumPy's casting error
        raise TypeError(
            f"{name} {factor!r} makes changes that cannot be cast to X's dtype {rows.dtype}: give "
            f"X a floating-point dtype or {name} an integer"
        ) from err


def _segment_rows(start, end, n_rows, name):
    """Row positions ``start`` ... ``end - 1`` of a series of ``n_rows`` rows.

    Negative positions count from the end, as in NumPy indexing.  A segment
    with ``end <= start`` is empty.  Raises TypeError for positions that are not
    integers and IndexError for a segment reaching outside the series.
    """
    try:
        rows = np.arange(operator.index(start), operator.index(end))
    except TypeError:
        raise TypeError(f"{name}: segment ({start!r}, {end!r}) must hold integer row positions") from None
    if rows.size and (rows[0] < -n_rows or rows[-1] >= n_rows):
        raise IndexError(
            f"{name}: segment ({start}, {end}) reaches outside the {n_rows} rows of the series"
        )
    return rows


def _require_random_room(n_rows, name, error_type):
    """Raise ``error_type`` when a series is too short for a random 10-row segment."""
    if n_rows <= _RANDOM_SEGMENT_ROWS:
        raise error_type(
            f"{name}: a randomly placed segment of 10 rows needs a series of more "
            f"than 10 rows, got {n_rows}"
        )
