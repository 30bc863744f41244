"""Settings the engine forecaster's ``set_params`` takes, and which of their changes call for new training."""
from tavori_ts_libs.pelmora import _engine_models
from tavori_ts_libs.pelmora._checks import _check_algorithm

__all__ = ["set_params"]


# Engine settings the forecaster's keywords may give, as the engine factories take them.
_ENGINE_SETTINGS = _engine_models.ENGINE_SETTINGS
# Settings whose change leaves trained models as they would be: prediction alone reads them,
# or (``n_jobs``) they change how training runs, not what it makes.
_NO_RETRAINING_SETTINGS = frozenset(("prediction_horizon", "lookback_win", "debug", "n_jobs"))


def _same_setting(old, new, had_old=True):
    """Whether a setting keeps its value (a comparison that tells nothing counts as a change)."""
    if not had_old:
        return False
    if old is new:
        return True
    try:
        return bool(type(old) is type(new) and old == new)
    except Exception:
        return False


def set_params(self, params, exogenous_models):
    """The work of `PelMoraForecaster.set_params` with the keywords ``params``; ``exogenous_models``
    are the forecaster module's ``EXOGENOUS_MODELS``."""
    named = self._get_param_names()
    given = self._given_engine_settings()
    unknown = [key for key in params if key not in named and key not in given and key not in _ENGINE_SETTINGS]
    if unknown:
        raise ValueError(
            f"Invalid parameter{'s' if len(unknown) > 1 else ''} {', '.join(map(repr, unknown))} for estimator "
            f"{type(self).__name__}. Valid parameters are: {sorted(set(named) | set(given) | _ENGINE_SETTINGS)!r}.")
    if not params:
        return self
    current = self.get_params(deep=False)
    settings = {name: params.get(name, current[name]) for name in named}
    engine = {**given, **{key: value for key, value in params.items() if key not in named}}
    # everything derived is worked out before anything changes
    if "algorithm" in params:
        _check_algorithm(settings["algorithm"])
    derived = {}
    if "algorithm" in params:
        derived["model_name"] = settings["algorithm"]
        derived["is_exogenous_pipeline_"] = settings["algorithm"].lower() in exogenous_models
    if "feature_column_indices" in params or "target_column_indices" in params:
        fci, tci = settings["feature_column_indices"], settings["target_column_indices"]
        derived["exog_column_indices"], derived["n_features_"] = -1, -1
        if fci != -1 and tci != -1:
            derived["exog_column_indices"] = sorted(set(fci) - set(tci))
            if len(derived["exog_column_indices"]) > 0:
                derived["n_features_"] = len(derived["exog_column_indices"])
    if "log_transformed" in params or "log_transform" in params:
        derived["log_transformed"] = engine["log_transform"] if "log_transform" in engine \
            else settings["log_transformed"]
    retrain = bool(self.model) and any(
        key not in _NO_RETRAINING_SETTINGS and not _same_setting(current.get(key), value, key in current)
        for key, value in params.items())
    for name in named:
        if name in params:
            setattr(self, name, settings[name])
    for name, value in derived.items():
        setattr(self, name, value)
    self._engine_settings = engine
    self.all_args.update({key: value for key, value in params.items() if key not in named})
    self.all_args["algorithm"] = self.algorithm
    self.all_args["algorithm_type"] = self.algorithm_type
    if retrain:
        self._retrain_at_fit = True
    return self
