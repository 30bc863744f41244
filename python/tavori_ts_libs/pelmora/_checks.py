"""Checks of the engine forecaster's algorithm setting and of its training and prediction rows."""
import numpy as np
from scipy import sparse
from sklearn.utils.validation import check_array

from tavori_ts_libs.utils.messages.messages import Messages

__all__ = ["checked_input"]


class _MissingAlgorithmError(AttributeError, ValueError):
    """``algorithm`` None or "None": no algorithm to build the models with."""


class _AlgorithmTextError(AttributeError, TypeError):
    """``algorithm`` of no text kind: it has no lower-case form."""


def _check_algorithm(algorithm):
    """Refuses an ``algorithm`` that names none (None, "None") or has no lower-case form."""
    if algorithm is None or algorithm == "None":
        # no algorithm is stored, so its lower-case form cannot be taken
        raise _MissingAlgorithmError(
            f"algorithm {algorithm!r} names no engine algorithm: "
            + Messages.get_message(message_id="TAVORITSLIBS0004E"))
    if not hasattr(algorithm, "lower"):
        # the error a missing lower() gives, with the argument named
        raise _AlgorithmTextError(f"algorithm must be a text, not {type(algorithm).__name__}")


class _SparseRowsError(ValueError):
    """Training rows given as a sparse matrix."""


def _n_rows(X):
    if X is None:
        return 0
    shape = getattr(X, "shape", None)
    return shape[0] if shape is not None and len(shape) > 0 else len(X)


def _refuse_sparse(X):
    """The training rows as checked; a sparse matrix passes the check, but training reads dense
    rows only, so it is refused here, before the fitted models are dropped."""
    if sparse.issparse(X):
        raise _SparseRowsError("X is a sparse matrix; the forecaster trains on dense rows only "
                               "(pass X.toarray())")
    return X


def checked_input(self, X):
    """The work of `PelMoraForecaster._checked_input`."""
    for name, default in (("is_exogenous_pipeline_", False), ("feature_column_indices", []),
                          ("difference_all_data", False), ("diff_eta", True), ("disable_difference", False)):
        if not hasattr(self, name):
            setattr(self, name, default)
    if X is None:
        return None
    X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
    if np.count_nonzero(np.isnan(X)) > 0:
        raise Exception(Messages.get_message(message_id="TAVORITSLIBS0067E"))
    return X
