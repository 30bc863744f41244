"""Set-up helpers shared by the lag-window transformers and windowed estimators:
window length of a look-back setting, job counts and model-type checks."""
from multiprocessing import cpu_count

from sklearn.base import BaseEstimator

from tavori_ts_libs._compat.scikeras import KerasRegressor

MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING = [KerasRegressor]
MODEL_TYPES_SUPPORTED_AS_ESTIMATOR = [KerasRegressor, BaseEstimator]


def _is_instance_of_any(model, classes):
    for cls in classes:
        if isinstance(model, cls):
            return True
    return False


def check_model_type_is_dl(model):
    """Return True when ``model`` is a Keras regressor wrapper (or a subclass)."""
    return _is_instance_of_any(model, MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING)


def check_object_is_estimator(model):
    """Return True when ``model`` is a Keras regressor wrapper or a scikit-learn estimator."""
    return _is_instance_of_any(model, MODEL_TYPES_SUPPORTED_AS_ESTIMATOR)


def get_optimized_n_jobs(n_jobs=-1, no_outputs=1):
    """Job count for parallel work over ``no_outputs`` outputs.

    -1 asks for one fewer than the processors counted now; anything below 1
    becomes 1; the result never exceeds ``no_outputs``.
    """
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs < 1:
        n_jobs = 1
    # On a tie the value of no_outputs comes back (12 and 12.0 differ in type).
    return n_jobs if n_jobs < no_outputs else no_outputs


def get_max_lookback(lookback_win):
    """Window length of a look-back setting.

    An integer (or any non-list) comes back unchanged.  For a per-feature list,
    an entry that is a list of lags counts as its largest lag plus one; the
    result is the largest entry, or -1 for an empty list.
    """
    if not isinstance(lookback_win, list):
        return lookback_win
    longest = -1
    for entry in lookback_win:
        span = max(entry) + 1 if isinstance(entry, list) else entry
        if longest < span:
            longest = span
    return longest
