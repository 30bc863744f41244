"""Set-up helpers shared by the lag-window transformers and windowed estimators:
window length of a look-back setting, job counts, model-type checks and the
factory of the automatic regressor step."""
from multiprocessing import cpu_count

from sklearn.base import BaseEstimator

from tavori_ts_libs._compat.scikeras import KerasRegressor
from tavori_ts_libs.klav.estimators.regression.ensemble_builder import BlendRegressor
from tavori_ts_libs.klav.joint_optimizers.auto.auto_regression import AutoRegression
from tavori_ts_libs.klav.joint_optimizers.utils import regression_dag
from tavori_ts_libs.klav.joint_optimizers.utils.regression_dag import (  # noqa: F401
    complete_mino_flat_dag, flat_reg_dag, lgbm_dag, lgbm_multi_dag, mimo_flat_dag,
    multi_output_flat_dag, multi_output_tiny_dag, optimised_multi_output_flat_dag,
    regression_chain_flat_dag, regression_chain_tiny_dag, tiny_reg_dag, xgb_dag,
    xgboost_multi_dag)
from tavori_ts_libs.utils.messages.messages import Messages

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

    Any number that orders against an integer is taken (a ``Decimal`` or a
    bool too).

    Raises
    ------
    TypeError
        When ``n_jobs`` or ``no_outputs`` cannot be ordered against a number
        (None or a text, for instance).
    """
    for name, value in (("n_jobs", n_jobs), ("no_outputs", no_outputs)):
        try:
            value < 1
        except TypeError:
            raise TypeError(f"{name} must be a number (a job count; -1 for all processors "
                            f"but one); got {value!r}") from None
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs < 1:
        n_jobs = 1
    # On a tie the value of no_outputs comes back (12 and 12.0 differ in type).
    return n_jobs if n_jobs < no_outputs else no_outputs


_REGRESSOR_KINDS = ("AutoRegressor", "AutoEnsemble")
# Granularity -> ("list", name of a stage list bound in this module) or
# ("getter", name of a stage builder of regression_dag, whether it takes the job
# count); "default" leaves the regressor its own stages.
_STAGE_SOURCES = {
    "default": None,
    "tiny": ("list", "tiny_reg_dag"),
    "flat": ("getter", "get_flat_dag", False),
    "multioutput_tiny": ("getter", "get_multi_output_tiny_dag", True),
    "multioutput_flat": ("getter", "get_multi_output_flat_dag", True),
    "optimised_multioutput_flat": ("getter", "get_optimised_multi_output_flat_dag", True),
    "regression_chain_flat": ("list", "regression_chain_flat_dag"),
    "regression_chain_tiny": ("list", "regression_chain_tiny_dag"),
    "MIMO_flat": ("list", "mimo_flat_dag"),
    "MINO_complete_flat": ("list", "complete_mino_flat_dag"),
    "multi_xgboost": ("getter", "get_xgboost_multi_dag", True),
    "multi_lgbm": ("getter", "get_lgbm_multi_dag", True),
    "xgboost": ("list", "xgb_dag"),
    "lgbm": ("list", "lgbm_dag"),
}


def prepare_regressor(dag_granularity, total_execution_time, execution_time_per_pipeline, r_type,
                      execution_platform="spark_node_random_search", n_leaders_for_ensemble=1,
                      n_estimators_for_pred_interval=5, max_samples_for_pred_interval=1.0,
                      ensemble_type="voting", n_jobs=-1):
    """Build the automatic regressor step of a windowed forecasting pipeline.

    Parameters
    ----------
    dag_granularity : str
        Names the search stages: "default" (the regressor's own), "tiny", "flat",
        "multioutput_tiny", "multioutput_flat", "optimised_multioutput_flat",
        "regression_chain_flat", "regression_chain_tiny", "MIMO_flat",
        "MINO_complete_flat", "multi_xgboost", "multi_lgbm", "xgboost" or "lgbm".
    total_execution_time, execution_time_per_pipeline : float
        Time budgets of the search, in minutes (fractions taken).
    r_type : str
        "AutoRegressor" (a single pipeline search) or "AutoEnsemble" (a `BlendRegressor`).
    execution_platform : str
        Platform of the search.
    n_leaders_for_ensemble, n_estimators_for_pred_interval, max_samples_for_pred_interval,
    ensemble_type
        Ensemble settings, passed to "AutoEnsemble" only.
    n_jobs : int
        Job count handed to the stage builders; 0 is taken as 1.

    Returns
    -------
    (str, estimator)
        ``r_type`` and the new, unfitted regressor.

    Raises
    ------
    Exception
        TAVORITSLIBS0036E for an unknown ``r_type``, TAVORITSLIBS0037E for an
        unknown ``dag_granularity``.
    """
    if n_jobs == 0:
        n_jobs = 1
    options = {"total_execution_time": total_execution_time,
               "execution_time_per_pipeline": execution_time_per_pipeline,
               "execution_platform": execution_platform}
    if r_type not in _REGRESSOR_KINDS:
        raise Exception(Messages.get_message(r_type, message_id="TAVORITSLIBS0036E"))
    if r_type == "AutoEnsemble":
        options.update(n_leaders_for_ensemble=n_leaders_for_ensemble,
                       n_estimators_for_pred_interval=n_estimators_for_pred_interval,
                       max_samples_for_pred_interval=max_samples_for_pred_interval,
                       ensemble_type=ensemble_type)
    if not isinstance(dag_granularity, str) or dag_granularity not in _STAGE_SOURCES:
        raise Exception(Messages.get_message(message_id="TAVORITSLIBS0037E"))
    source = _STAGE_SOURCES[dag_granularity]
    if source is not None and source[0] == "list":
        options["stages"] = globals()[source[1]]
    elif source is not None:
        getter = getattr(regression_dag, source[1], None)
        if getter is None:
            raise ImportError(f"cannot import name {source[1]!r} from {regression_dag.__name__!r}")
        options["stages"] = getter(n_jobs) if source[2] else getter()
    regressor_class = AutoRegression if r_type == "AutoRegressor" else BlendRegressor
    return r_type, regressor_class(**options)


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
