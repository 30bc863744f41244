"""Input checks of the value transformers: arrays, column lists and positions,
fitted widths, and the per-column parameters of a step."""
import numbers

import numpy as np
import pandas as pd
from sklearn.utils.validation import check_array

from tavori_ts_libs.deps.klav.preprocessing.value_kernels import selected_columns as _selected_columns
from tavori_ts_libs.utils.arguments import is_whole_number


class _ScalarNotIndexable(TypeError, IndexError):
    """A NumPy scalar or 0-d array given as a matrix: indexing its columns
    raises an IndexError."""


class _WithoutShape(TypeError, AttributeError):
    """None, a text or a host number given as a matrix: it has no ``shape``
    to read the columns from."""


def _require_array(X, name="X", unchecked=None):
    """Refuse None, text and single numbers where a matrix of numbers is expected.

    The refusal is a TypeError, as the validation of X raises.  Where X is
    used without that validation, it is also the error of that use:
    ``unchecked="index"`` (columns selected from X) adds IndexError for a
    NumPy scalar or 0-d array; ``unchecked="shape"`` (column count read from
    ``X.shape``) adds that and AttributeError for anything without a shape.
    """
    if X is None or isinstance(X, (str, bytes, numbers.Number)) or getattr(X, "ndim", None) == 0:
        message = (
            f"{name} must be an array-like of numbers with one row per time step, "
            f"got {type(X).__name__}"
        )
        if unchecked is not None and getattr(X, "ndim", None) == 0:
            raise _ScalarNotIndexable(message)
        if unchecked == "shape":
            raise _WithoutShape(message)
        raise TypeError(message)


class _NotAnArray(TypeError):
    """X given as a nested list or tuple: selecting its columns raises a TypeError."""


def _select_columns(X):
    return X[:, :]


def _read_column_count(X):
    return X[:, list(range(X.shape[1]))]


def _used_as_given(X, use=_select_columns):
    """Refuse an X that is no NumPy array where the step ``use`` reads it.

    Validation only checks X: the operations go on with X as it was given, so
    what they read of it must work on it.  ``use`` is that first read
    (`_select_columns`: its columns are selected; `_read_column_count`: its
    column count is read from ``X.shape`` first).  A nested list or tuple fails
    there with TypeError (selection) or AttributeError (no ``shape``), raised
    here with a message saying what to pass; any other error of the read
    (a data frame's own index error, for one) propagates as it is.  An object
    that supports the read is taken.
    """
    if isinstance(X, np.ndarray) or hasattr(X, "tocsr"):  # sparse: refused on its own
        return
    message = (
        "X must be a NumPy array with one row per time step and one column per series, "
        f"got {type(X).__name__}; pass np.asarray(X)"
    )
    try:
        use(X)
    except AttributeError as err:
        raise _WithoutShape(message) from err
    except TypeError as err:
        raise _NotAnArray(message) from err


def _validate(X, name="X"):
    """Reject X holding NaN or infinities, without rows or columns, or of more than two dimensions.

    The check only raises; callers go on with their own float copy of X.
    """
    _require_array(X, name)
    check_array(X, accept_sparse=True, dtype=None, ensure_2d=False, input_name=name)


class _ColumnPositionError(IndexError, TypeError):
    """A column position that is no integer: the index error of selecting
    columns with it, and a type error naming the setting."""


def _require_column_lists(transformer, names=("feature_columns", "target_columns")):
    """Refuse, with a TypeError, a column setting that is no list of positions
    (a tuple, range, array or pandas Index counts as a list).

    The settings are joined as lists before X is read, so this comes before
    any error of X's shape.
    """
    for name in names:
        columns = getattr(transformer, name)
        if isinstance(columns, (str, bytes)) or not isinstance(
            columns, (list, tuple, range, np.ndarray, pd.Index)
        ):
            raise TypeError(f"{name} must be a list of column positions (ints), got {columns!r}")


def _checked_columns(transformer, n_columns, names=("feature_columns", "target_columns")):
    """The distinct column positions of the settings ``names`` (ascending), each
    setting checked: a list of ints (TypeError; a tuple, range, array or pandas
    Index counts as a list), every one a column of X, negative
    positions counting from the end (IndexError, as selecting it would raise).

    A position that is no integer (1.0, a text) raises an error that is both
    an IndexError, as selecting columns with it does, and a TypeError.  Bools
    are refused with a TypeError: a list of them would select as a mask.
    """
    _require_column_lists(transformer, names)
    for name in names:
        columns = getattr(transformer, name)
        for column in columns:
            if isinstance(column, (bool, np.bool_)):
                raise TypeError(
                    f"{name} must hold column positions (ints), got {column!r}: a list of "
                    "bools would select columns as a mask"
                )
            if not is_whole_number(column):
                raise _ColumnPositionError(
                    f"{name} must hold column positions (ints), got {column!r}"
                )
            if n_columns is not None and not -n_columns <= column < n_columns:
                raise IndexError(
                    f"{name} holds column {column}, but X has {n_columns} columns "
                    f"(positions {-n_columns} to {n_columns - 1})"
                )
    if len(names) == 1:
        return list(getattr(transformer, names[0]))
    return _selected_columns(*(getattr(transformer, name) for name in names))


