"""The ready-made windowed forecasters.

`FlatWindowEnsembler`, `DifferenceFlatWindowEnsembler` and
`LocalizedFlatWindowEnsembler` build their own two steps: a lag-window
flattener (`Flatten`; `DifferenceFlatten` or `DifferenceFlattenX`;
`LocalizedFlatten` or `LocalizedFlattenX`) and the automatic ensembling
regressor `BlendRegressor`, from their window and search settings.  They build
the steps when constructed and again, from the current settings, when fitted.
"""
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._checks import (
    _check_column_settings,
)
from tavori_ts_libs.klav.estimators.series_prep.models.klav_estimators._estimator import (
    KLAVTimeSeriesEstimator,
)
from tavori_ts_libs.klav.estimators.utils.series_prep import (
    get_optimized_n_jobs,
    prepare_regressor,
)
from tavori_ts_libs.klav.transformers.preprocessing.lag_feature_transforms import (
    DifferenceFlatten,
    DifferenceFlattenX,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
)


def _regressor_step(estimator, n_jobs, budget_factor=1):
    """The ("AutoEnsemble", `BlendRegressor`) step built from an ensembler's search
    settings, its time budgets multiplied by ``budget_factor``."""
    total, per_pipeline = estimator.total_execution_time, estimator.execution_time_per_pipeline
    if budget_factor != 1:
        total, per_pipeline = total * budget_factor, per_pipeline * budget_factor
    return prepare_regressor(
        dag_granularity=estimator.dag_granularity,
        total_execution_time=total,
        execution_time_per_pipeline=per_pipeline,
        r_type="AutoEnsemble",
        execution_platform=estimator.execution_platform,
        n_leaders_for_ensemble=estimator.n_leaders_for_ensemble,
        n_estimators_for_pred_interval=estimator.n_estimators_for_pred_interval,
        max_samples_for_pred_interval=estimator.max_samples_for_pred_interval,
        ensemble_type=estimator.ensemble_type,
        n_jobs=n_jobs,
    )


# The ensemblers' settings that configure the search, stored on the ensembler
# in this order (then the job count) before the base constructor runs.
_SEARCH_SETTINGS = ("dag_granularity", "execution_platform", "execution_time_per_pipeline",
                    "total_execution_time", "n_leaders_for_ensemble",
                    "n_estimators_for_pred_interval", "max_samples_for_pred_interval",
                    "ensemble_type", "store_lookback_history")


def _job_count(n_jobs, no_outputs):
    """The job count for ``no_outputs`` outputs (see `get_optimized_n_jobs`).

    A count given that is already within the outputs comes back as the very
    object given, so that an ensembler rebuilt from its parameters (as
    `sklearn.base.clone` does) holds the same parameters.
    """
    count = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=no_outputs)
    return n_jobs if count == n_jobs and type(count) is type(n_jobs) else count


def _budget_factor(kind, target_columns, pred_win):
    """2 for a `FlatWindowEnsembler` with 20 or more targets and a ``pred_win`` of 100
    or more (many outputs per row make every candidate slower), else 1."""
    if kind is FlatWindowEnsembler and len(target_columns) > 19 and pred_win >= 100:
        return 2
    return 1


def _no_outputs(kind, target_columns, pred_win):
    """Outputs of one regression row: every target's steps for `FlatWindowEnsembler`,
    one series' steps for the per-series ensemblers."""
    return len(target_columns) * pred_win if kind is FlatWindowEnsembler else pred_win


def _flattener_step(kind, feature_columns, target_columns, look_ahead_fcolumns, lookback_win,
                    pred_win, rebuilt=False):
    """The (name, flattener) first step of the ensembler class ``kind`` (``rebuilt``:
    see `_per_series_step`)."""
    if kind is FlatWindowEnsembler:
        return "Flatten", Flatten(feature_col_index=feature_columns,
                                  target_col_index=target_columns, lookback_win=lookback_win,
                                  pred_win=pred_win, look_ahead_fcol_index=look_ahead_fcolumns)
    plain_class, exogenous_class = _PER_SERIES_STEP_CLASSES[kind]
    return plain_class.__name__, _per_series_step(
        plain_class, exogenous_class, feature_columns, target_columns, look_ahead_fcolumns,
        lookback_win, pred_win, rebuilt)


def _ensembler_steps(estimator, kind, feature_columns, target_columns, look_ahead_fcolumns,
                     lookback_win, pred_win, n_jobs, rebuilt=False):
    """The two steps of an ensembler of class ``kind``: its flattener, then the
    ensembling regressor built from the search settings stored on ``estimator``
    (``rebuilt``: see `_per_series_step`)."""
    flattener = _flattener_step(kind, feature_columns, target_columns, look_ahead_fcolumns,
                                lookback_win, pred_win, rebuilt)
    factor = _budget_factor(kind, target_columns, pred_win)
    return [flattener, _regressor_step(estimator, n_jobs, factor)]