def _refuse_sparse(X):
    if hasattr(X, "tocsr"):
        raise TypeError("sparse input is not supported; pass a dense array")


def _float_copy(X):
    """Return X as a new array that the caller's data never share: of X's own
    floating-point type, or float64 for any other input (integers)."""
    _refuse_sparse(X)
    values = np.asarray(X)
    dtype = values.dtype if values.dtype.kind == "f" else np.float64
    return np.array(values, dtype=dtype, copy=True)


def _dense_floats(X):
    """Return X as a float64 array, without a copy when it already is one."""
    _refuse_sparse(X)
    return np.asarray(X, dtype=np.float64)


def _require_columns(values, name="X"):
    """Raise IndexError unless ``values`` is 2-D, one column per series.

    IndexError is what selecting columns of a 1-D array raises; the message
    says what is allowed instead.
    """
    if values.ndim != 2:
        raise IndexError(
            f"{name} must be a 2-D array with one column per series, got {values.ndim} "
            f"dimension(s) of shape {values.shape}; give one series as {name}.reshape(-1, 1)"
        )


def _check_fitted_width(transformer, values):
    """Refuse ``values`` whose column count differs from the X given to ``fit``,
    as scikit-learn's transformers do (objects saved before the count was
    recorded are not checked)."""
    expected = getattr(transformer, "n_features_in_", None)
    if expected is not None and values.shape[1] != expected:
        raise ValueError(
            f"X has {values.shape[1]} columns, but {type(transformer).__name__} was fitted "
            f"on {expected} columns; transform data with the columns seen by fit"
        )


def _fit_input(transformer, X, use=_select_columns):
    """What a column transformer's ``fit`` learns from: X validated, as a 2-D
    float64 array, and the selected columns (ascending).

    ``use`` is the first read of X after its validation (`_used_as_given`).
    """
    _validate(X)
    _used_as_given(X, use)
    data = _dense_floats(X)
    _require_column_lists(transformer)
    _require_columns(data)
    return data, _checked_columns(transformer, data.shape[1])


def _transform_input(transformer, X):
    """What a fitted column transformer's ``transform`` works on: a validated
    copy of X (`_float_copy`), and the fitted columns.

    X may have another column count than at ``fit`` as long as every fitted
    column exists in it (IndexError otherwise, as selecting it would raise).
    A negative position counts from the last column, so with another count it
    would name another series than at ``fit``: then the count must match.
    """
    _validate(X)
    _used_as_given(X)
    out = _float_copy(X)
    _require_columns(out)
    columns = transformer.clm_index_
    n_columns = out.shape[1]
    for column in columns:
        if not -n_columns <= column < n_columns:
            raise IndexError(
                f"{type(transformer).__name__} was fitted on column {column}, but X has "
                f"{n_columns} columns (positions {-n_columns} to {n_columns - 1})"
            )
    if any(column < 0 for column in columns):
        _check_fitted_width(transformer, out)
    return out, columns


def _per_column(values, columns, n_columns, neutral):
    """A learned parameter laid out over all ``n_columns`` columns of the
    training X: ``values`` at the positions ``columns``, ``neutral`` elsewhere."""
    out = np.full(n_columns, neutral, dtype=np.float64)
    out[columns] = values
    return out


def _step_params(x, clm_index, *params):
    """Lay per-column parameters over a prediction array of the target columns.

    ``x`` holds one column per entry of ``clm_index`` or several forecast steps of
    such groups side by side; a 1-D ``x`` is one row. Returns ``x`` as a 2-D
    float64 array and, for each parameter vector, an array of the same shape
    whose column j holds the entry of ``clm_index[j mod k]``.
    """
    # the target entries are picked first, so a target outside the parameters
    # is reported before a width that does not fit the targets
    index = list(clm_index)
    selected = [np.asarray(p, dtype=np.float64)[index] for p in params]
    x = np.asarray(x, dtype=np.float64)
    if x.ndim == 1:
        x = x.reshape(1, -1)
    k = len(clm_index)
    n_rows, width = x.shape
    reps = int(width / k)
    if reps * k != width:
        raise ValueError(
            f"a prediction array of {width} columns does not hold whole steps of "
            f"{k} target columns"
        )
    tiled = [np.tile(p, (n_rows, reps)) for p in selected]
    return x, tiled