def _ensembler_kind(estimator):
    """The ready-made ensembler class that ``estimator`` is an instance of, or None."""
    for cls in type(estimator).__mro__:
        if cls in (FlatWindowEnsembler, DifferenceFlatWindowEnsembler,
                   LocalizedFlatWindowEnsembler):
            return cls
    return None


# Settings of the two steps that an ensembler's own settings decide.  Every other
# setting of a step (one set through "<step name>__<setting>") is carried over
# when fitting rebuilds the steps.
_DECIDED_STEP_SETTINGS = frozenset((
    "feature_col_index", "target_col_index", "lookback_win", "pred_win",
    "look_ahead_fcol_index", "total_execution_time", "execution_time_per_pipeline",
    "execution_platform", "n_leaders_for_ensemble", "n_estimators_for_pred_interval",
    "max_samples_for_pred_interval", "ensemble_type", "stages", "auto_regression"))


def _carry_over_step_settings(old, new):
    """Give ``new`` the settings of ``old`` that the ensembler does not decide, when
    the two steps are of one class."""
    if type(old) is not type(new) or not callable(getattr(old, "get_params", None)):
        return
    kept = {key: value for key, value in old.get_params(deep=False).items()
            if key not in _DECIDED_STEP_SETTINGS}
    if kept:
        new.set_params(**kept)


def _is_per_series_ensembler(estimator):
    """True for a `DifferenceFlatWindowEnsembler` or `LocalizedFlatWindowEnsembler`."""
    return _ensembler_kind(estimator) in _PER_SERIES_STEP_CLASSES


def _ensembler_steps_builder(estimator):
    """For a ready-made ensembler, the function with which `fit` rebuilds its
    steps from the current settings; None for any other estimator."""
    return _rebuilt_ensembler_steps if _ensembler_kind(estimator) is not None else None


def _rebuilt_ensembler_steps(estimator):
    """The steps of an ensembler built from its current settings, as its
    constructor builds them, with the job count for the current outputs and the
    other settings of the previous steps carried over."""
    kind = _ensembler_kind(estimator)
    n_jobs = get_optimized_n_jobs(
        n_jobs=estimator.n_jobs,
        no_outputs=_no_outputs(kind, estimator.target_columns, estimator.pred_win))
    look_ahead = [] if estimator.look_ahead_fcolumns is None else estimator.look_ahead_fcolumns
    steps = _ensembler_steps(estimator, kind, estimator.feature_columns,
                             estimator.target_columns, look_ahead, estimator.lookback_win,
                             estimator.pred_win, n_jobs, rebuilt=True)
    if len(estimator.steps) == len(steps):
        for (_, old), (_, new) in zip(estimator.steps, steps):
            _carry_over_step_settings(old, new)
    return steps


_SEARCH_DOC = """
    Parameters
    ----------
    feature_columns, target_columns : list of int
        Input columns (targets included) and columns to forecast.
    lookback_win : int or list
        Look-back window.
    pred_win : int
        Steps one window predicts.
    time_column, init_time_optimization, data_transformation_scheme,
    multistep_prediction_strategy, multistep_prediction_win,
    store_lookback_history, look_ahead_fcolumns
        As in `KLAVTimeSeriesEstimator`.
    total_execution_time, execution_time_per_pipeline : float
        Time budgets of the regressor search, in minutes (fractions taken).
    dag_granularity : str
        Search stages (see `prepare_regressor`).
    execution_platform : str
        Platform of the search.
    n_leaders_for_ensemble, n_estimators_for_pred_interval,
    max_samples_for_pred_interval, ensemble_type
        Ensemble and interval settings of the `BlendRegressor`.
    n_jobs : int
        Jobs of the search; -1 is one fewer than the processors, and never more
        than the outputs of one regression row.

    The constructor builds the two steps; `fit` builds them again from the
    current settings (other settings given to a step through
    "<step name>__<setting>" are kept), so that settings changed through
    `set_params` take effect.
"""


def _init_ensembler(estimator, kind, arguments):
    """Construction shared by the ensemblers, from the constructor's ``arguments``
    (its parameters by name): the search settings and the job count stored on
    ``estimator``, the two steps built, then the base constructor run with the
    other settings and the further keywords."""
    settings = {key: value for key, value in arguments.items() if key not in ("self", "kwarg")}
    if settings["look_ahead_fcolumns"] is None:
        settings["look_ahead_fcolumns"] = []
    for key in _SEARCH_SETTINGS:
        setattr(estimator, key, settings[key])
        if key != "store_lookback_history":  # the base constructor stores it as well
            del settings[key]
    target_columns, pred_win = settings["target_columns"], settings["pred_win"]
    estimator.n_jobs = _job_count(settings.pop("n_jobs"),
                                  _no_outputs(kind, target_columns, pred_win))
    steps = _ensembler_steps(estimator, kind, settings["feature_columns"], target_columns,
                             settings["look_ahead_fcolumns"], settings["lookback_win"],
                             pred_win, estimator.n_jobs)
    KLAVTimeSeriesEstimator.__init__(estimator, steps=steps, **settings, **arguments["kwarg"])


def _ensembler_set_params(self, attr="steps", **params):
    """Set parameters as `KLAVTimeSeriesEstimator.set_params` does; returns the estimator."""
    return KLAVTimeSeriesEstimator.set_params(self, **params)


class FlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of a `Flatten` step and an automatically ensembled regressor.\n"
        + _SEARCH_DOC
        + "\n    With 20 or more targets and a ``pred_win`` of 100 or more the search\n"
        "    runs with both time budgets doubled (the settings keep the values given).\n"
    )

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None,
                 total_execution_time=2, execution_time_per_pipeline=1,
                 dag_granularity="default", execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30,
                 max_samples_for_pred_interval=1.0, multistep_prediction_strategy=None,
                 multistep_prediction_win=1, ensemble_type="voting",
                 store_lookback_history=False, n_jobs=-1, look_ahead_fcolumns=None, **kwarg):
        _init_ensembler(self, FlatWindowEnsembler, locals())

    set_params = _ensembler_set_params

    def name(self):
        """The name of the forecaster."""
        return "FlatWindowEnsembler"


def _per_series_step(plain_class, exogenous_class, feature_columns, target_columns,
                     look_ahead_fcolumns, lookback_win, pred_win, rebuilt=False):
    """The per-series flattener of an ensembler.

    The exogenous variant when look-ahead columns are given or the feature
    columns differ from the target columns in length or as sets; otherwise the
    plain flattener, which refuses feature columns that hold the targets in
    another order (TAVORITSLIBS0035E).  When ``fit`` rebuilds the step
    (``rebuilt``) the plain flattener reads the target columns, as
    `_adjust_indices` gives them to it, so an ensembler renumbered with
    reordered feature columns still fits.
    """
    _check_column_settings(feature_columns, target_columns, look_ahead_fcolumns)
    if (look_ahead_fcolumns or len(feature_columns) != len(target_columns)
            or set(feature_columns) != set(target_columns)):
        return exogenous_class(feature_col_index=feature_columns, target_col_index=target_columns,
                               lookback_win=lookback_win, pred_win=pred_win,
                               look_ahead_fcol_index=look_ahead_fcolumns)
    features = list(target_columns) if rebuilt else feature_columns
    return plain_class(feature_col_index=features, target_col_index=target_columns,
                       lookback_win=lookback_win, pred_win=pred_win)


def _per_series_init(self, feature_columns, target_columns, lookback_win, pred_win,
                     time_column=-1, init_time_optimization=False,
                     data_transformation_scheme=None, total_execution_time=2,
                     execution_time_per_pipeline=1, dag_granularity="default",
                     execution_platform="spark_node_random_search", n_leaders_for_ensemble=5,
                     n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
                     multistep_prediction_strategy=None, multistep_prediction_win=1,
                     ensemble_type="voting", multivariate_column_encoding=False,
                     store_lookback_history=False, n_jobs=-1, look_ahead_fcolumns=None, **kwarg):
    """Constructor of the per-series ensemblers (see the class documentation); the
    class of ``self`` chooses the flattener."""
    _init_ensembler(self, _ensembler_kind(self), locals())


_PER_SERIES_DOC = (
    _SEARCH_DOC
    + "    multivariate_column_encoding : bool, default=False\n"
    "        Append target-indicator columns to the per-series rows.\n"
)


class DifferenceFlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of per-series differenced windows (`DifferenceFlatten`, or\n"
        "    `DifferenceFlattenX` with exogenous columns) and an automatically\n"
        "    ensembled regressor.\n"
        + _PER_SERIES_DOC
    )

    __init__ = _per_series_init
    set_params = _ensembler_set_params

    def name(self):
        """The name of the forecaster."""
        return "DifferenceFlatWindowEnsembler"


class LocalizedFlatWindowEnsembler(KLAVTimeSeriesEstimator):
    __doc__ = (
        "Forecaster of per-series windows (`LocalizedFlatten`, or\n"
        "    `LocalizedFlattenX` with exogenous columns) and an automatically\n"
        "    ensembled regressor.\n"
        + _PER_SERIES_DOC
    )

    __init__ = _per_series_init
    set_params = _ensembler_set_params

    def name(self):
        """The name of the forecaster."""
        return "LocalizedFlatWindowEnsembler"


# Plain and exogenous flattener of each per-series ensembler.
_PER_SERIES_STEP_CLASSES = {
    DifferenceFlatWindowEnsembler: (DifferenceFlatten, DifferenceFlattenX),
    LocalizedFlatWindowEnsembler: (LocalizedFlatten, LocalizedFlattenX),
}
